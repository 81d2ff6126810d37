// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The system's half of util::guid_t, one per build (guid_posix.cpp over
// libuuid, guid_win.cpp over the RPC and COM functions). Bytes in RFC 4122
// order.
namespace util::guid_platform {

using bytes_t = std::array<std::uint8_t, 16>;

// A new random value; the Windows build keeps the null GUID when the
// system fails.
void Generate(bytes_t& bytes);
// The 36 characters 8-4-4-4-12, lower-case digits.
std::string Unparse(const bytes_t& bytes);
// The text without its braces; "Failed to convert string [%1] to UUID." with
// the text as the caller gave it when it is not a GUID, bytes unchanged.
void Parse(const std::string& bare, const std::string& given, bytes_t& bytes);

}  // namespace util::guid_platform
