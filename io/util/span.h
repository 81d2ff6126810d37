// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <type_traits>

namespace util {

namespace detail {
[[noreturn]] void throw_span_seek(std::uint64_t size, std::uint64_t seek);
[[noreturn]] void throw_span_size(std::uint64_t size, std::uint64_t newSize);
}  // namespace detail

// A pointer and a byte count that it does not own; every move and cut is
// bounds-checked and a refused one leaves the span as it was.
template <class Byte>
class basic_span_t {
 public:
  basic_span_t() = default;
  basic_span_t(Byte* data, std::uint64_t size) : m_data(data), m_size(size) {}
  // A writable span reads as a read-only one.
  template <class Other>
  requires(std::is_const_v<Byte>&& std::is_same_v<std::remove_const_t<Byte>, Other>)
      basic_span_t(const basic_span_t<Other>& other)
      : m_data(other.GetData()), m_size(other.GetSize()) {}

  Byte* GetData() const { return m_data; }
  std::uint64_t GetSize() const { return m_size; }

  basic_span_t Skip(std::uint64_t n) const {
    if (n > m_size) detail::throw_span_seek(m_size, n);
    return basic_span_t(m_data + n, m_size - n);
  }
  basic_span_t SubSpan(std::uint64_t offset, std::uint64_t length) const {
    if (offset > m_size || length > m_size - offset) detail::throw_span_size(m_size, length);
    return basic_span_t(m_data + offset, length);
  }
  void Advance(std::uint64_t n) {
    if (n > m_size) detail::throw_span_seek(m_size, n);
    m_data += n;
    m_size -= n;
  }
  // Shrinking only.
  void Resize(std::uint64_t n) {
    if (n > m_size) detail::throw_span_size(m_size, n);
    m_size = n;
  }

 private:
  Byte* m_data = nullptr;
  std::uint64_t m_size = 0;
};

using span_t = basic_span_t<std::uint8_t>;
using const_span_t = basic_span_t<const std::uint8_t>;

}  // namespace util
