// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/array.h"

namespace io {
class binary_stream_tt;
class io_dev_t;
class IDigestCalc;
}  // namespace io
namespace cnt {
class CBlocksBitMask;
}

namespace digest {

class digests_array_t;
class ISparseDigestsSet;

// The content of a file or disk image block by block: its size, the block
// size and one digest per block (block i covers [i × block size,
// (i + 1) × block size), the last one possibly shorter). Built whole;
// changed in place only by ResizeSignature and FillSignatureWithSparseArea,
// which keep the block size. No lock of its own.
class file_signature_t {
 public:
  // A block size of 0 is refused (every block computation divides by it).
  file_signature_t(std::uint64_t fileSize, std::uint64_t blockSize, std::shared_ptr<digests_array_t> digests);

  std::uint64_t GetFileSize() const { return m_fileSize; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::shared_ptr<digests_array_t> GetDigests() const { return m_digests; }
  // ceil(file size / block size).
  std::uint64_t GetBlocksCount() const;
  // Of the plain serialised form.
  std::uint64_t GetSerializedSize() const;

  void SetDigests(std::uint64_t fileSize, std::shared_ptr<digests_array_t> digests);

 private:
  std::uint64_t m_fileSize;
  std::uint64_t m_blockSize;
  std::shared_ptr<digests_array_t> m_digests;
};

using file_signature_ptr_t = std::shared_ptr<file_signature_t>;

// The 40-byte header of the persistent blob (little-endian, packed):
//   0 u32 magic 0x10203040    4 u64 file size     12 u64 block size
//  20 u64 digests data size (8 + count × digest size)
//  28 u64 compressed size, all ones when the body is not compressed
//  36 u32 reserved, 0
// The body follows: the digests array's serialised form or its zlib stream.
struct signature_blob_header_t {
  static constexpr std::uint32_t kMagic = 0x10203040;
  static constexpr std::uint64_t kSize = 40;
  static constexpr std::uint64_t kNotCompressed = ~std::uint64_t{0};
  // 2^32 - 1 + 8: the largest digests data a header may announce.
  static constexpr std::uint64_t kMaxDigestsDataSize = 0x100000007;

  std::uint32_t magic = kMagic;
  std::uint64_t fileSize = 0;
  std::uint64_t blockSize = 0x100000;
  std::uint64_t digestsDataSize = 0;
  std::uint64_t compressedSize = kNotCompressed;
  std::uint32_t reserved = 0;

  bool IsCompressed() const { return compressedSize != kNotCompressed; }
  void Encode(std::uint8_t (&bytes)[kSize]) const;
  static signature_blob_header_t Decode(const std::uint8_t (&bytes)[kSize]);
};

// A mask with a bit per block of the second signature, set where the digests differ.
std::shared_ptr<cnt::CBlocksBitMask> CompareSignatures(const file_signature_t& first, const file_signature_t& second);
// Fails at the first difference of sizes or digests.
void CheckSignaturesEqual(const file_signature_t& first, const file_signature_t& second);
// Blocks that lie wholly beyond the old file size get all-zero block
// digests (the last of its length within the new size); an old partial last
// block keeps its digest. The signature is unchanged when this fails.
void ResizeSignature(file_signature_t& signature, std::uint64_t newFileSize, ISparseDigestsSet& sparseDigests);
// The all-zero digests of the pieces of [offset, offset + length), cut at
// block size from offset, into elements floor(offset / block size) onwards.
void FillSparseDigests(digests_array_t& digests, std::uint64_t offset, std::uint64_t length, std::uint64_t blockSize,
                       ISparseDigestsSet& sparseDigests);
// The base's digests with those of the upper in the region [start, end).
file_signature_ptr_t MergeSignatures(const file_signature_t& base, const file_signature_t& upper,
                                     std::uint64_t regionStart, std::uint64_t regionEnd);
// The all-zero block digests over the region [start, end). The signature's
// block size sizes a zero block: one above the largest block size the
// caller's storage allows is refused.
void FillSignatureWithSparseArea(file_signature_t& signature, std::uint64_t regionStart, std::uint64_t regionEnd,
                                 const std::shared_ptr<io::IDigestCalc>& calculator, std::uint64_t maxBlockSize);
// Appends the indices of the target's blocks that differ from the source's
// or that the target lacks. Fails only for different block sizes and a
// target larger than the source.
void VerifySignatures(const file_signature_t& target, const file_signature_t& source,
                      std::vector<std::uint64_t>& corruptBlocks);

// Plain form (little-endian): u64 file size, u32 block size, then the
// digests array's serialised form.
void SerializeSignature(const file_signature_t& signature, io::binary_stream_tt& stream);
void SerializeSignature(const file_signature_t& signature, const std::shared_ptr<io::io_dev_t>& device);
std::shared_ptr<cnt::array_t<char>> SerializeSignature(const file_signature_t& signature);
file_signature_ptr_t DeserializeSignature(io::binary_stream_tt& stream);
file_signature_ptr_t DeserializeSignature(const std::shared_ptr<io::io_dev_t>& device);
file_signature_ptr_t DeserializeSignature(const std::shared_ptr<cnt::array_t<char>>& bytes);

// The persistent blob, its body zlib-compressed at level 9 when asked.
std::shared_ptr<cnt::array_t<char>> SerializeSignatureToBlob(const file_signature_t& signature, bool compress);
void WriteSignatureBlob(const file_signature_t& signature, const std::shared_ptr<io::io_dev_t>& device, bool compress);
file_signature_ptr_t DeserializeSignatureFromBlob(const std::shared_ptr<cnt::array_t<char>>& blob);

}  // namespace digest
