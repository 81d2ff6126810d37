// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/fib_layer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/item_block_encryption.h"
#include "StgLib/stglib/tstg/periodic_flush_controller.h"
#include "io/block/block_identity.h"

namespace io {
class ICompressor;
}
namespace stglib::shared {
class IArchBackupReader;
class IArchBlockReader;
class IRestoreLayer;
}  // namespace stglib::shared

namespace stglib::tstg {

class CFibContentMeta;
class CIntFibFingerprintProvider;
class CIntFibMeta;
class CStgInternal;

// A FIB whose data blocks live in the storage's own blocks store: read block by block, exported
// as a restore layer, and written (appends, replacements, tail cuts) between the folder's opening
// for update and Complete. A stored descriptor owns one usage reference of its storage block: the
// reference is taken before the descriptor changes and the former block's is given back after.
// Every data block written or referred to is first brought under the options' encryption.
//
// No lock of its own: one caller drives an object at a time; the metadata and the blocks store
// guard themselves. Holds the storage internals, so a closed storage fails every later access.
class CIntFib final : public CFibLayer<IIntFib, CIntFibMeta, CIntFibFingerprintProvider> {
 public:
  // Built only by OpenIntFib and OpenIntFibForUpdate. The archive block reader is asked for at
  // the first archived block, so a storage whose archive is unreachable still serves its other
  // blocks.
  CIntFib(std::string folderPath, std::shared_ptr<CIntFibMeta> record, std::shared_ptr<CStgInternal> internals,
          const SFibRecordOptions& options);
  ~CIntFib() override;
  CIntFib(const CIntFib&) = delete;
  CIntFib& operator=(const CIntFib&) = delete;

  // IFileLayer
  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) override;
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) override;

  // IFib
  io::block::compression_spec_t GetCompressionSpec() override;
  bool IsFlushNeeded() override;
  void Flush() override;
  void GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) override;
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t blockId) override;
  void DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) override;
  // Always true.
  bool CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) override;
  // enableFlush is not read.
  void ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) override;
  void AppendBlock(const io::block::fib_block_ref_t& blockDesc) override;
  void AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) override;
  void AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<CFibBlockInfo>& blocks) override;
  // Changes nothing: the record keeps its update mark, which the next opening for update reports.
  void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& completionPort) override;
  void Complete() override;

  // IIntFib
  bool GetBlockDescriptor(std::uint64_t blockId, CFibBlockInfo& info) override;
  void ReplaceBlockRef(std::uint64_t blockId, const CFibBlockInfo& info, bool append) override;
  void CopyBlocksToBlockStore(const std::shared_ptr<IIntFib>& source, const copy_progress_ptr_t& copyProgress,
                              bool delayLoad) override;
  std::shared_ptr<CBlocksStore> GetBlocksStore() override;
  void AppendArchBlock(std::uint64_t blockId, const CFibBlockInfo& info) override;
  void SetBlockInBlob(std::uint64_t blockId, std::uint32_t blobRef, std::uint32_t blobId, std::uint32_t offset,
                      const crypto::CKeySetId& keySetId) override;

  const SFibRecordOptions& GetOptions() const { return m_options; }
  const std::string& GetFolderPath() const { return m_folderPath; }

  // Descriptors are handed to a restore point in batches: the list is handed over once it holds
  // more than this many pairs.
  static constexpr std::uint64_t kExportBatchSize = 4000;

 private:
  CFibContentMeta& Content();
  std::shared_ptr<shared::IRestoreLayer> MakeRestoreLayer();
  void ExportBlocks(shared::IFileRestorePoint& restorePoint, std::uint16_t layer);
  void GroundArchivedBlocks(shared::IFileRestorePoint& restorePoint, std::uint16_t layer);
  io::block::data_block_ref_t ReadArchivedBlock(std::uint64_t blockId, const CFibBlockInfo& info, std::uint32_t mode);
  // Writes the data block, under the options' encryption, into the blocks store with one
  // reference; its storage block id, and the key set of what was stored.
  std::uint64_t StoreDataBlock(const io::block::fib_block_ref_t& block, io::block::keyset_id_ptr_t& keySetId);
  pool::pooled_buffer_t ZeroBlockDigest(std::uint64_t size);

  SFibRecordOptions m_options;
  std::shared_ptr<io::ICompressor> m_compressor;
  io::block::block_geometry_t m_geometry;
  std::string m_folderPath;
  std::shared_ptr<shared::IArchBackupReader> m_archBackupReader;
  // Made from the archive backup reader on first use; shared with the restore layers.
  std::shared_ptr<shared::IArchBlockReader> m_archBlockReader;
  CPeriodicFlushController m_flushController;
  CItemBlockEncryption m_encryption;
};

}  // namespace stglib::tstg
