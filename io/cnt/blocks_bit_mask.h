// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace io {
class binary_stream_tt;
class IReadOnlyDev;
}  // namespace io

namespace cnt {

// a / b rounded up.
inline constexpr std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// One bit per block of a run of data: `data size` bytes cut into blocks of
// `block size`. Bit i (block i) is bit i % 8 of byte i / 8, bit 0 being the
// least significant. The last byte may hold bits beyond the bit count: they
// take the initial value and stay reachable by GetBit / SetBit, whose index
// checks are made against the bytes, but searches and counts ignore them.
// No lock: one thread changes a mask at a time.
//
// Serialised form (little-endian):
//   u64 data size, u32 block size, u64 bit count, div_ceil(bit count, 8) bytes.
class CBlocksBitMask {
 public:
  // Range states of GetRangeState.
  static constexpr std::uint32_t kRangeMixed = 0;
  static constexpr std::uint32_t kRangeClear = 1;
  static constexpr std::uint32_t kRangeSet = 2;
  // Bytes before the bits in the serialised form.
  static constexpr std::uint64_t kHeaderSize = 8 + 4 + 8;

  // A block size of 0 is refused.
  CBlocksBitMask(std::uint64_t dataSize, std::uint64_t blockSize, bool initialValue);
  CBlocksBitMask(const CBlocksBitMask&) = delete;
  CBlocksBitMask& operator=(const CBlocksBitMask&) = delete;

  std::shared_ptr<CBlocksBitMask> Clone() const;

  std::uint64_t GetDataSize() const { return m_dataSize; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t GetBitsCount() const { return m_bitCount; }
  std::uint64_t GetBytesCount() const { return m_bits.size(); }
  const std::vector<std::uint8_t>& GetBytes() const { return m_bits; }

  bool GetBit(std::uint64_t index) const;
  void SetBit(std::uint64_t index, bool value);
  // Bits first .. last - 1; bits set before an out-of-bound byte stay set.
  void SetRange(std::uint64_t first, std::uint64_t last, bool value);
  void SetBits(std::uint64_t start, std::uint64_t count, bool value);
  // The blocks the byte range touches: offset / block size up to
  // div_ceil(offset + length, block size).
  void SetByteRange(std::uint64_t offset, std::uint64_t length, bool value);

  // These four look only below the bit count; a start at or past it finds nothing.
  // The bit count when nothing is found.
  std::uint64_t FindFirst(std::uint64_t start, bool value) const;
  std::uint64_t SkipRun(std::uint64_t start, bool value) const;
  std::uint64_t FindNth(std::uint64_t n, bool value) const;
  std::uint64_t Count(bool value) const;
  // kRangeMixed, kRangeClear or kRangeSet over the blocks the byte range touches.
  std::uint32_t GetRangeState(std::uint64_t offset, std::uint64_t length) const;

  // Masks of the same bit count or the same block size; byte-wise AND.
  void Intersect(const CBlocksBitMask& other);
  // Keeps the block size; added bytes take the fill value.
  void Resize(std::uint64_t dataSize, bool fillValue);
  // A mask over the bytes [offset, offset + length) of the source's data.
  static std::shared_ptr<CBlocksBitMask> CutPart(const CBlocksBitMask& source, std::uint64_t offset,
                                                 std::uint64_t length);

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CBlocksBitMask> Unserialize(io::binary_stream_tt& stream);
  // The bits alone, for sizes the caller knows.
  static std::shared_ptr<CBlocksBitMask> UnserializeRaw(std::uint64_t dataSize, std::uint64_t blockSize,
                                                        io::IReadOnlyDev& device);

 private:
  struct no_bits_t {};
  // Sizes checked and computed; no bytes yet.
  CBlocksBitMask(std::uint64_t dataSize, std::uint64_t blockSize, no_bits_t);
  void CheckByteIndex(std::uint64_t byteIndex) const;
  // Bits [first, last), all within the bytes.
  void FillBits(std::uint64_t first, std::uint64_t last, bool value);

  std::uint64_t m_dataSize;
  std::uint64_t m_blockSize;
  std::uint64_t m_bitCount;
  std::vector<std::uint8_t> m_bits;
};

}  // namespace cnt
