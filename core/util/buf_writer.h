// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/io/array.h"

namespace cnt {

// Where attached buffers go: one Send per call, returning the bytes taken.
class IBufSendChannel {
 public:
  virtual ~IBufSendChannel() = default;
  virtual std::uint64_t Send(const void* data, std::uint64_t length) = 0;
};

// Builds a flat little-endian buffer of typed values in the order written:
// 32/64-bit integers, bools (one byte), and blocks and texts as a u32 length
// followed by the bytes. The array grows in whole mebibytes, so it is usually
// longer than GetSize(). Attached buffers travel beside the flat buffer.
// One thread at a time.
class CBufWriter {
 public:
  using buffer_t = array_t<char>;
  static constexpr std::uint64_t kGrowthStep = 1048576;

  CBufWriter();
  // A zero-filled array of `size` bytes (room for BeginField / EndField).
  explicit CBufWriter(std::uint64_t size);

  void WriteInt32(std::int32_t value);
  void WriteUInt64(std::uint64_t value);
  void WriteInt64(std::int64_t value);
  void WriteBool(bool value);
  // A length of 4 GiB or more is refused: the prefix is 32 bits.
  void WriteBinary(std::uint64_t length, const void* data);
  void WriteString(std::string_view text);
  void WriteRaw(const void* data, std::uint64_t length);

  // A field the caller fills in place: BeginField returns where its bytes go
  // (4 bytes past the position, after the length slot) and EndField stores
  // the length and moves past the field. Neither grows the array; both fail
  // when the field would not fit in it.
  char* BeginField();
  void EndField(std::uint32_t length);

  // The bytes the other writer has written, as raw bytes.
  void Append(const CBufWriter& other);

  std::uint64_t GetSize() const { return m_position; }
  const std::shared_ptr<buffer_t>& GetBuffer() const { return m_buffer; }
  char* GetData() { return m_buffer->data(); }
  const char* GetData() const { return m_buffer->data(); }
  // Exactly the GetSize() bytes written, in a new array.
  std::shared_ptr<buffer_t> GetDataCopy() const;

  // Position 0 and an empty array.
  void Reset();
  // Drops the attached buffers and rewinds; the array keeps its length.
  void ClearAttached();

  void AttachBuffer(std::shared_ptr<buffer_t> buffer);
  const std::vector<std::shared_ptr<buffer_t>>& GetAttached() const { return m_attached; }
  // Each attached buffer as its u32 length, then its bytes.
  void WriteAttachedBuffers(IBufSendChannel& channel) const;

  // Moves the written bytes into `larger` when both arrays are non-empty and
  // it is longer than the current one; returns whether it did.
  bool SwitchToLargerBuffer(const std::shared_ptr<buffer_t>& larger);

  // Whole array copied (not only the written part); attached arrays shared.
  std::shared_ptr<CBufWriter> Clone() const;

 private:
  void Reserve(std::uint64_t count);

  std::shared_ptr<buffer_t> m_buffer;
  std::uint64_t m_position = 0;
  std::optional<std::uint64_t> m_pendingSlot;
  std::vector<std::shared_ptr<buffer_t>> m_attached;
};

}  // namespace cnt
