// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/filetime.h"

namespace io {

// Reads little-endian fields one after another from bytes held elsewhere.
// Every read checks what remains first; a failed read leaves the position.
class buffer_read_stream_t {
 public:
  buffer_read_stream_t(const void* data, std::uint64_t size)
      : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

  bool IsEof() const { return m_position >= m_size; }
  std::uint64_t GetPosition() const { return m_position; }
  std::uint8_t ReadByte();
  // Up to the next zero byte, which is skipped; the rest of the buffer when there is none.
  std::string ReadString();
  std::uint32_t ReadInt();
  std::uint64_t ReadFileSize();
  FILETIME ReadFileTime();

 private:
  void Take(void* target, std::uint64_t size, const char* what);

  const std::uint8_t* m_data;
  std::uint64_t m_position = 0;
  std::uint64_t m_size;
};

// A start point on the monotonic clock and the time since it.
class monotonic_stopwatch_t {
 public:
  void Start();
  std::uint64_t ElapsedSeconds() const;
  std::uint64_t ElapsedMilliseconds() const;
  std::uint64_t ElapsedMicroseconds() const;

  static std::uint64_t ToMilliseconds(std::int64_t seconds, std::int64_t nanoseconds);
  static std::uint64_t ToMicroseconds(std::int64_t seconds, std::int64_t nanoseconds);

 private:
  std::uint64_t m_startMs = 0;
  std::uint64_t m_startUs = 0;
};

}  // namespace io
