// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/io/array.h"
#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"

namespace io {

namespace detail {
[[noreturn]] void throw_mem_seek_error(std::uint64_t size, std::uint64_t position, std::uint64_t offset);
[[noreturn]] void throw_mem_skip_error(std::uint64_t size, std::uint64_t position, std::uint64_t move);
[[noreturn]] void throw_not_mem_dev();
}  // namespace detail

// A byte device over a shared growable byte array with its own position.
// Whoever shares the array sees what is written. Reads stop at the end of
// the array; writes grow it (zero-filled) to cover what they write.
// Array is cnt::array_t of char, with the standard or the wiping allocator.
template <class Array = cnt::array_t<char>>
class mem_dev_tt : public io_dev_t {
 public:
  using array_type = Array;

  mem_dev_tt() : m_buffer(std::make_shared<Array>()) {}
  explicit mem_dev_tt(std::shared_ptr<Array> buffer) : m_buffer(std::move(buffer)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t count = std::min(size, get_remaining());
    if (count == 0) return 0;
    std::memcpy(buffer, m_buffer->data() + m_position, count);
    m_position += count;
    return count;
  }

  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    if (size == 0) return 0;
    const std::uint64_t end = m_position + size;
    const std::uint64_t length = m_buffer->size();
    if (m_position >= length) {
      // Appending: only a gap before the position is zero-filled, not the
      // bytes about to be copied.
      if (m_position > length) m_buffer->resize(m_position);
      const auto* bytes = static_cast<const typename Array::value_type*>(buffer);
      m_buffer->insert(m_buffer->end(), bytes, bytes + size);
    } else {
      if (end > length) m_buffer->resize(end);
      std::memcpy(m_buffer->data() + m_position, buffer, size);
    }
    m_position = end;
    return size;
  }

  std::optional<std::uint64_t> Remaining() const override { return get_remaining(); }

  std::shared_ptr<Array> get_buffer() const { return m_buffer; }
  std::uint64_t get_position() const { return m_position; }
  // The byte at the position; valid until the array next grows.
  typename Array::value_type* get_current() { return m_buffer->data() + m_position; }
  std::uint64_t get_remaining() const {
    // Another holder of the array may have made it shorter than our position.
    const std::uint64_t size = m_buffer->size();
    return m_position < size ? size - m_position : 0;
  }

  // Absolute; the end of the array is a valid position.
  void seek(std::uint64_t offset) {
    if (offset > m_buffer->size()) detail::throw_mem_seek_error(m_buffer->size(), m_position, offset);
    m_position = offset;
  }

  // Relative; the sum is unsigned, so a move before the start fails as "beyond the end".
  void skip(std::int64_t move) {
    const std::uint64_t target = m_position + static_cast<std::uint64_t>(move);
    if (target > m_buffer->size())
      detail::throw_mem_skip_error(m_buffer->size(), m_position, static_cast<std::uint64_t>(move));
    m_position = target;
  }

 private:
  std::shared_ptr<Array> m_buffer;
  std::uint64_t m_position = 0;
};

// The stream's device as the memory device of the given array type; throws
// "Failed to cast binary stream device to memory RW device object." otherwise.
template <class Array = cnt::array_t<char>>
std::shared_ptr<mem_dev_tt<Array>> cast_to_mem_dev(const binary_stream_tt& stream) {
  auto device = std::dynamic_pointer_cast<mem_dev_tt<Array>>(stream.get_stream_device());
  if (!device) detail::throw_not_mem_dev();
  return device;
}

// A binary stream over a memory device of its own: a serialisation sink
// (default constructor) or a parser / overwriter of an existing array.
template <class Array = cnt::array_t<char>>
class mem_stream_tt : public binary_stream_tt {
 public:
  mem_stream_tt() : binary_stream_tt(std::make_shared<mem_dev_tt<Array>>()) {}
  explicit mem_stream_tt(std::shared_ptr<Array> buffer)
      : binary_stream_tt(std::make_shared<mem_dev_tt<Array>>(std::move(buffer))) {}

  std::shared_ptr<Array> get_buffer() const { return cast_to_mem_dev<Array>(*this)->get_buffer(); }
  std::uint64_t get_remaining() const { return cast_to_mem_dev<Array>(*this)->get_remaining(); }
};

}  // namespace io
