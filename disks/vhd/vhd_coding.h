// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Big-endian numbers and UTF-16 texts of VHD records.

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

namespace disklib::vhd {

// Byte by byte: the result does not hang on the host's byte order or on the
// alignment of `at` (fields of packed records).
template <class T>
T load_be(const void* at) {
  static_assert(std::is_unsigned_v<T>);
  const auto* bytes = static_cast<const std::uint8_t*>(at);
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

template <class T>
void store_be(void* at, T value) {
  static_assert(std::is_unsigned_v<T>);
  auto* bytes = static_cast<std::uint8_t*>(at);
  for (std::size_t i = sizeof(T); i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

// A field read as raw file bytes, as its host-order value (and back: the
// conversion is its own inverse).
// Shifts alone, no array of bytes: a table of a million entries goes
// through it at every open.
template <class T>
T be_value(T raw) {
  static_assert(std::is_unsigned_v<T>);
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::big) {
    return raw;
  } else {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<T>((value << 8) | (raw & 0xFF));
      raw = static_cast<T>(raw >> 8);
    }
    return value;
  }
}

// Invalid sequences become U+FFFD rather than failing: a damaged parent
// name must not stop a child from opening.
std::wstring utf16_to_wstr(const std::u16string& units);
// Little-endian UTF-16 bytes, as parent locators hold them.
std::wstring utf16le_bytes_to_wstr(const std::uint8_t* bytes, std::size_t size);

}  // namespace disklib::vhd
