// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "io/file/file_io_dev.h"

namespace testsupport {

// A file device over bytes in memory: reads stop at the end, writes grow the bytes, seeking past
// the end is allowed (a later write fills the gap with zeros). With failWriteAfter set, writes
// stop taking bytes once that many bytes were written in all. Not synchronised.
class mem_file_dev_t : public io::file::file_io_dev_t {
 public:
  explicit mem_file_dev_t(std::string bytes = std::string()) : bytes(std::move(bytes)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
    const std::uint64_t count = std::min(size, left);
    if (count != 0) std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    std::uint64_t count = size;
    if (failWriteAfter != kNever) count = std::min(count, failWriteAfter > written ? failWriteAfter - written : 0);
    if (position + count > bytes.size()) bytes.resize(position + count, '\0');
    if (count != 0) std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    written += count;
    return count;
  }
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override {
    const std::int64_t base = method == kFromBegin     ? 0
                              : method == kFromCurrent ? static_cast<std::int64_t>(position)
                                                       : static_cast<std::int64_t>(bytes.size());
    if (base + distance < 0) throw std::runtime_error("seek before the start");
    position = static_cast<std::uint64_t>(base + distance);
    return position;
  }
  void Flush() override { ++flushes; }
  std::uint64_t GetSize() override { return bytes.size(); }
  void ChkCanGrow(std::uint64_t) override {}

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  std::string bytes;
  std::uint64_t position = 0;
  std::uint64_t written = 0;
  std::uint64_t failWriteAfter = kNever;
  int flushes = 0;
};

}  // namespace testsupport
