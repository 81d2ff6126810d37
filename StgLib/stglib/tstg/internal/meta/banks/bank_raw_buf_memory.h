// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg::detail {

// Zero bytes for a bank read in part, mapped from the system so that pages nobody touches cost
// neither zeroing nor a fault: a heap block of a bank's size comes back from an earlier bank and
// is zeroed whole. Null when the system gives none this way; the caller then takes heap memory.
std::uint8_t* MapZeroedBank(std::uint64_t size);
void UnmapZeroedBank(std::uint8_t* data, std::uint64_t size) noexcept;

}  // namespace stglib::tstg::detail
