// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util/bytes.h"

namespace util {

// The standard alphabet of RFC 4648 with "=" padding.
const std::string& base64_alphabet();

// No line breaks, no trailing separator.
std::string base64_encode(const void* data, std::size_t length);
std::string base64_encode(const byte_vector_t& data);

// Full form: the output is cleared first. With lineLength not 0 the separator
// follows every lineLength characters (pad characters count); with
// trailingSeparator set and a non-empty input it is appended once more at
// the end, even right after a full line.
void base64_encode(const void* data, std::size_t length, std::string& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator);
void base64_encode(const void* data, std::size_t length, byte_vector_t& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator);
void base64_encode(const void* data, std::size_t length, sec_byte_vector_t& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator);

// lenient: CR and LF are skipped; "=" or any other character outside the
// alphabet ends the text without an error, and the groups collected before it
// are decoded (a lone leftover character adds nothing). Only for texts where
// a cut-off result is acceptable.
// strict: CR and LF are skipped anywhere; every other character must be in
// the alphabet, the text must end with a complete group ("=" only as its
// last one or two characters) and nothing may follow the padding. Any
// violation throws exc::runtime_exc_t naming the offset. Key and certificate
// material is always decoded in this mode.
enum class base64_mode_t { lenient, strict };

byte_vector_t base64_decode(const std::string& text, base64_mode_t mode = base64_mode_t::lenient);

// Full form: the output is cleared first; on a strict-mode failure it is
// wiped and left empty.
void base64_decode(const char* text, std::size_t length, std::string& out, base64_mode_t mode = base64_mode_t::lenient);
void base64_decode(const char* text, std::size_t length, byte_vector_t& out,
                   base64_mode_t mode = base64_mode_t::lenient);
// The wiping vector holds key material: always strict.
void base64_decode(const char* text, std::size_t length, sec_byte_vector_t& out);

}  // namespace util
