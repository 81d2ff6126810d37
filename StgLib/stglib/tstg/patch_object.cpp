// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/patch_object.h"

#include <algorithm>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/item_arch_block_reader.h"
#include "StgLib/stglib/tstg/item_fingerprints.h"
#include "StgLib/stglib/tstg/layer_blocks_export.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/untaken_block_ref.h"
#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "io/block/zero_block_digest.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

CPatch::CPatch(std::string folderPath, std::shared_ptr<CPatchMeta> record, std::shared_ptr<CStgInternal> internals,
               const SFibRecordOptions& options)
    : CPatchBlocksLayer(std::move(folderPath), std::move(record), std::move(internals), options) {}

CPatch::~CPatch() = default;

std::uint64_t CPatch::GetSrcFileSize() { return m_record->GetOriginalFibSize(); }

std::string CPatch::GetDisplayName() { return "Patch " + m_record->GetName() + "."; }

void CPatch::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool) {
  try {
    const std::uint64_t size = GetSrcFileSize();
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Exporting patch blocks. Layer file size: [%1].", size));
    restorePoint->UpdateFileSize(size, true);
    const std::uint64_t blockSize = GetStdBlockSize();
    ExportRecordLayer(*restorePoint, *m_internals, *GetBlocksStore(),
                      MakeItemArchBlockReader(m_archReader, m_folderPath, m_record->GetName(), blockSize), *m_record,
                      blockSize, size, false);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export restore metadata. Patch: [%1].", GetDisplayName(), e);
  }
}

void CPatch::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  logging::channels::stg().info(util::str_format(
      "Patch doesn't support replacement of arch. block references to ground blocks, patch '%1', storage '%2'.",
      m_record->GetName(), m_internals->GetDisplayPath()));
}

void CPatch::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  m_record->SetProperties(props);
  m_internals->GetMeta().Flush(true, util::str_format("Update of the patch properties ('%1').", m_record->GetName()));
}

bool CPatch::IsFlushNeeded() {
  if (m_flushController.IsFlushNeeded()) return true;
  if (m_internals->GetMeta().GetMetaStore()->IsFlushNeeded()) return true;
  return GetBlocksStore()->IsFlushNeeded();
}

bool CPatch::FindHeldStorageBlock(std::uint64_t fibBlockId, std::uint64_t& storageBlockId) {
  CFibBlockInfo info;
  if (!m_record->FindFibBlock(fibBlockId, info) || !info.IsStored()) return false;
  storageBlockId = info.GetStorageBlockId();
  return true;
}

void CPatch::WriteBlock(const io::block::fib_block_ref_t& block) {
  const io::block::block_identity_t& identity = block->GetIdentity();
  const std::uint64_t fibBlockId = identity.GetBlockId();
  try {
    const std::uint32_t size = util::checked_cast<std::uint32_t>(identity.GetLength());
    m_record->CheckBlockBounds(fibBlockId, size);
    std::uint64_t held = 0;
    const bool holds = FindHeldStorageBlock(fibBlockId, held);
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    if (block->IsSparse()) {
      pool::byte_vector_t digest;
      m_internals->GetSparseDictionary().GetDigest(size, digest);
      m_record->SetSparseBlock(fibBlockId, size, digest);
    } else {
      const io::block::data_block_ref_t data =
          m_encryption.ForStore(block->GetDataBlockRef(), m_compressor.get(), fibBlockId);
      const std::uint64_t id = store->WriteBlock(data, m_compressor, m_options.Dedup, 1);
      try {
        // A block handed over without a digest got one from the store's calculator.
        const pool::pooled_buffer_t digest =
            data->HasDigest() ? pool::pooled_buffer_t(data->GetDigest().data(), data->GetDigest().size())
                              : store->GetBlockDigest(id);
        m_record->SetDataBlock(fibBlockId, size, digest, id, data->GetKeySetIdPtr());
      } catch (...) {
        // The store counted a reference for the entry: one the entry did not take would never be freed.
        ReleaseUntakenBlock(*store, *m_record, fibBlockId, id, holds, held);
        throw;
      }
    }
    if (holds) store->ReleaseBlock(held);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append block to the patch [%1]. Block offset: [%2], size: [%3].",
                            m_record->GetName(), identity.GetOffset(), identity.GetLength(), e);
  }
  m_flushController.OnDataWritten(identity.GetOffset(), identity.GetLength());
}

