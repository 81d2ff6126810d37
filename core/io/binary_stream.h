// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/io/bounded_read.h"
#include "core/io/io_dev.h"
#include "core/util/checked_cast.h"
#include "core/util/text_conv.h"

namespace io {

// Values are moved as their in-memory image; every format is little-endian.
static_assert(std::endian::native == std::endian::little);

[[noreturn]] void throw_short_write(std::uint64_t written, std::uint64_t expected);

// One Write / Read of exactly `size` bytes; any other count throws the
// stream's "less bytes" message. For code that holds a bare device.
void write_exact(IWriteOnlyDev& device, const void* buffer, std::uint64_t size);
void read_exact(IReadOnlyDev& device, void* buffer, std::uint64_t size);

// Integers, bool, float, double and enums: moved as their in-memory image,
// which is little-endian on every platform we build for. long double has
// padding bytes and no fixed width across compilers, so it has no stream form.
template <class T>
concept fixed_width_value = (std::is_arithmetic_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, long double>;

// The value operations every binary format is written and read with. No
// framing, padding or tags: a record's bytes are exactly its fields.
template <class Redirector>
class basic_binary_stream_tt : public Redirector {
 public:
  using Redirector::Redirector;

  void WriteExact(const void* buffer, std::uint64_t size) {
    const std::uint64_t written = this->Write(buffer, size);
    if (written != size) throw_short_write(written, size);
  }

  void ReadExact(void* buffer, std::uint64_t size) {
    const std::uint64_t received = this->Read(buffer, size);
    if (received != size) throw_short_read(received, size);
  }

  template <fixed_width_value T>
  void WriteValue(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      const std::uint8_t byte = value ? 1 : 0;
      WriteExact(&byte, 1);
    } else {
      WriteExact(&value, sizeof(T));
    }
  }

  template <fixed_width_value T>
  void ReadValue(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      // Any byte other than 0 reads as true; a bool must never hold another bit pattern.
      std::uint8_t byte = 0;
      ReadExact(&byte, 1);
      value = byte != 0;
    } else {
      ReadExact(&value, sizeof(T));
    }
  }

  template <fixed_width_value T>
  T ReadValue() {
    T value{};
    ReadValue(value);
    return value;
  }

  // u32 byte count, then the bytes. A text of 4 GiB or more is refused before anything is written.
  void WriteString(std::string_view text) { WriteCounted(text.data(), text.size()); }
  void WriteString(const std::string& text) { WriteCounted(text.data(), text.size()); }
  void WriteString(const char* text) { WriteString(std::string_view(text)); }
  // Wide text goes as its UTF-8 form; the count is that of the UTF-8 bytes.
  void WriteString(const std::wstring& text) { WriteString(util::wstr_to_utf8(text)); }

  // The text is empty after a failure.
  void ReadString(std::string& text) { ReadCounted(text); }
  void ReadString(std::wstring& text) {
    text.clear();
    std::string utf8;
    ReadCounted(utf8);
    text = util::utf8_to_wstr(utf8);
  }

  template <byte_container Bytes>
  void WriteBlob(const Bytes& blob) {
    WriteCounted(blob.data(), blob.size());
  }

  // The blob is empty after a failure.
  template <byte_container Bytes>
  void ReadBlob(Bytes& blob) {
    ReadCounted(blob);
  }

 private:
  void WriteCounted(const void* data, std::uint64_t size) {
    const auto count = util::checked_cast<std::uint32_t>(size);
    WriteValue(count);
    if (count != 0) WriteExact(data, count);
  }

  template <class Bytes>
  void ReadCounted(Bytes& target) {
    target.clear();
    std::uint32_t count = 0;
    ReadValue(count);
    read_bounded(*this, count, target, &throw_short_string_read);
  }
};

// A binary stream over a shared device. Besides the redirector's forwarding
// reference it keeps its own pointer to the device, through which derived
// streams recover the concrete device (memory, buffered, ...).
class binary_stream_tt : public basic_binary_stream_tt<io_dev_redirector_t> {
 public:
  explicit binary_stream_tt(const std::shared_ptr<io_dev_t>& device)
      : basic_binary_stream_tt<io_dev_redirector_t>(device), m_device(device) {}

  const std::shared_ptr<io_dev_t>& get_stream_device() const { return m_device; }

 private:
  std::shared_ptr<io_dev_t> m_device;
};

}  // namespace io
