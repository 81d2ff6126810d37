// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/check_progress.h"
#include "compression/md5_digest_value.h"
#include "io/pool/pooled_buffer.h"

namespace io {
class IDigestCalc;
class ICompressor;
}  // namespace io
namespace stglib::shared {
class IExtFsFactory;
}

namespace stglib::tstg {

class CBlocksStore;

// What a storage check carries through every metadata class: the references
// the items make to stored blocks, compared with the blocks table and the two
// block indexes, the findings as lines of text, and the console progress.
// Findings never stop a check; only exceptions do. Built by the check, used by
// its one thread, reported once at the end.
//
// Check levels: 1 metadata and references; 2 adds the index cross-check;
// 3 and above add reading every used block and comparing its digest.
class CStgCheckContext {
 public:
  // Each index check reports at most this many missing entries.
  static constexpr std::int32_t kMaxIndexErrors = 20;

  CStgCheckContext(std::shared_ptr<CBlocksStore> blocksStore, std::shared_ptr<shared::IExtFsFactory> extFsFactory,
                   std::uint64_t stdBlockSize, std::uint8_t clusterAlign, std::int32_t level);
  // Tests give the progress its own stream and clock.
  CStgCheckContext(std::shared_ptr<CBlocksStore> blocksStore, std::shared_ptr<shared::IExtFsFactory> extFsFactory,
                   std::uint64_t stdBlockSize, std::uint8_t clusterAlign, std::int32_t level, std::ostream& progressOut,
                   CCheckProgress::clock_t clock);
  ~CStgCheckContext();
  CStgCheckContext(const CStgCheckContext&) = delete;
  CStgCheckContext& operator=(const CStgCheckContext&) = delete;

  const std::shared_ptr<CBlocksStore>& GetBlocksStore() const { return m_blocksStore; }
  // Throws "External FS factory is not initialized" when the storage has none.
  const std::shared_ptr<shared::IExtFsFactory>& GetExternalFsFactory() const;
  const std::shared_ptr<io::IDigestCalc>& GetDigestCalc() const { return m_digestCalc; }
  const std::shared_ptr<io::ICompressor>& GetCompressor() const { return m_compressor; }
  std::uint64_t GetStdBlockSize() const { return m_stdBlockSize; }
  std::uint8_t GetClusterAlign() const { return m_clusterAlign; }
  std::int32_t GetLevel() const { return m_level; }
  CCheckProgress& GetProgress() { return m_progress; }

