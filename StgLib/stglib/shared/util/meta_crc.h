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
// The bank CRC of a buffer whose checksum so far is crc, once data follows it: CalcBankCrc of a
// buffer equals its pieces fed in turn from 0.
std::uint32_t UpdateBankCrc(shared::stg_version_t formatVersion, std::uint32_t crc, const void* data,
                            std::uint64_t length);
// The bank CRC of a buffer whose checksum so far is crc, once count zero bytes follow it, without
// touching them: a bank read in part is checked as if the bytes left unread were zeros.
std::uint32_t ExtendBankCrcWithZeros(shared::stg_version_t formatVersion, std::uint32_t crc, std::uint64_t count);
// The same for either checksum: CRC-32C when crc32c, else CRC-32.
std::uint32_t ExtendCrcWithZeros(bool crc32c, std::uint32_t crc, std::uint64_t count);

}  // namespace stglib::tstg
