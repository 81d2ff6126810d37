// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace io::block {

// Compression type bytes of the block formats.
inline constexpr std::uint8_t kCompressionRle = 2;
inline constexpr std::uint8_t kCompressionZlibHigh = 3;
inline constexpr std::uint8_t kCompressionZlibLow = 4;
inline constexpr std::uint8_t kCompressionLz4 = 7;
inline constexpr std::uint8_t kCompressionNone = 0xFF;

// Display name of a compression type byte; a byte without a name shows as
// its value read as a signed 8-bit number (200 shows as -56).
std::string CompressionTypeName(std::uint8_t type);

// Which compression a block is to have.
class compression_spec_t {
 public:
  enum kind_t : std::int32_t {
    // A compressed block keeps its compression; the type is for the others.
    kAny = 1,
    // Every block is brought to exactly the type ("forced").
    kExact = 2,
  };

  // Any, uncompressed.
  compression_spec_t() = default;
  // Exact with the type.
  explicit compression_spec_t(std::uint8_t type) : m_kind(kExact), m_type(type) {}
  compression_spec_t(kind_t kind, std::uint8_t type) : m_kind(kind), m_type(type) {}
  // Exact, uncompressed.
  static compression_spec_t Uncompressed() { return compression_spec_t(kExact, kCompressionNone); }

  kind_t GetKind() const { return m_kind; }
  std::uint8_t GetType() const { return m_type; }
  bool IsAny() const { return m_kind == kAny; }
  bool IsExact() const { return m_kind == kExact; }

 private:
  kind_t m_kind = kAny;
  std::uint8_t m_type = kCompressionNone;
};

}  // namespace io::block
