// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/nullfs/nullfs_operations.h"

#include <memory>

#include "core/exc/exceptions.h"

namespace fslib::nullfs {

file_rstream_ptr_t nullfs_operations_t::OpenFile4Read(const std::string&) {
  throw exc::runtime_exc_t("NULLFS doesn't support read streams.");
}

file_rstream_ptr_t nullfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t nullfs_operations_t::OpenDisk4Read(const std::string&) {
  throw exc::runtime_exc_t("NULLFS doesn't support disks.");
}

file_wstream_ptr_t nullfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  throw exc::runtime_exc_t("NUL_FS does not incremental updated of the item '%1'.", path);
}

file_wstream_ptr_t nullfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t, bool) {
  return std::make_shared<nullfs_file_wstream_t>(path);
}

void nullfs_operations_t::CreateDir(const std::string&) {
  throw exc::runtime_exc_t("NULLFS doesn't support 'CreateDir'.");
}

bool nullfs_operations_t::IsFileExist(const std::string&) { return false; }

void nullfs_operations_t::DeleteFile(const std::string&) {}

bool nullfs_operations_t::IsRenameSupported() { return true; }

void nullfs_operations_t::RenameFile(const std::string&, const std::string&) {}

backup_media_ptr_t nullfs_operations_t::GetBackupMedia() {
  throw exc::runtime_exc_t("NULLFS doesn't support backup media.");
}

util::file_info_t nullfs_operations_t::GetFileMetadata(const std::string&) { return util::file_info_t(); }

metadata_status_t nullfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  throw exc::runtime_exc_t("NULLFS doesn't support 'SetFileMetadata'.");
}

bool nullfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool nullfs_operations_t::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("NULLFS doesn't support 'CreateSymLink'.");
}

}  // namespace fslib::nullfs
