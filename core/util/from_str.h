// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/bytes.h"

namespace util {

// A value of the out parameter's type from text; see each overload's parser.
void from_str(const std::string& text, std::string& value);
void from_str(const std::string& text, bool& value);
void from_str(const std::string& text, std::int32_t& value);
void from_str(const std::string& text, std::uint32_t& value);
void from_str(const std::string& text, std::uint64_t& value);
void from_str(const std::string& text, std::int64_t& value);
void from_str(const std::string& text, std::int16_t& value);
void from_str(const std::string& text, std::uint16_t& value);
// Hexadecimal digits, two a byte (hex_to_bytes and its errors).
void from_str(const std::string& text, byte_vector_ptr_t& value);

// strtol / strtoll / strtoul refusing only the empty text: no digits give 0,
// out-of-range values saturate.
long nonempty_str_to_long(const std::string& text, int base);
long long nonempty_str_to_llong(const std::string& text, int base);
unsigned long nonempty_str_to_ulong(const std::string& text, int base);

}  // namespace util
