#pragma once

#include <cstdint>

namespace util {

// The same value as crc32c_update, computed with the processor's CRC-32C
// instruction (three interleaved streams) where the processor has one, and
// with eight-way sliced tables otherwise. Block checksums run at memory
// speed with it.
std::uint32_t crc32c_update_fast(std::uint32_t crc, const void* data, std::uint64_t length);

// Whether crc32c_update_fast uses the instruction on this processor.
bool crc32c_has_instruction();

}  // namespace util
