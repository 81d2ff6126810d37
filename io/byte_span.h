// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace io {

namespace detail {
[[noreturn]] void throw_span_seek(std::uint64_t size, std::uint64_t seek);
[[noreturn]] void throw_span_shrink(std::uint64_t size, std::uint64_t newSize);
}  // namespace detail

// A view of bytes the caller owns: a pointer and a size. Every step that
// would leave the view fails instead.
template <class Byte>
class basic_byte_span_t {
 public:
  basic_byte_span_t() = default;
  basic_byte_span_t(Byte* data, std::uint64_t size) : m_data(data), m_size(size) {}

  Byte* GetPtr() const { return m_data; }
  std::uint64_t GetSize() const { return m_size; }
  bool IsEmpty() const { return m_size == 0; }

  // The first byte; an empty view fails as a step of one byte would.
  Byte* Begin() const {
    if (m_size == 0) detail::throw_span_seek(0, 1);
    return m_data;
  }
  // Drops the first `n` bytes.
  void Seek(std::uint64_t n) {
    if (n > m_size) detail::throw_span_seek(m_size, n);
    m_data += n;
    m_size -= n;
  }
  // Keeps the first `n` bytes.
  void Shrink(std::uint64_t n) {
    if (n > m_size) detail::throw_span_shrink(m_size, n);
    m_size = n;
  }

 private:
  Byte* m_data = nullptr;
  std::uint64_t m_size = 0;
};

using byte_span_t = basic_byte_span_t<std::uint8_t>;
using const_byte_span_t = basic_byte_span_t<const std::uint8_t>;

}  // namespace io
