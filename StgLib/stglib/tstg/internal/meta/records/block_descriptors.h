// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "compression/md5_digest_value.h"
#include "io/pool/pooled_buffer.h"

namespace crypto {
class CKeySetId;
}
namespace stglib::shared {
struct SDataBlockRef;
class SBlockRestoreDescriptor;
class IDataBlockReader;
}  // namespace stglib::shared
namespace io::stg {
class IStgExtent;
}
namespace util {
class text_table_t;
}

// The block records of the current format, read and written in place inside
// metadata pages: every multi-byte integer little-endian and unaligned. The
// V7 form of each record (format versions 7 and later) appends the 16-byte id
// of the key set that encrypts the block; all zero means plain.
namespace stglib::tstg {

class CDumpIndent;
class CStgCheckContext;

using keyset_id_ptr_t = std::shared_ptr<crypto::CKeySetId>;

// A digest as callers hold it. The records store exactly 16 bytes; any other
// length is refused before a byte of the record changes.
struct SDigestBytes {
  SDigestBytes(const void* bytes, std::uint64_t length) : data(bytes), size(length) {}
  SDigestBytes(const std::vector<std::uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
  SDigestBytes(const std::vector<char>& bytes) : data(bytes.data()), size(bytes.size()) {}
  SDigestBytes(const pool::pooled_buffer_t& bytes) : data(bytes.data()), size(bytes.size()) {}
  SDigestBytes(const digest::SMd5DigestValue& value) : data(value.bytes), size(digest::SMd5DigestValue::kSize) {}

  digest::SMd5DigestValue ToMd5() const;

  const void* data;
  std::uint64_t size;
};

inline constexpr std::uint64_t kNoBlockId = ~std::uint64_t{0};
inline constexpr std::uint64_t kKeySetIdSize = 16;

#pragma pack(push, 1)

// Block of a file in backup (FIB): 30 bytes, 46 in the V7 form.
struct SFibBlockDescriptor {
  static constexpr std::uint8_t kWrittenFlag = 1;  // written during the FIB's current update
  static constexpr std::uint8_t kPendingCommitFlag = 2;

  std::uint32_t size;  // bytes of the file this block holds
  SBlockLocation location;
  std::uint8_t digest[16];
  std::uint64_t locationData;
  std::uint8_t flags;

  void InitSparse(std::uint32_t blockSize, const SDigestBytes& blockDigest);
  void InitSparseNoMark(std::uint32_t blockSize, const SDigestBytes& blockDigest);
  void InitStored(std::uint32_t blockSize, const SDigestBytes& blockDigest, std::uint64_t blockId);
  // The reference is stored as u32; a larger one is refused.
  void InitArchived(std::uint32_t blockSize, std::uint64_t archiveRef, const SDigestBytes& blockDigest);
  void InitBlockInBlob(std::uint32_t blockSize, std::uint64_t value, std::uint64_t blobId, std::uint64_t offset,
                       const SDigestBytes& blockDigest);
  void InitBlockInBlobReserved(std::uint32_t blockSize, std::uint64_t value, const SDigestBytes& blockDigest);

  void SetStored(std::uint64_t blockId);
  void SetReserved(std::uint64_t value);
  void SetArchived(std::uint64_t archiveRef);
  void SetBlockInBlob(std::uint64_t value, std::uint64_t blobId, std::uint64_t offset);
  void SetBlockInBlobReserved(std::uint64_t value);

  // The type; blockId is the storage block id for a stored block, else -1.
  std::uint8_t GetLocation(std::uint64_t& blockId) const;
  // The 32-bit value of a reserved or archived block; "Block is not archived." otherwise.
  std::uint32_t GetArchId() const;

  bool IsWritten() const { return (flags & kWrittenFlag) != 0; }
  void ClearFlags() { flags = 0; }
  bool IsPendingCommit() const { return (flags & kPendingCommitFlag) != 0; }
  void SetPendingCommit() { flags = static_cast<std::uint8_t>(flags | kPendingCommitFlag); }
  void ClearPendingCommit() { flags = static_cast<std::uint8_t>(flags & ~kPendingCommitFlag); }

  std::vector<std::uint8_t> GetDigest() const;
  void GetDigest(pool::pooled_buffer_t& target) const;
};

struct SFibBlockDescriptorV7 : SFibBlockDescriptor {
  std::uint8_t keySetId[16];

