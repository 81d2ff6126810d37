// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/patch_blocks_layer.h"
#include "StgLib/stglib/tstg/periodic_flush_controller.h"

namespace alglib::compress {
class CCompressorImpl;
}
namespace stglib::shared {
class IArchBackupReader;
class IArchBlockReader;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlocksStoreMeta;
class CFibBlockInfo;
class CStgInternal;

// An increment item opened as a file layer and as the writer of the changed blocks of an
// incremental backup. Keeps no block data: every operation goes to the record, the blocks store or
// the metadata of the storage internals. Each stored entry owns one reference of its storage
// block, given back when the entry is overwritten or reset; the destructor neither commits nor
// releases them. One thread at a time.
class CIncrement final : public CPatchBlocksLayer<IIncrement, CIncrementMeta> {
 public:
  // "Unexpected flush setting type: [%1]." for a flush kind above 5.
  CIncrement(std::string folderPath, std::shared_ptr<CIncrementMeta> record, std::shared_ptr<CStgInternal> internals,
             const SFibRecordOptions& options);
  ~CIncrement() override;

  std::uint64_t GetSrcFileSize() override;
  // An increment whose update was not completed is exported only when forced, and then as not
  // completed.
  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  // Not supported: logs so and leaves the restore point as it is.
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;

  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  std::shared_ptr<cnt::CSparseArray<bool>> GetDefinedBlocksMask() override;
  io::block::compression_spec_t GetCompressionSpec() override;
  void WriteBlock(const io::block::fib_block_ref_t& block) override;
  // Gives back the reference of a stored entry it removes.
  void ResetBlock(std::uint64_t fibBlockId) override;
  // Archived and block-in-block entries through the archive reader; a reserved place in a blob
  // holds no data yet and is refused.
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t fibBlockId) override;
  bool HasBlock(std::uint64_t fibBlockId) override;
  bool IsSparseBlock(std::uint64_t fibBlockId) override;
  std::string GetDisplayName() override;
  void SetExpectedSize(std::uint64_t size) override;
  void Complete(std::uint64_t newFibSize) override;
  // Stored and sparse entries only, and only from an increment of the same storage; any other
  // entry is refused before this increment changes.
  void Clone(const std::shared_ptr<IIncrement>& source) override;
  // Archived and block-in-block entries hand on the digest they carry; a reserved place in a blob
  // is refused.
  void ExportDigests(digest::IEditableDigestsArray& digests) override;
  bool IsFlushNeeded() override;
  void ReserveBlocks4Write(const std::shared_ptr<cnt::CBlocksBitMask>& blocks) override;
  void ResyncBlockStore(const std::shared_ptr<IIncrement>& source, const copy_progress_ptr_t& copyProgress,
                        std::uint8_t delayLoad) override;
  std::shared_ptr<CIncrementMeta> GetIncrementMeta() override;

 private:
  // Made at the first read of an archived block; "There is no archive reader." without one.
  shared::IArchBlockReader& ArchBlockReader();

  std::shared_ptr<shared::IArchBlockReader> m_archBlockReader;
};

// Sets the record's update-in-progress mark, then opens the increment with the caller's options.
std::shared_ptr<IIncrement> OpenIncrementForUpdate(const std::string& folderPath,
                                                   const std::shared_ptr<CIncrementMeta>& record,
                                                   const std::shared_ptr<CStgInternal>& internals,
                                                   const SFibRecordOptions& options);
// For reading and compaction: no deduplication, blocks keep whatever compression they have; the
// update-in-progress mark stays as it is.
std::shared_ptr<IIncrement> OpenIncrement(const std::string& folderPath, const std::shared_ptr<CIncrementMeta>& record,
                                          const std::shared_ptr<CStgInternal>& internals);
// Gives back the reference of every stored entry, taking the entries off the record from the last,
// then empties the record's block vector; commits nothing. A failing release leaves the record
// holding the entries whose references remain (CPatchBlocksMeta::ReleaseBlocks).
void ReleaseIncrementBlocks(CIncrementMeta& record, const std::shared_ptr<CStgInternal>& internals);

}  // namespace stglib::tstg
