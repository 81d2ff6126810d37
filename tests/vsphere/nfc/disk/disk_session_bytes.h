// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vsphere/nfc/disk/nfc_disk_session.h"

// The NFC disk session's messages as literal bytes, for its tests.
namespace nfc_disk_session_test {

inline std::string le(std::uint64_t value, std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A 264-byte block: the type, then raw field bytes at their offsets.
inline std::string block(std::uint32_t type, const std::vector<std::pair<std::size_t, std::string>>& fields = {}) {
  std::string b(264, '\0');
  b.replace(0, 4, le(type, 4));
  for (const auto& [offset, bytes] : fields) b.replace(offset, bytes.size(), bytes);
  return b;
}

inline std::string open_reply(std::uint64_t size, std::uint32_t sectorSize = 512) {
  return block(22, {{4, le(size, 8)}, {12, le(sectorSize, 4)}, {16, le(1023, 4)}, {20, le(255, 4)}, {24, le(63, 4)}});
}

inline constexpr std::uint64_t disk_size = 0x123456789A00ull;  // 9 bytes wide in hex, a whole number of sectors

// Two regions, 0x1122334455667788 + "hello" and 512 + 300 bytes of a pattern.
inline std::vector<nfc::disk::multiwrite_region_t> two_regions(const std::string& pattern) {
  return {{0x1122334455667788ull, 5, "hello"}, {512, pattern.size(), pattern.data()}};
}

inline std::string pattern_bytes() {
  std::string p(300, '\0');
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i % 7 == 0 ? i : 'a');
  return p;
}

}  // namespace nfc_disk_session_test
