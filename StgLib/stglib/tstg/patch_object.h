// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/patch_blocks_layer.h"
#include "StgLib/stglib/tstg/periodic_flush_controller.h"

namespace alglib::compress {
class CCompressorImpl;
}
namespace stglib::shared {
class IArchBackupReader;
}

namespace stglib::tstg {

class CBlocksStoreMeta;
class CPatchMeta;
class CStgInternal;

// A patch item opened as a file layer and, for the backup that rewrites its FIB, as the writer of
// the FIB's older blocks. Keeps no block data: every operation goes to the record, the blocks
// store or the metadata of the storage internals. Each stored entry owns one reference of its
// storage block; the destructor neither commits nor releases them. One thread at a time.
class CPatch final : public CPatchBlocksLayer<IPatch, CPatchMeta> {
 public:
  // "Unexpected flush setting type: [%1]." for a flush kind above 5.
  CPatch(std::string folderPath, std::shared_ptr<CPatchMeta> record, std::shared_ptr<CStgInternal> internals,
         const SFibRecordOptions& options);
  ~CPatch() override;

  std::uint64_t GetSrcFileSize() override;
  // A patch is always complete: the force flag is not read.
  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  // Not supported: logs so and leaves the restore point as it is.
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;

  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  bool IsFlushNeeded() override;
  void WriteBlock(const io::block::fib_block_ref_t& block) override;
  void LinkFibBlock(std::uint64_t fibBlockId, const CFibBlockInfo& info) override;
  std::string GetDisplayName() override;
  void Complete() override;
  void ResyncBlockStore(const std::shared_ptr<IPatch>& source, const copy_progress_ptr_t& copyProgress,
                        std::uint8_t delayLoad) override;

 private:
  // The storage block the patch holds for the block now, when it is a stored one.
  bool FindHeldStorageBlock(std::uint64_t fibBlockId, std::uint64_t& storageBlockId);
};

// For reading and compaction: no deduplication, and blocks keep whatever compression they have.
std::shared_ptr<IPatch> OpenPatch(const std::string& folderPath, const std::shared_ptr<CPatchMeta>& record,
                                  const std::shared_ptr<CStgInternal>& internals);
std::shared_ptr<IPatch> OpenPatchForUpdate(const std::string& folderPath, const std::shared_ptr<CPatchMeta>& record,
                                           const std::shared_ptr<CStgInternal>& internals,
                                           const SFibRecordOptions& options);
// Gives back the reference of every stored entry, taking the entries off the record from the last,
// then empties the record's block vector; commits nothing. A failing release leaves the record
// holding the entries whose references remain (CPatchBlocksMeta::ReleaseBlocks).
void ReleasePatchBlocks(const std::shared_ptr<CPatchMeta>& record, const std::shared_ptr<CStgInternal>& internals);

}  // namespace stglib::tstg
