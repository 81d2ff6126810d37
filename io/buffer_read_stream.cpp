// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/buffer_read_stream.h"

#include <cstring>
#include <ctime>

#include "core/exc/exceptions.h"

namespace io {

// Decodes fixed-size fields and zero-terminated strings from a byte buffer, and measures elapsed
// time on the monotonic clock. The fixed-size reads go through Take, which checks the end and the
// remaining size before it copies and moves the position, so a throw leaves the position as it
// was. Strings are scanned directly, because their length is not known beforehand. The stopwatch
// is independent of the stream: Start stores one instant in two units, and the Elapsed methods
// subtract it from a fresh reading, so Start must come first.
void buffer_read_stream_t::Take(void* target, std::uint64_t size, const char* what) {
  if (IsEof())
    throw exc::runtime_exc_t(
        std::string("Failed to read ") + what + " from buffer : end of buffer read stream, buffer size '%1'.", m_size);
  // Compared by subtraction because m_position + size could wrap; the IsEof check above keeps the
  // difference from going below zero.
  if (m_size - m_position < size)
    throw exc::runtime_exc_t(std::string("Failed to read ") + what +
                                 " from buffer : end of buffer read stream, buffer size '%1', stream pointer '%2'.",
                             m_size, m_position);
  std::memcpy(target, m_data + m_position, size);
  m_position += size;
}

std::uint8_t buffer_read_stream_t::ReadByte() {
  std::uint8_t value = 0;
  Take(&value, 1, "byte");
  return value;
}

std::string buffer_read_stream_t::ReadString() {
  if (IsEof())
    throw exc::runtime_exc_t("Failed to read int from buffer : end of buffer read stream, buffer size '%1'.", m_size);
  const auto* start = m_data + m_position;
  const std::uint64_t left = m_size - m_position;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, left));
  const std::uint64_t length = zero ? static_cast<std::uint64_t>(zero - start) : left;
  std::string text(reinterpret_cast<const char*>(start), length);
  // The bytes 'a', 'b', 0 give "ab" and move the position by 3; without the zero it moves by 2, to
  // the end.
  m_position += zero ? length + 1 : length;
  return text;
}

std::uint32_t buffer_read_stream_t::ReadInt() {
  std::uint32_t value = 0;
  Take(&value, sizeof(value), "int");
  return value;
}

std::uint64_t buffer_read_stream_t::ReadFileSize() {
  std::uint64_t value = 0;
  Take(&value, sizeof(value), "fsize");
  return value;
}

FILETIME buffer_read_stream_t::ReadFileTime() {
  FILETIME value{};
  static_assert(sizeof(value) == 8);
  Take(&value, sizeof(value), "filetime");
  return value;
}

namespace {

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

std::uint64_t monotonic_stopwatch_t::ToMilliseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  // Part units are cut off, not rounded: 2 s and 1999999 ns give 2001 ms.
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

std::uint64_t monotonic_stopwatch_t::ToMicroseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<std::uint64_t>(seconds) * 1000000 + static_cast<std::uint64_t>(nanoseconds) / 1000;
}

void monotonic_stopwatch_t::Start() {
  const timespec now = MonotonicNow();
  m_startMs = ToMilliseconds(now.tv_sec, now.tv_nsec);
  m_startUs = ToMicroseconds(now.tv_sec, now.tv_nsec);
}

std::uint64_t monotonic_stopwatch_t::ElapsedSeconds() const { return ElapsedMilliseconds() / 1000; }

std::uint64_t monotonic_stopwatch_t::ElapsedMilliseconds() const {
  const timespec now = MonotonicNow();
  // Both readings were cut to whole milliseconds first, so 0.9 ms to 1.0 ms counts as 1.
  return ToMilliseconds(now.tv_sec, now.tv_nsec) - m_startMs;
}

std::uint64_t monotonic_stopwatch_t::ElapsedMicroseconds() const {
  const timespec now = MonotonicNow();
  return ToMicroseconds(now.tv_sec, now.tv_nsec) - m_startUs;
}

}  // namespace io
