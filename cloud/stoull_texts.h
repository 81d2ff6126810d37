// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The failure texts of a decimal text read as an unsigned 64-bit number
// (amazon_rest::StrToUInt64), as each build's program has always said them.
namespace amazon_rest::stoull_texts {

#ifdef _WIN32
inline constexpr const char* kInvalid = "invalid stoull argument";
inline constexpr const char* kOutOfRange = "stoull argument out of range";
inline constexpr const char* kNegative = "stoull argument out of range";
#else
inline constexpr const char* kInvalid = "stoull";
inline constexpr const char* kOutOfRange = "stoull";
inline constexpr const char* kNegative = "stoull: negative value";
#endif

}  // namespace amazon_rest::stoull_texts
