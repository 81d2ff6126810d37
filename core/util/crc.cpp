// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/crc.h"

#include <array>
#include <cstring>

namespace util {
namespace {

// Computes CRC-32 and CRC-32C over byte ranges with tables built from the two reflected
// polynomials. The plain updates share one loop that takes a byte per step, while the fast CRC-32
// takes 16 bytes per step from sixteen derived tables and finishes the rest bytewise.
constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr std::uint32_t kCrc32cPolynomial = 0x82F63B78u;

// Entry i is the register after the eight bits of byte i are shifted out. Entry 128 shifts down to
// 1 in seven steps, and the eighth leaves the polynomial itself.
constexpr std::array<std::uint32_t, 256> MakeTable(std::uint32_t polynomial) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ polynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

using SlicedTable = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr SlicedTable MakeSlicedTable() {
  SlicedTable tables{};
  tables[0] = MakeTable(kCrc32Polynomial);
  for (int k = 1; k < 16; ++k) {
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t prev = tables[k - 1][i];
      // Table k gives the effect of a byte followed by k zero bytes, found by running one more
      // zero byte through the entry of table k - 1.
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFFu];
    }
  }
  return tables;
}

// Built before main runs and never changed, so readers need no lock.
const std::array<std::uint32_t, 256> g_crc32cTable = MakeTable(kCrc32cPolynomial);
const std::array<std::uint32_t, 256> g_crc32Table = MakeTable(kCrc32Polynomial);
constexpr SlicedTable kSliced = MakeSlicedTable();

// Assembling single bytes gives the same value on any host byte order and needs no alignment.
inline std::uint32_t LoadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

std::uint32_t crc_update(std::uint32_t crc, const void* data, std::uint64_t length, const std::uint32_t* table) {
  if (length == 0) return crc;
  const auto* p = static_cast<const unsigned char*>(data);
  // The inversions on exit and on the next entry cancel out, which lets a returned value continue
  // the same register.
  std::uint32_t c = ~crc;
  for (std::uint64_t i = 0; i < length; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFFu];
  return ~c;
}

std::uint32_t crc32c_update(std::uint32_t crc, const void* data, std::uint64_t length) {
  return crc_update(crc, data, length, g_crc32cTable.data());
}

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::uint64_t length) {
  return crc_update(crc, data, length, g_crc32Table.data());
}

std::uint32_t crc32_update_fast(std::uint32_t crc, const void* data, std::uint64_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& t = kSliced;
  std::uint32_t c = ~crc;
  while (length >= 64) {
    for (int group = 0; group < 4; ++group, p += 16) {
      // The register only affects the first four bytes of a group. The first byte has 15 after it
      // and so uses table 15; the last uses table 0.
      const std::uint32_t w0 = LoadLe32(p) ^ c;
      const std::uint32_t w1 = LoadLe32(p + 4);
      const std::uint32_t w2 = LoadLe32(p + 8);
      const std::uint32_t w3 = LoadLe32(p + 12);
      c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^
          t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^
          t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
          t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    }
    length -= 64;
  }
  while (length-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
  return ~c;
}

const std::uint32_t* crc32c_table() { return g_crc32cTable.data(); }
const std::uint32_t* crc32_table() { return g_crc32Table.data(); }

}  // namespace util
