// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/io_dev.h"

namespace test {

// Reads from fixed bytes and takes at most `write_limit` bytes per Write,
// recording every size asked of it.
class scripted_dev_t : public io::io_dev_t {
 public:
  // The defaults are empty input and unlimited writes, so a test sets up just the side it needs.
  explicit scripted_dev_t(std::string input = {}, std::uint64_t write_limit = UINT64_MAX)
      : m_input(std::move(input)), m_writeLimit(write_limit) {}

  // Gives at most what is left, then 0. The position can't pass the end of the input, which keeps
  // the subtraction from wrapping.
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    // Records the size requested, not the size delivered.
    read_sizes.push_back(size);
    const std::uint64_t count = std::min<std::uint64_t>(size, m_input.size() - m_position);
    std::memcpy(buffer, m_input.data() + m_position, count);
    m_position += count;
    return count;
  }

  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    write_sizes.push_back(size);
    // The limit holds for each call, not for the total: with 3, a write of 8 bytes stores and
    // returns 3.
    const std::uint64_t count = std::min(size, m_writeLimit);
    written.append(static_cast<const char*>(buffer), count);
    return count;
  }

  std::uint64_t position() const { return m_position; }

  std::string written;
  std::vector<std::uint64_t> read_sizes;
  std::vector<std::uint64_t> write_sizes;

 private:
  std::string m_input;
  std::uint64_t m_position = 0;
  std::uint64_t m_writeLimit;
};

// Building from numbers allows zero bytes, which would end a string literal early.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace test
