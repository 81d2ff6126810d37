// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/disk_fs_operations.h"

#include "core/exc/exceptions.h"

namespace fslib {

file_wstream_ptr_t disk_fs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  throw exc::runtime_exc_t(m_refusals.write, path);
}

file_wstream_ptr_t disk_fs_operations_t::CreateNewFile(const std::string& path, std::uint64_t, bool) {
  throw exc::runtime_exc_t(m_refusals.write, path);
}

void disk_fs_operations_t::CreateDir(const std::string&) { throw exc::runtime_exc_t(m_refusals.createDir); }

void disk_fs_operations_t::DeleteFile(const std::string& path) { throw exc::runtime_exc_t(m_refusals.remove, path); }

void disk_fs_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  throw exc::runtime_exc_t(m_refusals.rename, oldPath, newPath);
}

bool disk_fs_operations_t::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t(m_refusals.symLink);
}

}  // namespace fslib
