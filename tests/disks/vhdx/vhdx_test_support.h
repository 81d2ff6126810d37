// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fakes and helpers of the VHDX tests: a file object in memory that counts
// its calls, fails every write or the n-th, and can hold back asynchronous
// completions; a recording parent task; the checksums and fields of the
// image layout written down apart from the code under test.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_partition.h"
#include "io/disk/async_io_task.h"
#include "io/filesys/filesys_object.h"
#include "core/io/io_async_task.h"

namespace vhdx_test {

class mem_file_t : public filesys::filesys_object_t {
 public:
  explicit mem_file_t(std::vector<std::uint8_t> initial = {}) : bytes(std::move(initial)) {}

  std::uint64_t GetSize() override {
    std::lock_guard<std::mutex> guard(lock);
    return bytes.size();
  }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    ++reads;
    if (offset >= bytes.size()) return 0;
    auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(length, bytes.size() - offset));
    if (shortReads) count = std::max(0, count - 1);
    readBytes += static_cast<std::uint64_t>(count);
    std::memcpy(buffer, bytes.data() + offset, count);
    return count;
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(lock);
    writeSizes.push_back(length);
    if (failWrites || writeSizes.size() == failWrite) throw exc::runtime_exc_t("injected write failure");
    if (offset + length > bytes.size()) bytes.resize(offset + length, 0);
    std::memcpy(bytes.data() + offset, buffer, length);
    return length;
  }
  void Flush() override { ++flushes; }
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override {
    const std::int32_t got = ReadAt(offset, buffer, length);
    if (holdCompletions) {
      std::lock_guard<std::mutex> guard(lock);
      held.push_back([task, got] { task->OnComplete(static_cast<std::uint64_t>(got)); });
      return;
    }
    task->OnComplete(static_cast<std::uint64_t>(got));
  }
  // The completions held back, in the order of the reads; the fake no longer holds them.
  std::vector<std::function<void()>> TakeHeld() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(held);
  }

  std::mutex lock;
  std::vector<std::uint8_t> bytes;
  int reads = 0;
  std::uint64_t readBytes = 0;
  int flushes = 0;
  std::vector<std::int32_t> writeSizes;
  bool shortReads = false;
  bool failWrites = false;
  // The write of this number, counted from the first, fails alone; 0 for none.
  std::size_t failWrite = 0;
  bool holdCompletions = false;
  std::vector<std::function<void()>> held;
};

// What the caller of a disk read hears.
class vhdx_parent_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override {
    std::lock_guard<std::mutex> guard(lock);
    ++completed;
  }
  void OnFailed(const std::exception& error) override {
    std::lock_guard<std::mutex> guard(lock);
    ++failed;
    lastError = error.what();
  }
  int Completed() {
    std::lock_guard<std::mutex> guard(lock);
    return completed;
  }
  int Failed() {
    std::lock_guard<std::mutex> guard(lock);
    return failed;
  }
  std::string LastError() {
    std::lock_guard<std::mutex> guard(lock);
    return lastError;
  }

 private:
  std::mutex lock;
  int completed = 0;
  int failed = 0;
  std::string lastError;
};

// Little-endian fields, written out here rather than through the code under test.
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
inline std::uint64_t get64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
inline void put_ascii(std::vector<std::uint8_t>& b, std::size_t at, const char* text) {
  std::memcpy(b.data() + at, text, std::strlen(text));
}

// Bitwise CRC-32C, independent of the table the code uses.
inline std::uint32_t crc32c_bitwise(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Sets the checksum field at `field` of the structure [at, at + size).
inline void seal(std::vector<std::uint8_t>& b, std::size_t at, std::size_t size, std::size_t field) {
  put32(b, at + field, 0);
  put32(b, at + field, crc32c_bitwise(b.data() + at, size));
}

inline std::shared_ptr<mem_file_t> make_file(std::size_t size) {
  return std::make_shared<mem_file_t>(std::vector<std::uint8_t>(size, 0));
}

// The text a call fails with, or "no failure".
template <class F>
std::string error_of(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

}  // namespace vhdx_test
