// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/cloud_fs_backends.h"

#include <memory>

#include "cloud/glacierfs/glacierfs_operations.h"
#include "cloud/s3fs/s3fs_operations.h"
#include "fs/path_factory.h"

namespace fslib {

// Registers one maker for S3 and one for Glacier; an operations object is built when a maker is
// called, not at registration.
void InstallCloudFsBackends() {
  SetFsBackendMaker(fs_backend_t::s3, [](const fs_operations_params_t& params) -> fs_operations_ptr_t {
    return std::make_shared<amazons3restfs::amazons3restfs_operations_t>(params.throttling);
  });
  // The parameters are ignored here: the throttling setting is passed on to S3 only.
  SetFsBackendMaker(fs_backend_t::glacier, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<amazon_glacier_restfs::amazon_glacier_restfs_operations_t>();
  });
}

}  // namespace fslib
