// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"

// Line writers for the text of a virtual-disk descriptor. Each appends one
// whole line ending in a single "\n" to the caller's buffer; keys and values
// go in byte for byte, nothing escaped or checked.
namespace vmdk_desc {

void append_line(std::string& text, const std::string& line);
void append_empty_line(std::string& text);
// key + " = " + value; the value in double quotes when `quoted`.
void append_spaced_pair(std::string& text, const std::string& key, const std::string& value, bool quoted);
// key + "=" + value; the value in double quotes when `quoted`.
void append_pair(std::string& text, const std::string& key, const std::string& value, bool quoted);
// key + " = " + the number in decimal, in double quotes.
void append_spaced_number(std::string& text, const std::string& key, std::uint64_t number);

// A copy of the text's bytes (no terminating zero); never a null pointer.
std::shared_ptr<cnt::array_t<char>> to_byte_array(const std::string& text);

// Random ids from a per-thread generator seeded once from the system's
// entropy, so that descriptors made in the same second still differ.
// 8 lowercase hexadecimal digits.
std::string make_cid();
// 8 random bytes as lowercase hexadecimal pairs separated by blanks.
std::string make_hex_bytes();
// Two groups of make_hex_bytes joined by "-" (47 characters).
std::string make_uuid();

}  // namespace vmdk_desc
