// SPDX-License-Identifier: GPL-3.0-or-later
#include "winfs/winfs_backends.h"

#include <memory>

#include "fs/path_factory.h"
#include "winfs/nullfs/nullfs_operations.h"

namespace fslib::winfs {

void InstallWinFsBackends() {
  SetFsBackendMaker(fs_backend_t::null, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<nullfs::nullfs_operations_t>();
  });
}

}  // namespace fslib::winfs
