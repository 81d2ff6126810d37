// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {
class io_dev_t;
}

namespace util {

// major.minor.build.revision; on the wire 8 bytes, each number a u16
// little-endian in that order.
struct version_t {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  // Four numbers separated by blanks, commas or full stops (each separator
  // counts, so "1..2" has an empty part). Failures carry the line
  // "Failed to parse version [%1]"; the version may then be partly set.
  void Parse(const std::string& text);
  std::string ToString() const;
  // Same major, different minor; build and revision are not looked at.
  bool IsMinorChange(const version_t& other) const;

  bool operator==(const version_t& other) const = default;
  bool operator<=(const version_t& other) const;
};

// Optional protocol features as bits; bit 0 is the only one defined.
class feature_set_t {
 public:
  feature_set_t() = default;
  explicit feature_set_t(std::uint32_t bits) : m_bits(bits) {}

  void Clear() { m_bits = 0; }
  // True when any bit of the mask is set.
  bool Test(std::uint32_t mask) const { return (m_bits & mask) != 0; }
  void Set(std::uint32_t mask) { m_bits |= mask; }
  std::uint32_t GetBits() const { return m_bits; }

 private:
  std::uint32_t m_bits = 0;
};

// Hello (8 bytes): u16 magic 0x5AAF, u16 0, u32 offered features. A legacy
// peer sends its version_t in the same 8 bytes instead. Then the server
// sends a u32 accept flag (1 accepted, 0 rejected).
inline constexpr std::uint16_t kHelloMagic = 0x5AAF;
inline constexpr std::uint32_t kOfferedFeatures = 1;

// Client side. Returns the features both sides support (0 with a legacy
// server). A refusal by the server fails the check.
std::uint32_t CheckServerCompatibility(const std::shared_ptr<io::io_dev_t>& channel);
// Server side; always accepts. Returns the shared features (0 with a legacy client).
std::uint32_t CheckClientCompatibility(const std::shared_ptr<io::io_dev_t>& channel);

}  // namespace util
