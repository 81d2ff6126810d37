// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "core/io/bounded_read.h"

// Fixed-width little-endian coding, the one form every stored integer takes.
// load_le / store_le work on raw positions the caller has already bounded
// (a field at a constant offset of a page of known size); le_reader_t walks
// untrusted bytes front to back and checks every read against what remains.
namespace util {

template <class T>
concept le_codable = (std::integral<T> && !std::same_as<T, bool>) || std::is_enum_v<T>;

namespace detail {
template <class T, bool = std::is_enum_v<T>>
struct le_integer {
  using type = T;
};
template <class T>
struct le_integer<T, true> {
  using type = std::underlying_type_t<T>;
};
template <le_codable T>
using le_bits_t = std::make_unsigned_t<typename le_integer<T>::type>;
}  // namespace detail

// Byte by byte, so the result does not hang on the host's byte order or on
// the alignment of `at`; compilers fold it into a single load.
template <le_codable T>
T load_le(const void* at) {
  using bits_t = detail::le_bits_t<T>;
  const auto* bytes = static_cast<const std::uint8_t*>(at);
  bits_t value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<bits_t>((value << 8) | bytes[i]);
  return static_cast<T>(value);
}

template <le_codable T>
void store_le(void* at, T value) {
  auto bits = static_cast<detail::le_bits_t<T>>(value);
  auto* bytes = static_cast<std::uint8_t*>(at);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits = static_cast<detail::le_bits_t<T>>(bits >> 8);
  }
}

template <le_codable T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  store_le(out.data() + at, value);
}

// Reads a byte range front to back. A read past the end throws as a short
// stream read does ("Failed to retrieve value from the binary stream") and
// leaves the position where it was.
class le_reader_t {
 public:
  explicit le_reader_t(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  le_reader_t(const void* bytes, std::uint64_t size)
      : m_bytes(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(size)) {}

  template <le_codable T>
  T read() {
    return load_le<T>(take(sizeof(T)));
  }

  void read_bytes(void* target, std::uint64_t count) {
    const std::uint8_t* from = take(count);
    if (count != 0) std::memcpy(target, from, static_cast<std::size_t>(count));
  }

  // The next `count` bytes in place, valid while the range lives.
  std::span<const std::uint8_t> take_span(std::uint64_t count) {
    const std::uint8_t* from = take(count);
    return {from, static_cast<std::size_t>(count)};
  }

  void skip(std::uint64_t count) { take(count); }

  std::uint64_t position() const { return m_position; }
  std::uint64_t remaining() const { return m_bytes.size() - m_position; }

 private:
  const std::uint8_t* take(std::uint64_t count) {
    const std::uint64_t left = remaining();
    if (count > left) io::throw_short_read(left, count);
    const std::uint8_t* from = m_bytes.data() + m_position;
    m_position += count;
    return from;
  }

  std::span<const std::uint8_t> m_bytes;
  std::uint64_t m_position = 0;
};

}  // namespace util
