// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"
#include "StgLib/stglib/tstg/internal/blocks/free_blocks_index.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

namespace io::block {
class CDataBlock;
}

namespace stglib::tstg {

class CBlocksStore;
class CDumpIndent;
class IMetaFlushCondition;
class IMetaFlusher;
class CMetaRoots;
class CRuntimeStore;
class CStgCheckContext;
class CStgFormat;

// Read access to one storage block descriptor inside its open page, in the
// record form of the table it came from (44 bytes, or 60 with the key-set id
// from format version 7 on). Taken, used and dropped within one operation.
class CAccessor4StgBlockDescriptor {
 public:
  CAccessor4StgBlockDescriptor(std::shared_ptr<const SStgBlockDescriptor> record, bool v7)
      : m_record(std::move(record)), m_v7(v7) {}

  const SStgBlockDescriptor& Get() const { return *m_record; }
  bool IsV7() const { return m_v7; }
  bool IsUnallocated() const;
  // Empty for a legacy record or an all-zero id.
  keyset_id_ptr_t GetKeySetId() const;
  // Where and how the block is stored, its digest and (V7) its key-set id,
  // empty when none. "Released block cannot be restored." for a free block;
  // a format byte other than 1, 2 or 4 is refused.
  void GetBlockLocation(shared::SDataBlockRef& location, pool::pooled_buffer_t& digest,
                        keyset_id_ptr_t& keySetId) const;
  // The block's restore descriptor; the tag is carried unchanged as its
  // layer index.
  void ExportRestoreDescriptor(std::uint16_t tag, shared::SBlockRestoreDescriptor& descriptor) const;
  void DumpRow(std::uint64_t blockId, util::text_table_t& table) const;
  // A block in use is read through the store's block reader and its digest
  // computed again; a mismatch, or bytes that cannot be read back, is a
  // finding of the check, which goes on with the next block.
  void CheckBlock(CStgCheckContext& context, std::uint64_t blockId, CBlocksStore& blocks) const;

 private:
  std::shared_ptr<const SStgBlockDescriptor> m_record;
  bool m_v7;
};

// Write access to one descriptor; every initialiser zeroes the whole record first.
class CAccessor4StgBlockDescriptorRW {
 public:
  CAccessor4StgBlockDescriptorRW(std::shared_ptr<SStgBlockDescriptor> record, bool v7)
      : m_record(std::move(record)), m_v7(v7) {}

  const SStgBlockDescriptor& Get() const { return *m_record; }
  bool IsV7() const { return m_v7; }
  bool IsUnallocated() const;
  void AddUsage(std::int32_t n);
  void DecUsage();
  void SetAllocSize(std::uint32_t size);
  // Offset and size 0; nothing else changes.
  void MarkUnallocated();
  // The size must fit in 32 bits (the offset is stored first).
  void SetLocation(std::uint64_t offset, std::uint64_t size);

  void InitReusable(std::uint64_t offset, std::uint32_t allocSize);
  void InitLegacySizeInFile(std::uint64_t offset, const SDigestBytes& digest);
  void InitLegacySized(bool dedup, std::uint32_t usage, std::uint64_t offset, std::uint32_t allocSize,
                       const SDigestBytes& digest);
  void InitFromDataBlock(bool dedup, std::uint64_t offset, std::uint32_t allocSize, io::block::CDataBlock& block,
                         std::uint32_t usage);

  // "Unable to access block descriptor (7): invalid format." on a legacy table.
  SStgBlockDescriptorV7& GetV7();
  keyset_id_ptr_t GetKeySetId() const;

 private:
  void Zero();

  std::shared_ptr<SStgBlockDescriptor> m_record;
  bool m_v7;
};

struct SKeySetIdLess {
  bool operator()(const keyset_id_ptr_t& a, const keyset_id_ptr_t& b) const;
};
using keyset_id_set_t = std::set<keyset_id_ptr_t, SKeySetIdLess>;

// What VisitBlocks hands every block that holds storage space.
class IBlocksVisitor {
 public:
  virtual ~IBlocksVisitor() = default;
  virtual void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>& digest,
                          const keyset_id_ptr_t& keySetId, std::uint8_t compression, bool inUse, std::uint64_t offset,
                          std::uint32_t compressedSize) = 0;
  virtual std::uint64_t Finish() = 0;
};

