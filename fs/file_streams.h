// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace synch {
class i_completion_port;
}

namespace fslib {

// A sequential reader of one file. One thread uses a stream at a time; a
// stream whose operation failed stays open and may be closed.
class file_rstream_t {
 public:
  file_rstream_t() = default;
  file_rstream_t(const file_rstream_t&) = delete;
  file_rstream_t& operator=(const file_rstream_t&) = delete;
  // Releases the file.
  virtual ~file_rstream_t() = default;

  // The path the stream was opened with.
  virtual std::string GetPath() const = 0;
  // The current size of the file.
  virtual std::uint64_t GetSize() = 0;
  // Sets the read position (from the start of the file) and returns it. A
  // stream that cannot seek throws exc::runtime_exc_t
  // "<class name>::SeekTo is not implemented.".
  virtual std::uint64_t SeekTo(std::uint64_t offset) = 0;
  // Reads up to `size` bytes at the position and advances it; fewer only
  // at the end of the file, 0 there.
  virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
  // Releases the file; no operation may follow.
  virtual void Close() = 0;
};

// What Close of a write stream receives: the completion port that an area
// writer's Finalize is given. The back-ends of this library do not read it.
using finalize_arg_t = std::shared_ptr<synch::i_completion_port>;

// A sequential writer of one file. One thread uses a stream at a time.
class file_wstream_t {
 public:
  file_wstream_t() = default;
  file_wstream_t(const file_wstream_t&) = delete;
  file_wstream_t& operator=(const file_wstream_t&) = delete;
  // Releases the file.
  virtual ~file_wstream_t() = default;

  // Sets the write position (from the start of the file) and returns it.
  virtual std::uint64_t Seek(std::uint64_t offset) = 0;
  // Writes `size` bytes at the position, advances it, returns `size`.
  virtual std::uint64_t Write(const void* buffer, std::uint64_t size) = 0;
  // The next `size` bytes read as zeros afterwards; inside the file the
  // back-end may leave a hole. Advances the position, returns `size`.
  virtual std::uint64_t WriteZeroes(std::uint64_t size) = 0;
  // The path the stream was opened with.
  virtual std::string GetPath() const = 0;
  // Pushes buffered data to the medium.
  virtual void Flush() = 0;
  // Completes the file and releases it. A back-end that syncs pushes the
  // data to the medium here (the host back-end unless told not to), so a
  // caller does not Flush before it: that would sync the file twice.
  virtual void Close(const finalize_arg_t& finalizeArg) = 0;
};

using file_rstream_ptr_t = std::shared_ptr<file_rstream_t>;
using file_wstream_ptr_t = std::shared_ptr<file_wstream_t>;

}  // namespace fslib
