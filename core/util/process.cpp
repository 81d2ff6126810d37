// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <array>

#include "core/util/text_conv.h"

namespace util {
namespace {

// Computes CRC-32 checksums through a table built at compile time, and narrows parsed 64-bit
// numbers to 32 bits. A table entry holds the effect of eight single-bit steps on one byte value,
// so crc32_calc needs one lookup per byte.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

std::uint32_t crc32_calc(const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  // The low byte of the running value, mixed with the input byte, picks the entry; the other 24
  // bits shift down.
  for (std::size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::int32_t str_to_int32(const std::string& text) { return static_cast<std::int32_t>(str_to_int(text)); }

}  // namespace util
