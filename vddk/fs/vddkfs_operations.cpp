// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/fs/vddkfs_operations.h"

#include <memory>

#include "fs/path_factory.h"
#include "vddk/fs/vddkfs_disk_rstream.h"

namespace fslib::vddkfs {

namespace {

constexpr disk_fs_refusals_t kRefusals = {
    "Failed to open VDDK write stream: operation is not supported. File path: [%1].",
    "VDDKFS doesn't support 'CreateDir'.",
    "Failed to delete VDDK file: operation is not supported. File path: [%1].",
    "Failed to rename VDDK file: operation is not supported. Current file path: [%1]. New file path: [%2].",
    "VDDKFS does not support 'CreateSymLink'.",
};

}  // namespace

vddkfs_operations_t::vddkfs_operations_t() : disk_fs_operations_t(kRefusals) {}

file_rstream_ptr_t vddkfs_operations_t::OpenDiskStream(const std::string& path) {
  return std::make_shared<vddkfs_disk_rstream_t>(path);
}

void InstallVddkFsBackend() {
  SetFsBackendMaker(fs_backend_t::vddk, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<vddkfs_operations_t>();
  });
}

}  // namespace fslib::vddkfs
