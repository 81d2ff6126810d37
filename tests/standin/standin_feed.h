// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The replies a stand-in hands out in place of the ones it makes up: a test
// or a fuzz target gives a run of bytes, and from then on every call that
// fills a record takes the next reply of the run, whatever the folders hold.
// After the last reply the first comes again: a library that says the same
// for ever. An empty run ends the feed.
//
// A reply: its length (16 bits, little-endian), then that many bytes: the
// status the call returns (32 bits, little-endian), then the call's outputs
// in the order of its parameters. An output is a field: a 16-bit length and
// that many bytes, cut to the room the caller gave and zero-filled after
// them. Whatever a reply lacks reads as zero. Not locked: the stand-in's own
// lock guards it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace standin {

class feed_reply_t {
 public:
  feed_reply_t() = default;
  feed_reply_t(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

  std::int32_t Status() { return static_cast<std::int32_t>(Number(4)); }
  // A field into `room` bytes at `out`; returns how many bytes the field held (before the cut).
  std::size_t Field(void* out, std::size_t room) {
    const std::size_t length = Number(2);
    const std::size_t given = std::min(length, m_size - m_at);
    const std::size_t copied = std::min(given, room);
    auto* to = static_cast<std::uint8_t*>(out);
    if (copied != 0) std::memcpy(to, m_bytes + m_at, copied);
    if (room > copied) std::memset(to + copied, 0, room - copied);
    m_at += given;
    return given;
  }
  // A field read as a little-endian number of up to 8 bytes.
  std::uint64_t Value() {
    std::uint8_t bytes[8];
    Field(bytes, sizeof(bytes));
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  }

 private:
  std::uint64_t Number(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint64_t byte = m_at < m_size ? m_bytes[m_at++] : 0;
      value |= byte << (8 * i);
    }
    return value;
  }

  const std::uint8_t* m_bytes = nullptr;
  std::size_t m_size = 0;
  std::size_t m_at = 0;
};

class feed_t {
 public:
  void Set(const std::uint8_t* bytes, std::size_t size) {
    m_bytes.assign(bytes, bytes + size);
    m_at = 0;
  }
  bool On() const { return !m_bytes.empty(); }

  // The next reply; valid until the feed is set again.
  feed_reply_t Next() {
    if (m_at >= m_bytes.size()) m_at = 0;
    std::size_t length = m_bytes[m_at];
    if (m_at + 1 < m_bytes.size()) length |= std::size_t{m_bytes[m_at + 1]} << 8;
    const std::size_t start = std::min(m_at + 2, m_bytes.size());
    length = std::min(length, m_bytes.size() - start);
    m_at = start + length;
    return feed_reply_t(m_bytes.data() + start, length);
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_at = 0;
};

}  // namespace standin