  using SFibBlockDescriptor::InitArchived;
  using SFibBlockDescriptor::InitBlockInBlob;
  using SFibBlockDescriptor::InitBlockInBlobReserved;
  using SFibBlockDescriptor::InitStored;
  // A null or empty key set leaves the id zero.
  void InitStored(std::uint32_t blockSize, const SDigestBytes& blockDigest, std::uint64_t blockId,
                  const keyset_id_ptr_t& keySet);
  void InitArchived(std::uint32_t blockSize, std::uint64_t archiveRef, const SDigestBytes& blockDigest,
                    const keyset_id_ptr_t& keySet);
  void InitBlockInBlob(std::uint32_t blockSize, std::uint64_t value, std::uint64_t blobId, std::uint64_t offset,
                       const SDigestBytes& blockDigest, const keyset_id_ptr_t& keySet);
  void InitBlockInBlobReserved(std::uint32_t blockSize, std::uint64_t value, const SDigestBytes& blockDigest,
                               const keyset_id_ptr_t& keySet);

  // Empty when the stored id is all zero.
  keyset_id_ptr_t GetKeySetId() const;
  // An empty pointer writes the zero id.
  void SetKeySetId(const keyset_id_ptr_t& keySet);
};

// Changed block of a patch or an increment: 37 bytes, 53 in the V7 form.
struct SPatchBlockDescriptor {
  std::uint32_t size;
  SBlockLocation location;  // 0 to 3
  std::uint8_t digest[16];
  std::uint64_t locationData;
  std::uint64_t fibBlockId;  // index of the block in the patched FIB

  void InitSparse(std::uint64_t fibBlock, std::uint32_t blockSize, const SDigestBytes& blockDigest);
  void InitStored(std::uint64_t fibBlock, std::uint32_t blockSize, const SDigestBytes& blockDigest,
                  std::uint64_t blockId);
  // Size 0, zero digest, location data -1.
  void InitReserved(std::uint64_t fibBlock);

  void SetReserved(std::uint32_t value);
  void SetArchived(std::uint32_t archiveRef);
  void SetStored(std::uint64_t blockId);

  std::uint8_t GetLocation(std::uint64_t& blockId) const;
  // Archived blocks only; "Block is not archived." otherwise.
  std::uint32_t GetArchId() const;

  std::vector<std::uint8_t> GetDigest() const;
  void GetDigest(pool::pooled_buffer_t& target) const;
};

struct SPatchBlockDescriptorV7 : SPatchBlockDescriptor {
  std::uint8_t keySetId[16];

  using SPatchBlockDescriptor::InitStored;
  void InitStored(std::uint64_t fibBlock, std::uint32_t blockSize, const SDigestBytes& blockDigest,
                  std::uint64_t blockId, const keyset_id_ptr_t& keySet);
  keyset_id_ptr_t GetKeySetId() const;
  void SetKeySetId(const keyset_id_ptr_t& keySet);
};

// One stored data block of the blocks table: 44 bytes, 60 in the V7 form.
// A record whose offset and allocation size are both 0 was never allocated.
struct SStgBlockDescriptor {
  static constexpr std::uint8_t kCurrentFormat = 4;  // 1 and 2 are legacy formats
  static constexpr std::uint32_t kNoSize = 0xFFFFFFFF;
  static constexpr std::uint32_t kMaxUsageCounter = 0x7FFFFFFF;

  std::uint8_t format;
  std::uint32_t usageCounter;  // references; 0 = free
  std::uint64_t offset;        // of the block's bytes in the storage file
  std::uint32_t allocSize;
  std::uint8_t dedup;  // non-zero: entered in the de-duplication index
  std::uint8_t digest[16];
  // Format 4 only from here on.
  std::uint8_t compression;
  std::uint8_t zero;
  std::uint32_t compressedSize;
  std::uint32_t sourceSize;

  void Init(bool deduplicated, std::uint8_t compressionType, std::uint64_t storageOffset, std::uint32_t allocationSize,
            std::uint32_t compressed, std::uint32_t source, const SDigestBytes& blockDigest, std::uint32_t usage);
  void InitPlain(std::uint64_t storageOffset, std::uint32_t allocationSize);
  void InitV2(bool deduplicated, std::uint32_t usage, std::uint64_t storageOffset, std::uint32_t allocationSize,
              const SDigestBytes& blockDigest);
  void InitV1(std::uint64_t storageOffset, const SDigestBytes& blockDigest);

  bool IsDeduplicated() const { return dedup != 0; }
  bool CanAddRef() const { return usageCounter < kMaxUsageCounter; }
  bool IsLegacyFormat() const { return format != kCurrentFormat; }
  bool HasSize() const { return allocSize != kNoSize; }
  bool IsUsed() const { return usageCounter != 0; }

