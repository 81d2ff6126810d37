// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/io/array.h"

namespace cnt {

// Makes the arrays that attached buffers are received into (pooled memory, say).
class IBufAllocator {
 public:
  virtual ~IBufAllocator() = default;
  virtual std::shared_ptr<array_t<char>> Allocate(std::uint64_t length) = 0;
};

// Where attached buffers come from: one Receive per call, returning the
// bytes moved. `waitLimit` is passed through for the channel to interpret
// (180 for a length field, 1800 for data).
class IBufRecvChannel {
 public:
  virtual ~IBufRecvChannel() = default;
  virtual std::uint64_t Receive(void* destination, std::uint64_t length, std::uint32_t waitLimit) = 0;
};

}  // namespace cnt

// Takes apart a buffer that cnt::CBufWriter built, in the order written.
// The bytes are untrusted: every read is checked against the end of the
// buffer, every block or text length against the maximum of the option
// BufReaderMaxDataSize (taken once, when the reader is built), before
// anything is copied or allocated. A failed fixed-size read leaves the
// position unchanged; a failed block or text read has moved past its length.
// Pointers handed out (ReadBinaryPtr, GetStructPtr) stay valid while the
// buffer lives. One thread at a time.
class CBufReader {
 public:
  using buffer_t = cnt::array_t<char>;
  static constexpr std::uint32_t kLengthWaitLimit = 180;
  static constexpr std::uint32_t kDataWaitLimit = 1800;

  CBufReader();
  explicit CBufReader(std::shared_ptr<buffer_t> buffer);
  explicit CBufReader(std::shared_ptr<cnt::IBufAllocator> allocator);

  void SetBuffer(std::shared_ptr<buffer_t> buffer);

  std::int32_t ReadInt32();
  std::uint32_t ReadUInt32();
  std::int64_t ReadInt64();
  bool ReadBool();

  // Copies a block into caller memory of `capacity` bytes and returns its
  // length; a block longer than the capacity is refused.
  std::uint32_t ReadBinary(void* destination, std::uint64_t capacity);
  void ReadBinary(std::vector<char>& block);
  // The block's bytes inside the buffer, without copying.
  std::span<const char> ReadBinaryPtr();
  // The text ends at its first zero byte; the position moves past all its bytes.
  std::string ReadMbString();

  // The next `size` bytes inside the buffer, for a fixed layout read in place.
  const char* GetStructPtr(std::uint64_t size);

  std::shared_ptr<buffer_t> ReadBufferPtr();
  std::size_t GetAttachedCount() const { return m_attached.size(); }
  std::shared_ptr<buffer_t> AllocateBuffer(std::uint64_t length);
  // `count` buffers, each a u32 length then its bytes, appended to the attached list.
  void ReadAttachedBuffers(cnt::IBufRecvChannel& channel, std::uint32_t count);

  std::uint64_t GetPosition() const { return m_position; }
  std::uint32_t GetMaxDataSize() const { return m_maxDataSize; }

 private:
  // Checks that `size` bytes remain and returns them, moving past them.
  const char* Take(std::uint64_t size);
  // Reads the length of a block or text and checks its bytes remain.
  std::span<const char> TakeCounted(const char* invalidLengthFormat);

  std::uint32_t m_maxDataSize;
  std::shared_ptr<buffer_t> m_buffer;
  std::uint64_t m_position = 0;
  std::vector<std::shared_ptr<buffer_t>> m_attached;
  std::size_t m_nextAttached = 0;
  std::shared_ptr<cnt::IBufAllocator> m_allocator;
};
