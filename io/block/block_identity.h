// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/io/binary_stream.h"

namespace io::block {

// Names a block of a file: its ordinal number, byte offset and data length.
class block_identity_t {
 public:
  // Block id 8, offset 8, length 4 bytes.
  static constexpr std::uint64_t kSerializedSize = 20;

  block_identity_t() = default;
  block_identity_t(std::uint64_t blockId, std::uint64_t offset, std::uint64_t length)
      : m_blockId(blockId), m_offset(offset), m_length(length) {}

  std::uint64_t GetBlockId() const { return m_blockId; }
  void SetBlockId(std::uint64_t blockId) { m_blockId = blockId; }
  std::uint64_t GetOffset() const { return m_offset; }
  void SetOffset(std::uint64_t offset) { m_offset = offset; }
  std::uint64_t GetLength() const { return m_length; }
  void SetLength(std::uint64_t length) { m_length = length; }

  std::string ToString() const;
  // A length that does not fit its 32-bit field is refused.
  void Serialize(binary_stream_tt& stream) const;
  void Deserialize(binary_stream_tt& stream);

  bool operator==(const block_identity_t&) const = default;

 private:
  std::uint64_t m_blockId = 0;
  std::uint64_t m_offset = 0;
  std::uint64_t m_length = 0;
};

// Offsets, block numbers and lengths for one block size (never 0).
class block_geometry_t {
 public:
  // Refuses a block size of 0: every computation divides by it.
  explicit block_geometry_t(std::uint64_t blockSize);

  std::uint64_t GetBlockSize() const { return m_blockSize; }
  // {block id, offset inside the block}.
  std::pair<std::uint64_t, std::uint64_t> OffsetToBlock(std::uint64_t offset) const {
    return {offset / m_blockSize, offset % m_blockSize};
  }
  std::uint64_t BlockToOffset(std::uint64_t blockId) const { return blockId * m_blockSize; }
  std::uint64_t GetBlocksCount(std::uint64_t dataSize) const {
    return dataSize / m_blockSize + (dataSize % m_blockSize != 0 ? 1 : 0);
  }
  bool IsAligned(std::uint64_t offset) const { return offset % m_blockSize == 0; }
  // Length of that block on a disk of that size; a block past the end is refused.
  std::uint64_t GetBlockLength(std::uint64_t blockId, std::uint64_t diskSize) const;
  // False (outputs untouched) when the block starts past the end of the disk.
  bool GetBlockRange(std::uint64_t blockId, std::uint64_t diskSize, std::uint64_t& offset, std::uint64_t& length) const;

 private:
  std::uint64_t m_blockSize;
};

}  // namespace io::block
