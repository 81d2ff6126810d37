// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace util {

// Reflected, table-driven CRCs. Each call takes the running value of the
// previous call (0 to start), so a buffer can be checked piece by piece.
std::uint32_t crc32c_update(std::uint32_t crc, const void* data, std::uint64_t length);
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::uint64_t length);
std::uint32_t crc_update(std::uint32_t crc, const void* data, std::uint64_t length, const std::uint32_t* table);
// CRC-32 sliced sixteen ways: the same value as crc32_update, several times faster.
std::uint32_t crc32_update_fast(std::uint32_t crc, const void* data, std::uint64_t length);

const std::uint32_t* crc32c_table();
const std::uint32_t* crc32_table();

}  // namespace util
