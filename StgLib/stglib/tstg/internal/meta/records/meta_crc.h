#pragma once

#include <cstdint>

namespace stglib::tstg {

// The two checksums of the current format, each over a whole buffer: CRC-32
// (polynomial 0xEDB88320) and CRC-32C (0x82F63B78), both inverted at start
// and end. An empty buffer gives 0.
std::uint32_t CalcCrc32(const void* data, std::uint64_t length);
std::uint32_t CalcCrc32c(const void* data, std::uint64_t length);

// A metadata bank as stored is checksummed with CRC-32C from format version 9
// on (9, 10, 11, 12, 0x10008) and with CRC-32 before (4, 5, 7).
bool IsBankCrc32c(std::int32_t formatVersion);
std::uint32_t CalcBankCrc(std::int32_t formatVersion, const void* data, std::uint64_t length);

}  // namespace stglib::tstg
