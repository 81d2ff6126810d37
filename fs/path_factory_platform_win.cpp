// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "fs/host/win/path_fix_wrap.h"
#include "fs/path_factory.h"

namespace fslib::detail {

fs_operations_ptr_t FindRegisteredBlobFs(const std::string&) { return nullptr; }

fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host) {
  return std::make_shared<hostfs::CWinPathFixWrap>(std::move(host));
}

void RefuseUnsupportedPrefix(const std::string& path) {
  if (path.compare(0, 9, "TapeFs://") == 0) throw exc::runtime_exc_t("TapeFs not supported.");
}

}  // namespace fslib::detail