  std::vector<std::uint8_t> GetDigest() const;
  void GetDigest(pool::pooled_buffer_t& target) const;

  // The read request of a used block, its digest copied into `digest`:
  // "Released block cannot be restored." for a free block, "Unexpected block
  // format: [%1]" for a format other than 4, 2 and 1.
  shared::SDataBlockRef MakeBlockRef(pool::pooled_buffer_t& digest) const;
  // A restore descriptor of the data-block kind (no key set in this form).
  void MakeRestoreDescriptor(std::uint16_t tag, shared::SBlockRestoreDescriptor& descriptor) const;

  // One row of the blocks table (columns of AddBlocksTableColumns); a short
  // record leaves the key-set cell empty.
  void DumpRow(util::text_table_t& table, std::uint64_t blockId) const;
  // Counts the record, compares it with the references the check collected
  // and advances the check's progress.
  void CheckRefs(std::uint64_t blockId, CStgCheckContext& context) const;
  // A used block read through the reader, its digest computed again and
  // compared with the record; then the check's progress advances. Encrypted
  // blocks are not digested (the check holds no keys).
  void VerifyData(std::uint64_t blockId, const keyset_id_ptr_t& keySet, shared::IDataBlockReader& reader,
                  const std::shared_ptr<io::stg::IStgExtent>& extent, CStgCheckContext& context) const;

 protected:
  void DumpCommonCells(util::text_table_t& table, std::uint64_t blockId) const;
};

struct SStgBlockDescriptorV7 : SStgBlockDescriptor {
  std::uint8_t keySetId[16];

  using SStgBlockDescriptor::Init;
  // The id is written only when a non-null one is given.
  void Init(bool deduplicated, std::uint8_t compressionType, std::uint64_t storageOffset, std::uint32_t allocationSize,
            std::uint32_t compressed, std::uint32_t source, const SDigestBytes& blockDigest, std::uint32_t usage,
            const keyset_id_ptr_t& keySet);
  keyset_id_ptr_t GetKeySetId() const;
  // With the key-set id when it is not zero.
  void MakeRestoreDescriptor(std::uint16_t tag, shared::SBlockRestoreDescriptor& descriptor) const;
  void DumpRow(util::text_table_t& table, std::uint64_t blockId) const;
};

// De-duplication index record.
struct SDedupRec {
  std::uint8_t digest[16];
  std::uint64_t blockId;

  void Init(const SDigestBytes& blockDigest, std::uint64_t storageBlockId);
  std::vector<std::uint8_t> GetDigest() const;
  std::uint64_t GetBlockId() const { return blockId; }
  // indentation "(" digest ", " block id ")"
  void Dump(const CDumpIndent& indent, std::ostream& out) const;
  void Check(CStgCheckContext& context) const;
};

// Free-blocks index record, ordered by size, then block id.
struct SFreeBlockRec {
  std::uint32_t size;
  std::uint64_t blockId;

  void Init(std::uint32_t allocationSize, std::uint64_t storageBlockId);
  void Set(const SFreeBlockRec& other) { Init(other.size, other.blockId); }
  bool Less(const SFreeBlockRec& other) const;
  std::uint32_t GetSize() const { return size; }
  std::uint64_t GetBlockId() const { return blockId; }
  // indentation "(" size ", " block id ")"
  void Dump(const CDumpIndent& indent, std::ostream& out) const;
  void Log(const CDumpIndent& indent) const;
  void Check(CStgCheckContext& context) const;
};

#pragma pack(pop)

static_assert(sizeof(SFibBlockDescriptor) == 30);
static_assert(sizeof(SFibBlockDescriptorV7) == 46);
static_assert(sizeof(SPatchBlockDescriptor) == 37);
static_assert(sizeof(SPatchBlockDescriptorV7) == 53);
static_assert(sizeof(SStgBlockDescriptor) == 44);
static_assert(sizeof(SStgBlockDescriptorV7) == 60);
static_assert(sizeof(SDedupRec) == 24);
static_assert(sizeof(SFreeBlockRec) == 12);

// FIB and patch descriptors take the V7 form where the version's row says so;
// the blocks table also in versions this library does not know above 6.
bool IsV7DescriptorVersion(shared::stg_version_t formatVersion);
bool IsV7BlocksTableVersion(shared::stg_version_t formatVersion);

// The columns of the blocks table dump, in order.
void AddBlocksTableColumns(util::text_table_t& table);
// "RL", "ZLH", "ZLL", "LZ4", "" for none (255), "**" for anything else.
const char* GetCompressionName(std::uint8_t compressionType);

}  // namespace stglib::tstg
