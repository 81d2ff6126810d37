// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "fs/path_factory.h"

namespace fslib::detail {

namespace {

// Gives the path factory its Windows answers: the tape back-end gets a maker that throws once
// called, other back-ends get null, and no path counts as a registered blob.
fs_operations_ptr_t RefuseTape(const fs_operations_params_t&) { throw exc::runtime_exc_t("TapeFs not supported."); }

}  // namespace

fs_backend_maker_t PlatformFsBackendMaker(fs_backend_t backend) {
  return backend == fs_backend_t::tape ? fs_backend_maker_t(&RefuseTape) : nullptr;
}

bool HasRows(fs_backend_t) { return true; }

bool IsRegisteredBlobPath(const std::string&) { return false; }

}  // namespace fslib::detail
