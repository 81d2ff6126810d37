// SPDX-License-Identifier: GPL-3.0-or-later
#include "winfs/platform_backends.h"

#include <memory>

#include "fs/path_factory.h"
#include "winfs/httpfs/vi_httpfs_operations.h"

namespace fslib::winfs::detail {

void InstallPlatformBackends() {
  SetFsBackendMaker(fs_backend_t::vihttp, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<httpfs::vi_httpfs_operations_t>();
  });
}

}  // namespace fslib::winfs::detail
