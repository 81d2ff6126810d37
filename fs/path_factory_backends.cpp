// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "fs/flr/flrfs_operations.h"
#include "fs/host/hostfs_operations.h"
#include "fs/mem/memfs_operations.h"
#include "fs/path_factory.h"

// The back-ends linked into this build. NFC, S3 and Glacier come with later
// parts of the system and register through SetFsBackendMaker.
namespace fslib::detail {

namespace {

fs_operations_ptr_t MakeHost(const fs_operations_params_t&) {
  auto host = std::make_shared<hostfs::hostfs_operations_t>();
  host->SetUseExistingFiles(false);
  return hostfs::WrapHostFs(host);
}

fs_operations_ptr_t MakeMemory(const fs_operations_params_t& params) {
  return std::make_shared<memfs::memfs_operations_t>(params.memoryLogging);
}

fs_operations_ptr_t MakeFlr(const fs_operations_params_t& params) {
  return std::make_shared<flrfs_operations_t>(MakeHost(params), GetProcessFLRContext());
}

fs_operations_ptr_t RefuseTapeData(const fs_operations_params_t&) {
  throw exc::runtime_exc_t("TapeDataFs not supported.");
}

}  // namespace

fs_backend_maker_t BuiltInFsBackendMaker(fs_backend_t backend) {
  switch (backend) {
    case fs_backend_t::host:
      return &MakeHost;
    case fs_backend_t::flr:
      return &MakeFlr;
    case fs_backend_t::memory:
      return &MakeMemory;
    case fs_backend_t::tapedata:
      return &RefuseTapeData;
    default:
      return PlatformFsBackendMaker(backend);
  }
}

}  // namespace fslib::detail
