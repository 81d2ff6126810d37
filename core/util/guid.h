// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util/bytes.h"

namespace util {

// The Windows GUID field layout used by every binary form: Data1 to Data3
// little-endian in files, Data4 as is.
struct windows_guid_t {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// A 16-byte identifier kept in RFC 4122 byte order (the order its text
// shows); all zero is the null GUID. Binary forms use the Windows layout:
// bytes 0-3 reversed, 4-5 and 6-7 swapped, 8-15 as they are.
class guid_t {
 public:
  static constexpr std::size_t kSize = 16;

  guid_t() : m_bytes{} {}
  guid_t(const windows_guid_t& value);
  guid_t& operator=(const windows_guid_t& value);
  // Parsed as by astr_to_guid.
  explicit guid_t(const std::string& text);

  static guid_t create_new();
  void generate();

  bool is_null() const;
  // libuuid order: the 16 bytes compared in turn as unsigned numbers.
  bool operator==(const guid_t& other) const;
  bool operator!=(const guid_t& other) const { return !(*this == other); }
  bool operator<(const guid_t& other) const;
  bool operator>(const guid_t& other) const { return other < *this; }

  windows_guid_t to_windows_layout() const;
  // Exactly 16 bytes in the Windows layout, or the call throws.
  void from_bytes(const void* data, std::size_t size);
  void to_bytes(void* data, std::size_t size) const;
  // Resizes the vector to 16 bytes and writes them.
  void to_byte_vector(byte_vector_t& bytes) const;

  // The bytes in RFC 4122 order.
  const std::array<std::uint8_t, kSize>& rfc_bytes() const { return m_bytes; }
  static guid_t from_rfc_bytes(const std::array<std::uint8_t, kSize>& bytes);

 private:
  std::array<std::uint8_t, kSize> m_bytes;
};

// "{" + 8-4-4-4-12 lower-case digits + "}".
std::string guid_to_astr(const guid_t& guid);
std::wstring guid_to_wstr(const guid_t& guid);
// The 36 characters without braces.
std::string guid_to_ansi(const guid_t& guid);
// Braces optional (a leading "{" and a trailing "}" are each dropped when
// present); the GUID keeps its value when the text is not one.
void astr_to_guid(const std::string& text, guid_t& guid);
guid_t astr_to_guid(const std::string& text);
void wstr_to_guid(const std::wstring& text, guid_t& guid);

// For message arguments: the braced text.
std::string to_str(const guid_t& guid);

}  // namespace util