void CPatch::LinkFibBlock(std::uint64_t fibBlockId, const CFibBlockInfo& info) {
  const std::uint64_t length = info.GetMetrics().GetLength();
  try {
    const std::uint32_t size = util::checked_cast<std::uint32_t>(length);
    m_record->CheckBlockBounds(fibBlockId, size);
    std::uint64_t held = 0;
    const bool holds = FindHeldStorageBlock(fibBlockId, held);
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    if (info.IsSparse()) {
      pool::byte_vector_t digest;
      m_internals->GetSparseDictionary().GetDigest(size, digest);
      m_record->SetSparseBlock(fibBlockId, size, digest);
    } else {
      io::block::keyset_id_ptr_t keySetId = info.GetMetrics().GetSharedMember();
      const std::uint64_t id = m_encryption.TakeStoredBlock(*store, info.GetStorageBlockId(), keySetId, m_compressor,
                                                            m_options.Dedup, fibBlockId);
      try {
        m_record->SetDataBlock(fibBlockId, size, store->GetBlockDigest(id), id, keySetId);
      } catch (...) {
        // The entry did not take the reference just added for it.
        store->ReleaseBlock(id);
        throw;
      }
    }
    if (holds) store->ReleaseBlock(held);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to detach block from the FIB and attach it to the patch [%1]. FIB block ID: [%2], size: [%3]. ",
        m_record->GetName(), fibBlockId, length, e);
  }
}

void CPatch::Complete() {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Completing update of the patch [%1] in storage [%2].", m_record->GetName(),
                                            m_internals->GetDisplayPath()));
    m_internals->GetMeta().Flush(true, "Patch update has finished");
    trace.finish_with_message("Patch update is completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete patch update. Patch: [%1].", m_record->GetName(), e);
  }
}

void CPatch::ResyncBlockStore(const std::shared_ptr<IPatch>& source, const copy_progress_ptr_t& copyProgress,
                              std::uint8_t delayLoad) {
  try {
    const std::shared_ptr<CBlocksStore> own = GetBlocksStore();
    const std::shared_ptr<CBlocksStore> from = source->GetBlocksStore();
    const std::uint64_t count = m_record->GetBlocksCount();
    std::uint64_t copied = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t id = 0;
      if (!m_record->GetStorageBlockId(i, id) || own->IsBlockAllocated(id)) continue;
      own->CopyBlockFrom(id, *from, delayLoad != 0);
      if (copyProgress) copyProgress->Advance(1);
      ++copied;
    }
    logging::channels::stg().info(
        util::str_format("[%1] patch blocks were processed. [%2] blocks were copied.", count, copied));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy patch data blocks to a new block store.", e);
  }
}

std::shared_ptr<IPatch> OpenPatch(const std::string& folderPath, const std::shared_ptr<CPatchMeta>& record,
                                  const std::shared_ptr<CStgInternal>& internals) {
  SFibRecordOptions options;
  options.Dedup = false;
  options.SetCompression(
      io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone));
  return std::make_shared<CPatch>(folderPath, record, internals, options);
}

std::shared_ptr<IPatch> OpenPatchForUpdate(const std::string& folderPath, const std::shared_ptr<CPatchMeta>& record,
                                           const std::shared_ptr<CStgInternal>& internals,
                                           const SFibRecordOptions& options) {
  return std::make_shared<CPatch>(folderPath, record, internals, options);
}

void ReleasePatchBlocks(const std::shared_ptr<CPatchMeta>& record, const std::shared_ptr<CStgInternal>& internals) {
  logging::channels::stg().trace(util::str_format("Number of patch blocks: [%1].", record->GetBlocksCount()));
  const std::shared_ptr<CBlocksStore> store = internals->GetBlocksStore();
  record->ReleaseBlocks([&](std::uint64_t id) { store->ReleaseBlock(id); });
  record->ClearBlocks();
}

}  // namespace stglib::tstg
