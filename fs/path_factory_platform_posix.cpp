// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blobfs_operations.h"
#include "fs/path_factory.h"

namespace fslib::detail {

fs_operations_ptr_t FindRegisteredBlobFs(const std::string& path) {
  if (!blobfs::IsBlobFsPath(path)) return nullptr;
  return blobfs::GetByPrefix(path);
}

fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host) { return host; }

void RefuseUnsupportedPrefix(const std::string&) {}

}  // namespace fslib::detail
