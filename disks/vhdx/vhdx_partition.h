// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

// The byte ranges of a VHDX image and the asynchronous read that gathers
// parts of one disk read across them. Every offset counts from the start of
// the partition it is given to.
namespace disklib::vhdx::base {

// Collects the parts of one asynchronous disk read and tells its caller once.
// A part is named by the file offset its data is read from.
class IVhdxDiskAsyncIoTask {
 public:
  virtual ~IVhdxDiskAsyncIoTask() = default;
  // The part's bytes are in the buffer.
  virtual void OnPartCompleted(std::uint64_t offset, std::uint64_t length) = 0;
  virtual void OnFailed(const std::exception& error) = 0;
  virtual std::uint64_t GetOffset() = 0;
  virtual std::uint64_t GetLength() = 0;
  virtual void* GetBuffer() = 0;
  // Before the part's I/O starts, so its completion never comes first.
  virtual void AddPart(std::uint64_t offset, std::uint64_t length) = 0;
  virtual void OnAllPartsSubmitted() = 0;
};

class IVhdxPartition {
 public:
  // Fills the whole buffer or throws.
  virtual void Read(std::uint64_t offset, void* buffer, std::uint32_t size) = 0;
  // Writes the whole buffer or throws; the count written.
  virtual std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) = 0;
  // The bytes are in the buffer when the task hears of every part; bytes
  // known at once may be filled before the call returns.
  virtual void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                         const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) = 0;
  virtual void Flush() = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual ~IVhdxPartition() = default;
};

// A partition that occupies a movable range of the image file.
class IVhdxRelocatablePartition : public IVhdxPartition {
 public:
  virtual void Relocate(std::uint64_t newOffset) = 0;
  // Whether the file range [offset, offset + length) shares a byte with the partition's.
  virtual bool IsOverlapped(std::uint64_t offset, std::uint64_t length) = 0;
};

using partition_ptr_t = std::shared_ptr<IVhdxPartition>;

}  // namespace disklib::vhdx::base
