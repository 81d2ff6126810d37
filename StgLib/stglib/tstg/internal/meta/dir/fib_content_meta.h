// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"

namespace io::stg {
class IStgExtent;
}
namespace digest {
class digests_array_t;
}

namespace stglib::tstg {

class CBlockVersionMeta;
class CDirItemAccessor;
class CDumpIndent;
class CFibBlockInfo;
class CPagesAllocator;
class CStgCheckContext;
class CStgFormat;
class IDataBlockStatsSource;
class IFibBlockMetaContainer;
class IStgBlockDescriptorSource;
struct SDirItemRec;
struct SItemBlockMeta;

// The block table of one file in backup: one descriptor per block in file
// order, the file's size, the update mark and the per-block written and
// pending-commit bits. The root page, block count, FIB size, content format
// and update mark live in the FIB's item record; the descriptors in the
// container of the content format (a plain vector or a sparse table).
//
// Invariants: block i of a table built by appends starts at i x the standard
// block size; the FIB size is the sum of the block sizes; only the last
// block may be shorter than the standard size. Callers serialise use through
// the item's lock; nothing is rolled back after a failure (the update mark
// stays set and shows it).
class CFibContentMeta {
 public:
  CFibContentMeta(std::shared_ptr<CDirItemAccessor> item, const std::shared_ptr<CPagesAllocator>& allocator,
                  std::shared_ptr<const CStgFormat> format);
  ~CFibContentMeta();

  // The root page of a new, empty table of that content format.
  static std::uint64_t Create(std::int32_t contentFormat, const std::shared_ptr<CPagesAllocator>& allocator,
                              const std::shared_ptr<const CStgFormat>& format);
  // Frees the table's pages; root page -1, block count and FIB size 0.
  static void FreeContent(SDirItemRec& record, const std::shared_ptr<const CStgFormat>& format,
                          const std::shared_ptr<CPagesAllocator>& allocator);

  std::uint64_t GetBlocksCount();
  std::uint64_t GetFibSize();
  // "The identifier is of the last FIB block is undefined because the FIB is empty."
  std::uint64_t GetLastBlockId();
  // "Invalid FIB block ID: [%1]. Total FIB blocks number: [%2]" for id >= count.
  void GetBlock(CFibBlockInfo& info, std::uint64_t id);
  bool TryGetBlock(std::uint64_t id, CFibBlockInfo& info);
  void GetLastBlock(CFibBlockInfo& info);
  void GetBlockDigest(pool::pooled_buffer_t& digest, std::uint64_t id);
  std::shared_ptr<digest::digests_array_t> GetBlockDigests();
  void GetBlockStat(std::uint64_t id, std::uint8_t& exists, std::uint8_t& written);
  bool TryCheckBlockIsSparse(std::uint64_t id, bool& sparse);
  bool TryGetStorageBlockId(std::uint64_t id, std::uint64_t& storageBlockId);
  std::uint8_t GetBlockLocation(std::uint64_t id, std::uint64_t& storageBlockId);
  std::uint32_t GetArchiveRef(std::uint64_t id);
  bool IsUpdateInProgress();
  void GetPendingCommitBlocks(std::list<std::uint64_t>& ids);

