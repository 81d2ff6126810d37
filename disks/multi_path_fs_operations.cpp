// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/multi_path_fs_operations.h"

#include "disks/multi_path_fs_disk_rstream.h"
#include "fs/path_factory.h"

namespace fslib::multi {

namespace {

// Connects multi-path disks to the path factory as a back-end that opens read streams and gives
// the base class its refusal texts. The texts are matched to the fields of disk_fs_refusals_t by
// position, so their order must follow that type.
constexpr disk_fs_refusals_t kRefusals = {
    "Failed to open multi path write stream: operation is not supported. File path: [%1].",
    "Multi path doesn't support 'CreateDir'.",
    "Failed to delete multi path file: operation is not supported. File path: [%1].",
    "Failed to rename multi path file: operation is not supported. Current file path: [%1]. New file path: [%2].",
    "Multi path does not support 'CreateSymLink'.",
};

}  // namespace

multi_path_fs_operations_t::multi_path_fs_operations_t(std::shared_ptr<io::CNetworkTrottlingCtx> context)
    : disk_fs_operations_t(kRefusals), m_context(std::move(context)) {}

file_rstream_ptr_t multi_path_fs_operations_t::OpenDiskStream(const std::string& path) {
  // Each call builds a new stream, whose constructor opens the disk, so opening errors surface
  // here.
  return std::make_shared<multi_path_fs_disk_rstream_t>(path, m_context);
}

void InstallMultiPathFsBackend() {
  // The maker captures nothing; the context comes from the parameters of each call.
  SetFsBackendMaker(fs_backend_t::multi, [](const fs_operations_params_t& params) -> fs_operations_ptr_t {
    return std::make_shared<multi_path_fs_operations_t>(params.throttling);
  });
}

}  // namespace fslib::multi
