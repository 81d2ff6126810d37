// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace util {

// The same value as crc32c_update, computed with the fastest means the
// processor offers: carry-less multiplication folding 256 bytes at a time
// (AVX-512 with VPCLMULQDQ), else the CRC-32C instruction in three
// interleaved streams (SSE 4.2), else eight-way sliced tables. Block
// checksums then run at memory speed.
std::uint32_t crc32c_update_fast(std::uint32_t crc, const void* data, std::uint64_t length);

enum class crc32c_path_t { kTables, kInstruction, kFolding };

// The best path this processor has, and one path by choice (a path the
// processor lacks must not be asked for).
crc32c_path_t crc32c_best_path();
std::uint32_t crc32c_update_path(crc32c_path_t path, std::uint32_t crc, const void* data, std::uint64_t length);

}  // namespace util