// The metadata of a storage's blocks store: the table of storage block
// descriptors (one per storage block id), the deduplication and free-blocks
// indexes, and the in-memory queue of blocks whose last reference went. The
// table's root page and count are the u64 words at 0 and 8 of the blocks
// store record of the metadata roots; the trees' roots are at 16 and 24.
//
// No lock: the storage's callers order the calls.
class CBlocksStoreMeta {
 public:
  // Queue room kept; reaching it calls for an intermediate flush.
  static constexpr std::size_t kDeletionQueueReserve = 10000;

  class CBlockDescriptorsHdr final : public IMetaVecHdr {
   public:
    explicit CBlockDescriptorsHdr(std::shared_ptr<CMetaRoots> roots) : m_roots(std::move(roots)) {}
    std::uint64_t GetRootPage() override;
    std::uint64_t GetSize() override;
    void SetSize(std::uint64_t size) override;

   private:
    std::shared_ptr<CMetaRoots> m_roots;
  };

  static std::shared_ptr<CBlocksStoreMeta> Create(const std::shared_ptr<CRuntimeStore>& runtimeStore,
                                                  const std::shared_ptr<const CStgFormat>& format);
  CBlocksStoreMeta(const std::shared_ptr<CRuntimeStore>& runtimeStore, const std::shared_ptr<const CStgFormat>& format);
  ~CBlocksStoreMeta();

  // Empties the queue, the table and both indexes.
  void Reset();

  CFreeBlocksIndex& GetFreeBlocksIndex() { return *m_freeBlocks; }
  CDedupIndex& GetDedupIndex() { return *m_dedup; }
  bool IsAutoReuseEnabled() const { return m_autoReuse; }
  bool IsV7() const { return m_v7; }

  std::uint64_t GetDescriptorsCount();
  CAccessor4StgBlockDescriptor OpenDescriptor(std::uint64_t blockId);
  CAccessor4StgBlockDescriptorRW OpenDescriptorRW(std::uint64_t blockId);
  std::uint64_t AppendDescriptor(bool dedup, std::uint64_t offset, std::uint32_t allocSize,
                                 io::block::CDataBlock& block, std::uint32_t usage);
  std::uint64_t AppendReusableDescriptor(std::uint64_t offset, std::uint32_t allocSize);
  std::uint64_t AppendLegacyDescriptor(std::uint64_t offset, const SDigestBytes& digest);
  std::uint64_t AppendLegacyDescriptor(bool dedup, std::uint32_t usage, std::uint64_t offset, std::uint32_t allocSize,
                                       const SDigestBytes& digest);
  void ClearDescriptors();

  void QueueForDeletion(std::uint64_t blockId) { m_deletionQueue.push_back(blockId); }
  const std::vector<std::uint64_t>& GetDeletionQueue() const { return m_deletionQueue; }
  // Releases or frees every queued block. Each id leaves the queue as soon
  // as it is handled, so after a failure the next commit takes up only the
  // ids not handled yet.
  void CommitDeletionQueue();

  // Every block holding storage space; the visitor's Finish result.
  std::uint64_t VisitBlocks(IBlocksVisitor& visitor);
  void RebuildDedupIndex();
  void RebuildFreeBlocksIndex();
  // Every descriptor unallocated (usage counters, digests and the rest
  // kept), then an empty free-blocks index; flushes whenever the condition
  // asks for it on the way.
  void Invalidate(IMetaFlusher& flusher, IMetaFlushCondition* condition);
  // The key-set ids of the blocks in use (V7 tables only).
  void CollectKeySetIds(keyset_id_set_t& ids);

  void BeginCheck(CStgCheckContext& context);
  // The record checks, from level 2 the index cross-checks and from level 3
  // the data of every block in use, read through the given store.
  void Check(CStgCheckContext& context, CBlocksStore& blocks);
  void Dump(const CDumpIndent& indent, std::ostream& out);

 private:
  template <class T>
  std::uint64_t AppendRecord(const std::function<void(CAccessor4StgBlockDescriptorRW&)>& init);
  // Whether a queued block may go; logs why not.
  bool CheckQueuedBlock(std::uint64_t blockId, std::uint64_t count);
  void HandleQueuedBlock(std::uint64_t blockId, std::uint64_t count);

  std::vector<std::uint64_t> m_deletionQueue;
  std::shared_ptr<IMetaVec<SStgBlockDescriptor>> m_legacyTable;
  std::shared_ptr<IMetaVec<SStgBlockDescriptorV7>> m_v7Table;
  bool m_v7;
  std::shared_ptr<CFreeBlocksIndex> m_freeBlocks;
  std::shared_ptr<CDedupIndex> m_dedup;
  bool m_autoReuse;
};

}  // namespace stglib::tstg
