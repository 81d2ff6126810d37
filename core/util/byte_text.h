// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/bytes.h"

namespace util {

// Hexadecimal here is always lower case, two digits a byte, high half first.

// 0 to 15 only; anything else throws.
char nibble_to_hex(std::uint8_t value);
std::string byte_to_hex(std::uint8_t value);
// "NULL" for no bytes.
std::string bytes_to_hex(const byte_vector_t& bytes);
// The empty text for no bytes.
std::string bytes_to_hex(const void* data, std::size_t count);
// Digit pairs separated by one blank: "0a ff".
std::string bytes_to_hex_spaced(const void* data, std::size_t count);
// Two digits of either case per byte; an odd length or a non-digit throws,
// with a trace line naming the whole text.
byte_vector_ptr_t hex_to_bytes(const std::string& text);
// The wide text's storage as it lies in memory (machine byte order).
byte_vector_ptr_t wstr_to_bytes(const std::wstring& text);

std::string bytes_to_str(const byte_vector_t& bytes);
// Up to the first null character (or the end); an empty vector throws std::out_of_range.
std::string buf_to_str(const std::vector<char>& buffer);

// Base64 without line breaks; decoding is lenient (stops at the first
// character outside the alphabet), so never use it for key material.
std::string str_to_base64(const std::string& text);
std::string base64_to_str(const std::string& text);

std::uint32_t str_crc32(const std::string& text);
// Lower-case hexadecimal without leading zeros.
std::string str_crc32_hex(const std::string& text);
// Of the text's multibyte form in the current locale.
std::uint32_t str_crc32(const std::wstring& text);
std::wstring str_crc32_hex(const std::wstring& text);

}  // namespace util
