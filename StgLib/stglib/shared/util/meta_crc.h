// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "StgLib/stglib/shared/util/stg_version_traits.h"

namespace stglib::tstg {

// The two checksums of the current format, each over a whole buffer: CRC-32
// (polynomial 0xEDB88320) and CRC-32C (0x82F63B78), both inverted at start
// and end. An empty buffer gives 0.
std::uint32_t CalcCrc32(const void* data, std::uint64_t length);
std::uint32_t CalcCrc32c(const void* data, std::uint64_t length);

// A metadata bank as stored is checksummed with the CRC its version's row names.
bool IsBankCrc32c(shared::stg_version_t formatVersion);
std::uint32_t CalcBankCrc(shared::stg_version_t formatVersion, const void* data, std::uint64_t length);

}  // namespace stglib::tstg
