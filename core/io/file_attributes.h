// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace io {
class io_dev_t;
}

// The attribute word that file-information records carry, with the bit
// values of the Windows file attributes. The Linux build never fills it
// from a file; it travels in the records unchanged. Binary form: the word
// as 4 little-endian bytes.
class CFileAttributes {
 public:
  static constexpr std::uint32_t kReadOnly = 0x1;
  static constexpr std::uint32_t kHidden = 0x2;
  static constexpr std::uint32_t kSystem = 0x4;
  static constexpr std::uint32_t kArchive = 0x20;
  static constexpr std::uint32_t kNormal = 0x80;
  static constexpr std::uint32_t kTemporary = 0x100;
  static constexpr std::uint32_t kOffline = 0x1000;
  static constexpr std::uint32_t kNotContentIndexed = 0x2000;
  // The eight bits above.
  static constexpr std::uint32_t kKnownMask = 0x31A7;

  CFileAttributes() = default;
  explicit CFileAttributes(std::uint32_t attributes) : m_attributes(attributes) {}
  // Read from the stream (DeSerialize).
  explicit CFileAttributes(io::io_dev_t& stream);

  void SetAttributes(std::uint32_t attributes) { m_attributes = attributes; }
  CFileAttributes& operator=(std::uint32_t attributes) {
    m_attributes = attributes;
    return *this;
  }
  std::uint32_t GetAttributes() const { return m_attributes; }
  void AddAttributes(std::uint32_t bits) { m_attributes |= bits; }
  void RemoveAttributes(std::uint32_t bits) { m_attributes &= ~bits; }

  bool IsReadOnly() const { return (m_attributes & kReadOnly) != 0; }
  bool IsHidden() const { return (m_attributes & kHidden) != 0; }
  bool IsSystem() const { return (m_attributes & kSystem) != 0; }
  bool IsArchive() const { return (m_attributes & kArchive) != 0; }
  bool IsNormal() const { return (m_attributes & kNormal) != 0; }
  bool IsTemporary() const { return (m_attributes & kTemporary) != 0; }
  bool IsOffline() const { return (m_attributes & kOffline) != 0; }
  bool IsNotContentIndexed() const { return (m_attributes & kNotContentIndexed) != 0; }

  // Only the eight bits of the table.
  std::uint32_t ToKnownAttributes() const { return ToKnownAttributes(m_attributes); }
  static std::uint32_t ToKnownAttributes(std::uint32_t attributes) { return attributes & kKnownMask; }

  // One checked 4-byte transfer; failures gain the line
  // "CFileAttributes::Serialize: Can't serialize data." /
  // "CFileAttributes::DeSerialize: Can't deserialize data.". A failed read
  // leaves the word unchanged.
  void Serialize(io::io_dev_t& stream) const;
  void DeSerialize(io::io_dev_t& stream);

  bool operator==(const CFileAttributes& other) const = default;

 private:
  std::uint32_t m_attributes = 0;
};
