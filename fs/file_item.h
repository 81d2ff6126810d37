// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fslib {

// The write mode word of a file item's write request.
enum file_write_mode_t : std::uint32_t {
  WriteData = 0,    // write the bytes at the data pointer
  WriteZeroes = 1,  // write byte-count zeros; the data pointer is not read
  WriteNone = 2,    // write nothing
};

// The argument of file_item_t::Write, passed by value. The mode is a plain
// word because callers may hand any number; items refuse unknown ones.
struct file_write_request_t {
  std::uint64_t count = 0;
  const void* data = nullptr;
  std::uint32_t reserved = 0;  // not looked at
  std::uint32_t mode = WriteData;
};

// Throws exc::runtime_exc_t "Unsupported write mode '{0}'" with the mode
// number in decimal in place of "{0}".
[[noreturn]] void ThrowUnsupportedWriteMode(std::uint32_t mode);

// What GetOpenMode of a file item answers.
constexpr std::uint8_t kItemOpenedForWrite = 0;  // OpenFileItem4Write, CreateNewFileItem
constexpr std::uint8_t kItemOpenedForRead = 1;   // OpenFileItem4Read

// An open file with random access. One thread uses an item at a time.
class file_item_t {
 public:
  file_item_t() = default;
  file_item_t(const file_item_t&) = delete;
  file_item_t& operator=(const file_item_t&) = delete;
  // Releases the file.
  virtual ~file_item_t() = default;

  virtual std::uint8_t GetOpenMode() const = 0;
  virtual std::string GetPath() const = 0;
  // Writes at the position as the request says, advances the position by
  // what it wrote and returns that count (0 for WriteNone).
  virtual std::uint64_t Write(file_write_request_t request) = 0;
  // Reads at the position, advances it, returns the bytes read.
  virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
  // Position = offset from the start; returns it.
  virtual std::uint64_t Seek(std::uint64_t offset) = 0;
  virtual std::uint64_t GetPosition() = 0;
  // Extends or truncates the file.
  virtual void SetSize(std::uint64_t size) = 0;
  virtual std::uint64_t GetSize() = 0;
  // Forces written data to the medium.
  virtual void Flush() = 0;
  // Moves the position by `delta` from where it is and returns the new one.
  // The base seeks to the sum; a move before the start fails with
  // exc::runtime_exc_t "Cannot skip before the start of file [%1]. Position: [%2]. Delta: [%3].".
  virtual std::uint64_t Skip(std::int64_t delta);
};

using file_item_ptr_t = std::shared_ptr<file_item_t>;

}  // namespace fslib