  // An item refers to a stored block.
  void AddBlockRef(std::uint64_t blockId, std::uint32_t blockSize, const SDigestBytes& digest);
  // One record of the blocks table, in block id order.
  void CheckStgBlock(std::uint64_t blockId, const SStgBlockDescriptor& descriptor);
  void CountBlockRecord() { ++m_visitedRecords; }
  // Blocks of the items the check walks, by kind of item.
  void CountFibBlock(std::uint64_t n = 1) { m_fibBlocks += n; }
  void CountPatchBlock() { ++m_patchBlocks; }
  void CountIncrementBlock() { ++m_incrementBlocks; }
  std::uint64_t GetFibBlocksCount() const { return m_fibBlocks; }
  std::uint64_t GetPatchBlocksCount() const { return m_patchBlocks; }
  std::uint64_t GetIncrementBlocksCount() const { return m_incrementBlocks; }
  void ReportMissingDedupEntry(const SDigestBytes& digest);
  void ReportMissingFreeEntry(std::uint32_t allocSize, std::uint64_t blockId);
  void CheckDedupEntry(std::uint64_t blockId, const SDigestBytes& digest);
  void CheckFreeEntry(std::uint64_t blockId, std::uint32_t allocSize);
  // Either buffer absent (no vector): nothing to compare.
  void CheckDigest(const pool::pooled_buffer_t& computed, const pool::pooled_buffer_t& recorded, std::uint64_t blockId);
  void ReportWrongElementType(std::int32_t kind);
  void ReportCorruptedSlot();
  void ReportParseError(const std::string& text);
  // "FIB %1. Block %2 at offset %3 is %4 bytes long; its place in the file is %5 bytes long."
  void ReportFibBlockLength(const std::string& path, std::uint64_t blockId, std::uint64_t offset, std::uint64_t place,
                            std::uint64_t length);
  // "FIB %1. Its %2 blocks cover %3 bytes; its recorded size is %4 bytes."
  void ReportFibSizeMismatch(const std::string& path, std::uint64_t count, std::uint64_t covered,
                             std::uint64_t fibSize);
  // The entries of a patch or an increment (`kind` "Patch" or "Increment"), numbered in the
  // item's vector:
  // "%1 %2. Entry %3: block %4 at offset %5 is %6 bytes long; its place in the file is %7 bytes long."
  void ReportEntryLength(const std::string& kind, const std::string& path, std::uint64_t entry, std::uint64_t blockId,
                         std::uint64_t offset, std::uint64_t place, std::uint64_t length);
  // "%1 %2. Entry %3: block %4 lies past the file's end; the file's %5 bytes hold %6 blocks."
  void ReportEntryPastEnd(const std::string& kind, const std::string& path, std::uint64_t entry, std::uint64_t blockId,
                          std::uint64_t fibSize, std::uint64_t blocks);
  // "%1 %2. Entry %3: block %4 does not follow block %5 of entry %6."
  void ReportEntryOrder(const std::string& kind, const std::string& path, std::uint64_t entry, std::uint64_t blockId,
                        std::uint64_t previousBlockId, std::uint64_t previousEntry);
  // "Block %1. Digest mismatch. %2 != %3": a block read back does not match its table.
  void ReportBlockDigestMismatch(std::uint64_t blockIndex, const pool::pooled_buffer_t& recorded,
                                 const pool::pooled_buffer_t& computed);
  // "Block %1. Cannot read block data. %2": reading a block back failed (%2 the error).
  void ReportUnreadableBlock(std::uint64_t blockId, const std::string& error);

  // Finishes the progress and writes every finding as one error text to the
  // console output multiplexor.
  void Report();
  // Drops the maps and the findings once the check has reported.
  void Clear();

  const std::list<std::string>& GetFindings() const { return m_findings; }
  std::uint64_t GetFindingsCount() const { return m_findingsCount; }
  std::uint64_t GetVisitedRecords() const { return m_visitedRecords; }
  std::uint64_t GetUnreferencedRecords() const { return m_unreferencedRecords; }
  bool IsFreeBlock(std::uint64_t blockId) const { return m_freeBlocks.count(blockId) != 0; }

 private:
  struct block_ref_t {
    digest::SMd5DigestValue digest;
    std::uint32_t size;
    std::uint32_t count;
  };

  void AddFinding(const std::string& text);

  std::shared_ptr<CBlocksStore> m_blocksStore;
  CCheckProgress m_progress;
  std::shared_ptr<shared::IExtFsFactory> m_extFsFactory;
  std::shared_ptr<io::IDigestCalc> m_digestCalc;
  std::shared_ptr<io::ICompressor> m_compressor;
  std::uint64_t m_stdBlockSize;
  std::uint8_t m_clusterAlign;
  std::uint64_t m_visitedRecords = 0;
  std::uint64_t m_unreferencedRecords = 0;
  std::uint64_t m_fibBlocks = 0;
  std::uint64_t m_patchBlocks = 0;
  std::uint64_t m_incrementBlocks = 0;
  std::list<std::string> m_findings;
  std::uint64_t m_findingsCount = 0;
  std::map<std::uint64_t, block_ref_t> m_referencedBlocks;
  std::map<std::uint64_t, std::uint32_t> m_freeBlocks;
  std::int32_t m_level;
  std::int32_t m_dedupErrors = 0;
  std::int32_t m_freeErrors = 0;
};

}  // namespace stglib::tstg