  // Sparse block.
  void AppendBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest);
  // Stored data block.
  void AppendBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest, std::uint64_t storageBlockId,
                   const keyset_id_ptr_t& keySet);
  void AppendArchivedBlock(std::uint64_t id, std::uint32_t size, std::uint64_t archiveRef, const SDigestBytes& digest,
                           const keyset_id_ptr_t& keySet);
  void AppendBlockInBlob(std::uint64_t id, std::uint32_t size, std::uint64_t packedValue, std::uint64_t blobId,
                         std::uint64_t offset, const SDigestBytes& digest, const keyset_id_ptr_t& keySet);
  void AppendBlockInBlobReserved(std::uint64_t id, std::uint32_t size, std::uint32_t value, const SDigestBytes& digest,
                                 const keyset_id_ptr_t& keySet);
  // No alignment check: the FIB size grows by count x size first.
  void AppendSparseArea(std::uint64_t count, std::uint32_t size, const SDigestBytes& digest);

  // changed is set to 1 when the FIB size changed.
  void ReplaceBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest, std::uint8_t& changed);
  void ReplaceBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest, std::uint64_t storageBlockId,
                    std::uint8_t& changed, const keyset_id_ptr_t& keySet);
  void RemoveLastBlock();
  // Gives back the storage block reference of every stored block through `release` (given the
  // storage block id), taking the descriptors off the FIB from the last one on; the FIB size goes
  // down with them. Every descriptor is read first: a FIB with one that cannot be read keeps its
  // blocks and references. Each descriptor leaves the FIB before its reference goes, so a release
  // that fails part-way leaves the FIB holding exactly the blocks whose references remain, and a
  // later attempt, in this process or after a commit, never gives a reference back twice. The
  // descriptor of a failed release is put back; when that fails too, its reference is never given
  // back, but no block is freed while another item uses it.
  void ReleaseBlocks(const std::function<void(std::uint64_t)>& release, const std::string& name);
  void ClearBlocks();
  void SetUpdateInProgress();
  // The descriptors write through; only the update mark is left to clear.
  void ClearUpdateInProgress();
  // Clears the flags of every block written in this update, then the mark.
  void FinishUpdate();
  void MarkBlockPendingCommit(std::uint64_t id);
  // Clears the pending mark when the digest matches.
  bool CheckBlockCommitted(std::uint64_t id, const SDigestBytes& digest);

  void MarkStoredBlocksReserved(IDataBlockStatsSource& stats);
  void SetBlockArchived(std::uint64_t id, std::uint32_t archiveRef);
  void CheckArchived();
  void SetBlockInBlob(std::uint64_t id, std::uint64_t packedValue, std::uint64_t blobId, std::uint64_t offset,
                      const keyset_id_ptr_t& keySet);
  void RehydrateBlock(std::uint64_t id, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                      std::uint64_t storageBlockId);
  void SetBlockKeySetId(std::uint64_t id, const keyset_id_ptr_t& keySet);

  // Flags bit 0: archived blocks; bit 1: not archived ones. limit all ones: no limit.
  void EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                      std::list<std::uint64_t>& ids);
  bool GetBlockFingerprints(IStgBlockDescriptorSource& descriptors, std::uint64_t limit, std::uint64_t& position,
                            std::vector<SItemBlockMeta>& entries);
  void CollectBlockRefs(CStgCheckContext& context);
  // The blocks against the recorded FIB size: each block, sparse or stored, as long as its place in
  // the file, and the blocks' sizes adding up to the size. A restore refuses the file otherwise.
  void CheckGeometry(CStgCheckContext& context, const std::string& path);
  void CollectMetrics(std::uint64_t& counter);
  // Check levels 3 and above: reads every non-sparse block from the reader at
  // its location value x the check's block size and compares digests.
  void CheckBlocksData(CStgCheckContext& context, io::stg::IStgExtent& reader);
  void Dump(const CDumpIndent& indent, std::ostream& out, const std::shared_ptr<CBlockVersionMeta>& versions);

 private:
  class CBlocksVecHdr;

  fib_descriptor_copy_t NewDescriptor() const;
  void AppendDescriptor(std::uint64_t id, const CAccessor4FibBlockDescriptor& descriptor);
  void ReplaceDescriptor(std::uint64_t id, const CAccessor4FibBlockDescriptor& descriptor, std::uint8_t& changed);
  CAccessor4FibBlockDescriptor CheckedBlock(std::uint64_t id);
  void SetFibSize(std::uint64_t size);
  std::uint64_t StdBlockSize() const;

  std::shared_ptr<CDirItemAccessor> m_item;
  std::shared_ptr<IFibBlockMetaContainer> m_blocks;
  std::shared_ptr<const CStgFormat> m_format;
};

}  // namespace stglib::tstg
