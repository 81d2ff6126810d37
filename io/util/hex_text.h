// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Lower-case hexadecimal at full width, most significant digit first.
std::string ToHex(std::uint8_t value);
std::string ToHex(std::uint16_t value);
std::string ToHex(std::uint32_t value);
std::string ToHex(std::uint64_t value);
// Two digits per byte in memory order, high nibble first.
std::string ToHex(const void* bytes, std::uint64_t count);
std::string ToHex(const std::vector<char>& bytes);
std::string ToHex(const std::vector<std::uint8_t>& bytes);

// Fills `count` bytes from the first 2 × count characters, each pair read as
// a hexadecimal number that stops at its first non-digit (so "5z" is 5 and
// "z5" is 0). A text shorter than 2 × count fails with "Invalid string size".
void FromHex(const std::string& text, void* buffer, std::uint64_t count);

}  // namespace util
