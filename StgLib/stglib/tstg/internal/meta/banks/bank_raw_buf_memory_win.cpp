// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf_memory.h"

namespace stglib::tstg::detail {

// The heap's zeroed blocks serve here.
std::uint8_t* MapZeroedBank(std::uint64_t) { return nullptr; }

void UnmapZeroedBank(std::uint8_t*, std::uint64_t) noexcept {}

}  // namespace stglib::tstg::detail
