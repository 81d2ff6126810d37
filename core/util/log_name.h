// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace util {

// Packed log names travel inside the comma-separated log parameter: the
// packed form holds no ",", "+", "-" and no byte from 0x80 up. Escapes
// begin with "_": "_A".."_I" for , - + @ & { } ' ", "__" for "_", and
// "_X" with four hexadecimal digits for a byte from 0x80 up.
std::string pack_log_name(const std::string& text);
// Throws on a malformed escape.
std::string unpack_log_name(const std::string& packed);

// The byte as a signed 16-bit value in four lower-case digits: 0xE9 gives "ffe9".
std::string byte_to_hex4(std::uint8_t value);

}  // namespace util
