// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/nullfs/nullfs_install.h"

#include <memory>

#include "fs/nullfs/nullfs_operations.h"
#include "fs/path_factory.h"

namespace fslib::nullfs {

void InstallNullFsBackend() {
  SetFsBackendMaker(fs_backend_t::null, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<nullfs_operations_t>();
  });
}

}  // namespace fslib::nullfs
