// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "io/block/fib_block.h"

namespace io {
class binary_stream_tt;
}

namespace stglib::tstg {

class CAccessor4FibBlockDescriptor;
class CAccessor4PatchBlockDescriptor;
class CFibBlockInfo;
CFibBlockInfo DeserializeFibBlockSummary(io::binary_stream_tt& stream);

// One block of a file in backup, unpacked: where its data lies (the
// location type and the values of that type), its size, digest and key set.
// Filled from a FIB, patch or increment block descriptor, or by hand. One
// thread at a time; its digest record comes from the process-wide pool.
class CFibBlockInfo {
 public:
  static constexpr std::uint8_t kSummaryVersion = 2;
  static constexpr std::uint8_t kSummaryHasDigest = 1;
  static constexpr std::uint8_t kSummaryHasKeySet = 2;
  static constexpr std::uint32_t kReservedBlobId = 0xFFFF;
  static constexpr std::uint32_t kReservedBlobOffset = 0x7FFFFE00;

  // Sparse, storage block id 0.
  CFibBlockInfo() = default;
  explicit CFibBlockInfo(const CAccessor4FibBlockDescriptor& descriptor);

  void AssignFromFibDescriptor(const CAccessor4FibBlockDescriptor& descriptor);
  // Patch and increment records; a reserved place in a blob (type 5) leaves
  // the blob fields as they were.
  void AssignFromPatchDescriptor(const CAccessor4PatchBlockDescriptor& descriptor);

  // Each setter but SetStored makes the storage block id -1.
  void SetSparse();
  void SetArchived(std::uint32_t archiveRef);
  void SetStored(std::uint64_t storageBlockId);
  void SetBlockInBlob(std::uint32_t packedValue, std::uint32_t blobId, std::uint32_t blobOffset);
  void SetBlockInBlobReserved(std::uint32_t packedValue);

  std::uint8_t GetLocation() const { return m_location; }
  bool IsStored() const { return m_location == 0; }
  bool IsSparse() const { return m_location == 1; }
  bool IsReserved() const { return m_location == 2; }
  bool IsArchived() const { return m_location == 3; }
  bool IsBlockInBlob() const { return m_location == 4; }
  bool IsBlockInBlobReserved() const { return m_location == 5; }
  bool IsArchivedOrReserved() const { return IsArchived() || IsReserved(); }

  std::uint64_t GetStorageBlockId() const { return m_storageBlockId; }
  std::uint32_t GetArchiveRef() const { return m_archiveRef; }
  std::uint8_t GetArchiveByte() const { return m_archiveByte; }
  std::uint16_t GetArchiveWord() const { return m_archiveWord; }
  std::uint32_t GetBlobId() const { return m_blobId; }
  std::uint32_t GetPackedValue() const { return m_packedValue; }
  std::uint32_t GetBlobOffset() const { return m_blobOffset; }

  io::block::data_block_metrics_t& GetMetrics() { return m_metrics; }
  const io::block::data_block_metrics_t& GetMetrics() const { return m_metrics; }

 private:
  friend CFibBlockInfo DeserializeFibBlockSummary(io::binary_stream_tt& stream);

  void AssignLocation(std::uint8_t location, std::uint64_t locationData, bool unpackReservedBlob);

  std::uint64_t m_storageBlockId = 0;
  io::block::data_block_metrics_t m_metrics;
  std::uint32_t m_archiveRef = 0;
  std::uint8_t m_archiveByte = 0;
  std::uint16_t m_archiveWord = 0;
  std::uint32_t m_blobId = 0;
  std::uint32_t m_packedValue = 0;
  std::uint32_t m_blobOffset = 0;
  std::uint8_t m_location = 1;
};

// The block summary, version 2, as it crosses the remote-object protocol:
//   u8 version 2, u8 location type,
//   location 0: u64 storage block id; location 3: u32 archive reference,
//     u8 archive byte, u16 archive word; other locations: nothing,
//   u32 block size, u8 flags (1 digest follows, 2 key-set id follows),
//   [u32 digest length, digest bytes], [u32 16, 16 key-set id bytes].
// Blob locations do not travel.
void SerializeFibBlockSummary(const CFibBlockInfo& info, io::binary_stream_tt& stream);
// "Unsupported FIB block summary version: [%1]" for any version but 2. A
// digest length from the peer never sizes a buffer beyond what arrives.
CFibBlockInfo DeserializeFibBlockSummary(io::binary_stream_tt& stream);

}  // namespace stglib::tstg
