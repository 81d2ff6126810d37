// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace disklib::vhdx {

// A GUID in the image's byte layout: Data1 (u32), Data2 and Data3 (u16)
// little-endian, Data4 as it stands. Equality is byte equality; the text is
// lower-case, braced, 8-4-4-4-12.
class vhdx_guid_t {
 public:
  static constexpr std::size_t kSize = 16;

  vhdx_guid_t() : m_bytes{} {}
  // Surrounding "(", ")", "{", "}" and every "-" are dropped; 32 hex digits must remain.
  explicit vhdx_guid_t(const std::string& text);

  static vhdx_guid_t FromBytes(const void* data);
  void ToBytes(void* data) const;

  std::string ToString() const;
  bool IsZero() const;
  // Random: a new value is never derived from the clock, so two made in
  // the same instant differ.
  static vhdx_guid_t Generate();

  static std::uint8_t ConvertToUint8(char c);
  static std::string ByteToHex(std::uint8_t value);

  const std::array<std::uint8_t, kSize>& bytes() const { return m_bytes; }
  bool operator==(const vhdx_guid_t& other) const { return m_bytes == other.m_bytes; }
  bool operator!=(const vhdx_guid_t& other) const { return m_bytes != other.m_bytes; }
  bool operator<(const vhdx_guid_t& other) const { return m_bytes < other.m_bytes; }

 private:
  std::array<std::uint8_t, kSize> m_bytes;
};

// The identifiers the program knows.
namespace guids {
inline constexpr const char* kBatRegion = "{2dc27766-f623-4200-9d64-115e9bfd4a08}";
inline constexpr const char* kMetadataRegion = "{8b7ca206-4790-4b9a-b8fe-575f050f886e}";
inline constexpr const char* kFileParameters = "{caa16737-fa36-4d43-b3b6-33f0aa44e76b}";
inline constexpr const char* kVirtualDiskSize = "{2fa54224-cd1b-4876-b211-5dbed83bf4b8}";
inline constexpr const char* kPage83 = "{beca12ab-b2e6-4523-93ef-c309e000c746}";
inline constexpr const char* kLogicalSectorSize = "{8141bf1d-a96f-4709-ba47-f233a8faab5f}";
inline constexpr const char* kPhysicalSectorSize = "{cda348c7-445d-4471-9cc9-e9885251c556}";
inline constexpr const char* kParentLocator = "{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}";
inline constexpr const char* kVhdxParentLocatorType = "{b04aefb7-d19e-4a81-b789-25b8e9445913}";
}  // namespace guids

// The checksum of every checksummed structure: CRC-32C of its whole length
// with its own 4-byte checksum field, at `checksumOffset`, taken as zero.
std::uint32_t VhdxChecksum(const void* data, std::size_t length, std::size_t checksumOffset);

}  // namespace disklib::vhdx
