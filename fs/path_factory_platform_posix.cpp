// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blobfs_operations.h"
#include "fs/path_factory.h"

namespace fslib::detail {

namespace {

// The registered object itself, shared by every caller of its prefix.
fs_operations_ptr_t FindBlob(const fs_operations_params_t& params) { return blobfs::GetByPrefix(params.path); }

}  // namespace

fs_backend_maker_t PlatformFsBackendMaker(fs_backend_t backend) {
  return backend == fs_backend_t::blob ? fs_backend_maker_t(&FindBlob) : nullptr;
}

bool HasRows(fs_backend_t backend) { return backend != fs_backend_t::tape; }

// A prefix registered with no object goes on down the table.
bool IsRegisteredBlobPath(const std::string& path) {
  return blobfs::IsBlobFsPath(path) && blobfs::GetByPrefix(path) != nullptr;
}

}  // namespace fslib::detail
