// SPDX-License-Identifier: GPL-3.0-or-later
#include "winfs/winfs_backends.h"

#include <memory>

#include "fs/path_factory.h"
#include "winfs/multi/multi_path_fs_operations.h"
#include "winfs/nullfs/nullfs_operations.h"
#include "winfs/platform_backends.h"
#include "winfs/vddkfs/vddkfs_operations.h"

namespace fslib::winfs {

void InstallWinFsBackends() {
  SetFsBackendMaker(fs_backend_t::null, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<nullfs::nullfs_operations_t>();
  });
  SetFsBackendMaker(fs_backend_t::vddk, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<vddkfs::vddkfs_operations_t>();
  });
  SetFsBackendMaker(fs_backend_t::multi, [](const fs_operations_params_t& params) -> fs_operations_ptr_t {
    return std::make_shared<multi::multi_path_fs_operations_t>(params.throttling);
  });
  detail::InstallPlatformBackends();
}

}  // namespace fslib::winfs
