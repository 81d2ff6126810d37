// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/path_factory.h"

namespace fslib::detail {

fs_operations_ptr_t FindRegisteredBlobFs(const std::string&) { return nullptr; }

const char* TapeDataRefusal() { return "TapeFs not supported."; }

}  // namespace fslib::detail
