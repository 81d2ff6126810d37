// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/win/path_fix_wrap.h"
#include "fs/path_factory.h"

namespace fslib::detail {

fs_operations_ptr_t FindRegisteredBlobFs(const std::string&) { return nullptr; }

fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host) {
  return std::make_shared<hostfs::CWinPathFixWrap>(std::move(host));
}

const char* TapeDataRefusal() { return "TapeFs not supported."; }

}  // namespace fslib::detail
