// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The unit of the multi-channel transfer: a fixed-size buffer holding a
// 24-byte header and the payload, written to a data connection as one image.
namespace alglib::transmission::net {

inline constexpr std::uint64_t kTrafficBlockIdNone = ~0ULL;
inline constexpr std::uint64_t kTrafficHeaderSize = 24;
// The buffers both managers preallocate.
inline constexpr std::uint64_t kTrafficBufferSize = 0x100000;
inline constexpr std::uint32_t kTrafficMaxCheckedLength = 0x800000;

// Little-endian on the wire, no padding:
//   0 u64 BlockId    (all ones: end of stream / block not available)
//   8 u32 DataSize   payload bytes that follow
//  12 u32 BlockSize  payload capacity of the sender's blocks
//  16 u32 DataCrc    zlib CRC-32 of the payload
//  20 u32 HeaderCrc  zlib CRC-32 of these 24 bytes with this field 0
struct STrafficBlockHeader {
  std::uint64_t BlockId = kTrafficBlockIdNone;
  std::uint32_t DataSize = 0;
  std::uint32_t BlockSize = 0;
  std::uint32_t DataCrc = 0;
  std::uint32_t HeaderCrc = 0;

  void MakeEndMarker();
  bool IsEndMarker() const { return BlockId == kTrafficBlockIdNone; }
  std::uint32_t ComputeHeaderCrc() const;
  bool IsHeaderCrcBad() const { return ComputeHeaderCrc() != HeaderCrc; }
  void SealHeader() { HeaderCrc = ComputeHeaderCrc(); }
  // True (with a warning) when a length is beyond 8 MiB.
  bool CheckLengths() const;
  // New id; data size and both CRCs 0; block size kept.
  void Reset(std::uint64_t blockId);

  // The 24 wire bytes and back.
  void ToBytes(std::uint8_t* bytes) const;
  static STrafficBlockHeader FromBytes(const std::uint8_t* bytes);
};
// The header is kept in the block buffer in wire form.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(STrafficBlockHeader) == kTrafficHeaderSize);
static_assert(offsetof(STrafficBlockHeader, DataSize) == 8);
static_assert(offsetof(STrafficBlockHeader, BlockSize) == 12);
static_assert(offsetof(STrafficBlockHeader, DataCrc) == 16);
static_assert(offsetof(STrafficBlockHeader, HeaderCrc) == 20);

// One block image in memory. Owned by one thread at a time (heap, queue,
// upload thread, history): no lock.
class CTrafficBlock {
 public:
  // bufferSize must exceed the header; the buffer is zero-filled.
  explicit CTrafficBlock(std::uint64_t bufferSize);
  CTrafficBlock(const CTrafficBlock& other);
  CTrafficBlock& operator=(const CTrafficBlock&) = delete;

  std::shared_ptr<CTrafficBlock> Clone() const;
  // Header and payload of a block of the same capacity, without reallocating.
  void CopyFrom(const CTrafficBlock& other);
  void Reset(std::uint64_t blockId);

  std::uint64_t GetBlockId() const { return Header().BlockId; }
  std::uint32_t GetDataSize() const { return Header().DataSize; }
  std::uint32_t GetBlockSize() const { return Header().BlockSize; }
  std::uint32_t GetDataCrc() const { return Header().DataCrc; }
  std::uint64_t GetWireSize() const { return Header().DataSize + kTrafficHeaderSize; }
  std::uint64_t GetOffset() const { return static_cast<std::uint64_t>(Header().BlockSize) * Header().BlockId; }
  std::uint64_t GetCapacity() const { return m_capacity; }
  const STrafficBlockHeader& GetHeader() const { return Header(); }

  std::uint64_t Append(const void* bytes, std::uint64_t count);
  bool IsFull() const { return Header().DataSize >= m_capacity; }
  std::uint64_t Read(void* destination, std::uint64_t count);
  bool IsAllRead() const { return m_readPosition >= Header().DataSize; }

  // Computes both CRCs; returns the image start, its size in `size`.
  const std::uint8_t* Seal(std::uint64_t& size);
  const std::uint8_t* Seal(std::uint64_t& size, std::uint32_t& dataCrc);

  void SetHeader(const STrafficBlockHeader& header);
  // Refuses a data size above the capacity and leaves the block unchanged.
  std::uint8_t* AcceptHeader(const STrafficBlockHeader& header);
  bool VerifyData() const;
  void DumpData(const std::string& path) const;

  const std::uint8_t* GetPayload() const { return m_buffer.data() + kTrafficHeaderSize; }
  std::uint8_t* GetPayload() { return m_buffer.data() + kTrafficHeaderSize; }

 private:
  STrafficBlockHeader& Header() { return *reinterpret_cast<STrafficBlockHeader*>(m_buffer.data()); }
  const STrafficBlockHeader& Header() const { return *reinterpret_cast<const STrafficBlockHeader*>(m_buffer.data()); }
  std::uint32_t ComputeDataCrc() const;

  std::uint64_t m_readPosition = 0;
  std::uint64_t m_capacity;
  std::vector<std::uint8_t> m_buffer;
};

using traffic_block_ptr_t = std::shared_ptr<CTrafficBlock>;

}  // namespace alglib::transmission::net
