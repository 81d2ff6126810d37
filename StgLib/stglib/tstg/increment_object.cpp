// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/increment_object.h"

#include <algorithm>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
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
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/sparse_array.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Rounds up so that a partial last block counts: with blocks of 1,048,576 bytes, a size of
// 2,500,000 gives 3,548,575 / 1,048,576 = 3. An exact multiple adds no extra block, and a size of
// 0 gives 0.
std::uint64_t block_count_of(std::uint64_t size, std::uint64_t blockSize) { return (size + blockSize - 1) / blockSize; }

// Readers and entry setters are given the length in 32 bits; the checked cast is there so that a
// larger value is not cut silently.
std::uint32_t entry_size(const CFibBlockInfo& info) {
  return util::checked_cast<std::uint32_t>(info.GetMetrics().GetLength());
}

}  // namespace

CIncrement::CIncrement(std::string folderPath, std::shared_ptr<CIncrementMeta> record,
                       std::shared_ptr<CStgInternal> internals, const SFibRecordOptions& options)
    : CPatchBlocksLayer(std::move(folderPath), std::move(record), std::move(internals), options) {}

CIncrement::~CIncrement() = default;

// Taken from the record and not summed from the entries: an increment holds only the changed
// blocks, so their lengths do not add up to the file's size.
std::uint64_t CIncrement::GetSrcFileSize() { return m_record->GetFibSize(); }

// The text carries its own full stop: the name a gives "Increment a.". Clone and the export errors
// use this form, while WriteBlock and Complete report the bare record name.
std::string CIncrement::GetDisplayName() { return "Increment " + m_record->GetName() + "."; }

// This is the setting the increment was opened with, not one read from stored blocks. After
// OpenIncrement it is the kCompressionNone setting, whatever the blocks themselves use.
io::block::compression_spec_t CIncrement::GetCompressionSpec() { return m_options.Compression; }

std::shared_ptr<CIncrementMeta> CIncrement::GetIncrementMeta() { return m_record; }

// Built on first use and then kept, so an increment whose reads meet no archived or blob entry
// needs no archive reader. The unguarded caching relies on the rule of one thread at a time.
shared::IArchBlockReader& CIncrement::ArchBlockReader() {
  if (!m_archReader) throw exc::runtime_exc_t("There is no archive reader.");
  if (!m_archBlockReader)
    m_archBlockReader = MakeItemArchBlockReader(m_archReader, m_folderPath, m_record->GetName(), GetStdBlockSize());
  return *m_archBlockReader;
}

void CIncrement::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) {
  try {
    const std::uint64_t size = m_record->GetFibSize();
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Exporting increment blocks. Layer file size: [%1].", size));
    // Read once and used twice. A completed increment passes true along with its size, an
    // unfinished one under forceExport passes false, and an unfinished one without it throws
    // before the restore point is touched.
    const bool inProgress = m_record->IsUpdateInProgress();
    if (inProgress) {
      if (!forceExport) throw exc::runtime_exc_t("Incremental backup of the item was not completed.");
      logging::channels::stg().warning(
          "Incremental backup of the item has not been completed recently. Forcing increment data export (force "
          "export flag is set).");
    }
    restorePoint->UpdateFileSize(size, !inProgress);
    const std::uint64_t blockSize = GetStdBlockSize();
    // The reader is made directly and not through ArchBlockReader(), so the check for a missing
    // archive reader made there is not applied to an export.
    ExportRecordLayer(*restorePoint, *m_internals, *GetBlocksStore(),
                      MakeItemArchBlockReader(m_archReader, m_folderPath, m_record->GetName(), blockSize), *m_record,
                      blockSize, size, true);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export restore metadata. Increment: [%1].", GetDisplayName(), e);
  }
}

// Leaves the restore point as it is and raises no error, so a caller must not take a normal return
// as a sign that references were replaced.
void CIncrement::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  logging::channels::stg().info(util::str_format(
      "Increment doesn't support replacement of arch. block references to ground blocks, patch '%1', storage '%2'.",
      m_record->GetName(), m_internals->GetDisplayPath()));
}

void CIncrement::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  m_record->SetProperties(props);
  m_internals->GetMeta().Flush(
      true, util::str_format("Changes in custom properties of the increment '%1'.", m_record->GetName()));
}

std::shared_ptr<cnt::CSparseArray<bool>> CIncrement::GetDefinedBlocksMask() {
  try {
    const std::uint64_t blockSize = static_cast<std::uint64_t>(GetBlocksStore()->GetStgFormat()->GetStdBlockSize());
    // One element per block of the file, false by default, so a block without an entry reads as
    // not defined.
    auto mask = std::make_shared<cnt::CSparseArray<bool>>(block_count_of(m_record->GetFibSize(), blockSize), false);
    const std::uint64_t count = m_record->GetBlocksCount();
    // The walk goes by entry index, not by block number. Lookups by number hide reserved places,
    // but this walk meets them and has to leave them out itself.
    for (std::uint64_t i = 0; i < count; ++i) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      m_record->GetBlockSummary(i, info, fibBlockId);
      if (!info.IsReserved()) mask->Set(fibBlockId, true);
    }
    return mask;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize bitmask of blocks defined in increment '%1'.", m_record->GetName(),
                            e);
  }
}

// The steps run in a fixed order: check the size, note the old entry, store the new data, point
// the entry at it, and only then release the old storage block. The old block thus keeps its
// reference as long as the entry may still name it.
void CIncrement::WriteBlock(const io::block::fib_block_ref_t& block) {
  const io::block::block_identity_t& identity = block->GetIdentity();
  const std::uint64_t fibBlockId = identity.GetBlockId();
  try {
    const std::uint32_t size = util::checked_cast<std::uint32_t>(identity.GetLength());
    m_record->CheckBlockSize(fibBlockId, size);
    CFibBlockInfo old;
    bool holds = false;
    if (m_record->FindFibBlock(fibBlockId, old)) {
      logging::channels::stg().warning("FIB block [%1] was added to increment early and will be deleted.", fibBlockId);
      // Only a stored entry has a storage block reference to give back. Replacing a sparse,
      // archived or blob entry releases nothing.
      holds = old.IsStored();
    }
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    if (block->IsSparse()) {
      pool::byte_vector_t digest;
      // A sparse block puts nothing in the store. Its digest is looked up by size, so a short last
      // block gets the digest for its own length and not that of a full block.
      m_internals->GetSparseDictionary().GetDigest(size, digest);
      m_record->SetSparseBlock(fibBlockId, size, digest);
    } else {
      // From here on `data` stands in for the caller's block: the digest and key set id recorded
      // in the entry have to describe what went into the store.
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
        ReleaseUntakenBlock(*store, *m_record, fibBlockId, id, holds, old.GetStorageBlockId());
        throw;
      }
    }
    // Suppose the old entry refers to storage block 7 with one reference, and deduplication
    // answers the same content with id 7 again, now with two. Releasing the old one leaves one,
    // and the entry stays backed. Released before the write, the count would have fallen to zero.
    if (holds) store->ReleaseBlock(old.GetStorageBlockId());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append block to the increment [%1]. Block offset: [%2], size: [%3].",
                            m_record->GetName(), identity.GetOffset(), identity.GetLength(), e);
  }
  // Reached only when the write succeeded. It merely reports the amount written; IsFlushNeeded
  // asks the same controller, and the flush itself is left to the caller.
  m_flushController.OnDataWritten(identity.GetOffset(), identity.GetLength());
}

void CIncrement::ResetBlock(std::uint64_t fibBlockId) {
  CFibBlockInfo info;
  // A reserved place counts as absent for this lookup, so trying to reset one ends in this error
  // too.
  if (!m_record->FindFibBlock(fibBlockId, info))
    throw exc::runtime_exc_t("Unable to reset increment block. There is no block with id [%1].", fibBlockId);
  // `info` was filled beforehand because the storage block id is still needed once the entry is
  // gone.
  m_record->ResetBlock(fibBlockId);
  // Only once no entry refers to it: the other order could free a block still referred to.
  if (info.IsStored()) GetBlocksStore()->ReleaseBlock(info.GetStorageBlockId());
}

io::block::fib_block_ref_t CIncrement::ReadBlockEx(std::uint64_t fibBlockId) {
  try {
    CFibBlockInfo info;
    if (!m_record->FindFibBlock(fibBlockId, info)) return io::block::fib_block_ref_t();
    // The start of a block depends on the standard size even when the block itself is shorter: id
    // 3 with blocks of 1,048,576 bytes starts at 3,145,728.
    const std::uint64_t offset = fibBlockId * GetStdBlockSize();
    const std::uint32_t size = entry_size(info);
    if (info.IsSparse()) return io::block::CreateSparseFibBlock(offset, fibBlockId, size);
    if (info.IsArchived()) {
      shared::IArchBlockReader& reader = ArchBlockReader();
      std::string version;
      // The version is optional. Without one the reader gets an empty string, whatever the failed
      // lookup may have left in it.
      if (!m_record->GetBlockVersion(fibBlockId, version)) version.clear();
      return io::block::CreateFibBlock(
          offset, fibBlockId,
          reader.ReadArchBlock(fibBlockId, size, info.GetArchiveRef(), info.GetMetrics().GetDigestRef(),
                               info.GetMetrics().GetSharedMember(), 0, version));
    }
    // The data lies inside a larger blob, so the reader needs the blob's id and the offset within
    // it. No block version is looked up for this kind.
    if (info.IsBlockInBlob()) {
      shared::IArchBlockReader& reader = ArchBlockReader();
      return io::block::CreateFibBlock(
          offset, fibBlockId,
          reader.ReadArchBlockInBlock(fibBlockId, info.GetBlobId(), info.GetBlobOffset(), size, info.GetPackedValue(),
                                      info.GetMetrics().GetDigestRef(), info.GetMetrics().GetSharedMember(), 0));
    }
    // By now sparse, archived and blob entries have been dealt with. Whatever remains must have a
    // storage block, or the id read below would mean nothing.
    if (!info.IsStored())
      throw exc::runtime_exc_t("Cannot read block of location type [%1]: it holds no data.",
                               std::string(SBlockLocation::GetName(info.GetLocation())));
    return io::block::CreateFibBlock(offset, fibBlockId, GetBlocksStore()->ReadBlock(info.GetStorageBlockId(), false));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block from increment [%1]. Block id: [%2]", m_record->GetName(), fibBlockId,
                            e);
  }
}

bool CIncrement::HasBlock(std::uint64_t fibBlockId) {
  CFibBlockInfo info;
  // True means that there is an entry, not that data lies in this storage: sparse blocks and
  // archive references count as held as well.
  return m_record->FindFibBlock(fibBlockId, info);
}

bool CIncrement::IsSparseBlock(std::uint64_t fibBlockId) {
  CFibBlockInfo info;
  // Throwing keeps "not sparse" apart from "not in this increment". A caller that does not know
  // whether the block is there should ask HasBlock first.
  if (!m_record->FindFibBlock(fibBlockId, info))
    throw exc::runtime_exc_t("Failed to determine block type, increment does not contain block, block id = [%1]",
                             fibBlockId);
  return info.IsSparse();
}

void CIncrement::SetExpectedSize(std::uint64_t size) {
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Setting expected FIB increment size: '%1'.", size));
  // Unlike Complete, this does not clear the update mark: an increment being written still counts
  // as unfinished afterwards.
  m_record->SetExpectedSize(size);
  m_internals->GetMeta().Flush(true, "Increment expected size changed.");
  trace.finish_ok();
}

void CIncrement::Complete(std::uint64_t newFibSize) {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Completing update of the increment [%1]. New size of the FIB: [%2].",
                                            m_record->GetName(), newFibSize));
    // To be called after the last block is written: once the mark is cleared, ExportFileBase
    // accepts the increment without force. The flush then commits the size and the cleared mark.
    m_record->CompleteUpdate(newFibSize);
    m_internals->GetMeta().Flush(true, "Increment update has finished.");
    trace.finish_with_message("Update completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete update of the increment [%1]. New size of the FIB is [%2].",
                            m_record->GetName(), newFibSize, e);
  }
}

// The source's blocks replace entries of the same number here, and entries the source does not
// define stay. This method neither sets the FIB size nor clears the update mark, and it makes no
// flush of its own.
void CIncrement::Clone(const std::shared_ptr<IIncrement>& source) {
  // Declared outside the try so that the handler can name the source. It is still empty if getting
  // the name is what failed.
  std::string sourceName;
  try {
    sourceName = source->GetDisplayName();
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Performing increment [%1] clone operation.", sourceName));
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    // The clone shares the source's storage blocks by id: ids of another storage would count
    // references of unrelated blocks here.
    if (source->GetBlocksStore() != store)
      throw exc::runtime_exc_t("The source increment does not lie in the storage of the target increment.");
    const std::shared_ptr<CIncrementMeta> from = source->GetIncrementMeta();
    const std::uint64_t count = from->GetBlocksCount();
    // Archived and blob entries have no storage block to share: refused before anything changes.
    for (std::uint64_t i = 0; i < count; ++i) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      from->GetBlockSummary(i, info, fibBlockId);
      if (!info.IsReserved() && !info.IsSparse() && !info.IsStored())
        throw exc::runtime_exc_t("Unable to clone increment block [%1]: blocks of location type [%2] cannot be cloned.",
                                 fibBlockId, std::string(SBlockLocation::GetName(info.GetLocation())));
    }
    // The first pass has left only reserved, sparse and stored entries, so the else branch below
    // can count on a storage block id.
    for (std::uint64_t i = 0; i < count; ++i) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      from->GetBlockSummary(i, info, fibBlockId);
      // A reserved place has no data to share. Skipping it also keeps an entry this increment may
      // already have for that block.
      if (info.IsReserved()) continue;
      const std::uint32_t size = entry_size(info);
      CFibBlockInfo old;
      // Noted before the entry is overwritten, and `old` is consulted only when the lookup found
      // something.
      const bool holds = m_record->FindFibBlock(fibBlockId, old) && old.IsStored();
      if (info.IsSparse()) {
        pool::byte_vector_t digest;
        m_internals->GetSparseDictionary().GetDigest(size, digest);
        m_record->SetSparseBlock(fibBlockId, size, digest);
      } else {
        io::block::keyset_id_ptr_t keySetId = info.GetMetrics().GetSharedMember();
        // The id returned may differ from the source's, since a block under another key set is
        // copied and not shared. The entry is written with this id and with keySetId as it stands
        // after the call.
        const std::uint64_t id = m_encryption.TakeStoredBlock(*store, info.GetStorageBlockId(), keySetId, m_compressor,
                                                              m_options.Dedup, fibBlockId);
        try {
          m_record->SetDataBlock(fibBlockId, size, info.GetMetrics().GetDigestRef(), id, keySetId);
        } catch (...) {
          // The entry did not take the reference just added for it.
          store->ReleaseBlock(id);
          throw;
        }
      }
      // Last for the same reason as in WriteBlock: the old entry may already refer to the very
      // block just taken, for instance when the same source is cloned twice.
      if (holds) store->ReleaseBlock(old.GetStorageBlockId());
    }
    trace.finish_with_message("Clone completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to clone increment [%1].", sourceName, e);
  }
}

void CIncrement::ExportDigests(digest::IEditableDigestsArray& digests) {
  try {
    // Entries past the end of the file are skipped. A file of two and a half blocks has a limit of
    // 3, so ids 0 to 2 are exported and id 3 is not.
    const std::uint64_t limit = block_count_of(m_record->GetFibSize(), GetStdBlockSize());
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    const std::uint64_t count = m_record->GetBlocksCount();
    for (std::uint64_t i = 0; i < count; ++i) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      m_record->GetBlockSummary(i, info, fibBlockId);
      if (info.IsReserved() || fibBlockId >= limit) continue;
      digest::digest_bytes_t digest;
      if (info.IsStored()) {
        shared::SBlockRestoreDescriptor descriptor;
        // For a stored block the digest comes from the store's own descriptor, not from the copy
        // in the entry.
        store->ExportBlockRestoreDescriptor(0, info.GetStorageBlockId(), descriptor);
        descriptor.GetDigest(digest);
      } else if (info.IsBlockInBlobReserved()) {
        // Such a place has no content yet, so there is no digest to give, and the export fails as
        // a whole instead of leaving a silent gap.
        throw exc::runtime_exc_t("Cannot export digest of reserved block in blob: %1", fibBlockId);
      } else {
        // Sparse, archived and block-in-block entries carry the digest of their content.
        digest = info.GetMetrics().GetDigest();
      }
      digests.SetElement(fibBlockId, digest);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export digests for increment [%1].", GetDisplayName(), e);
  }
}

bool CIncrement::IsFlushNeeded() { return m_flushController.IsFlushNeeded(); }

void CIncrement::ReserveBlocks4Write(const std::shared_ptr<cnt::CBlocksBitMask>& blocks) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Reserving blocks in target increment (for write).");
    // The places hold no data and lookups by number pass over them, so HasBlock stays false for
    // such a block until WriteBlock fills its place.
    m_record->ReserveBlocks(*blocks);
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to reserve blocks in increment.", e);
  }
}

// For an increment whose entries already carry storage block ids of the source's store while the
// data is still lacking in its own. Blocks are fetched by those same ids and the entries are not
// rewritten, so the ids must really stem from that store.
void CIncrement::ResyncBlockStore(const std::shared_ptr<IIncrement>& source, const copy_progress_ptr_t& copyProgress,
                                  std::uint8_t delayLoad) {
  try {
    const std::shared_ptr<CBlocksStore> from = source->GetBlocksStore();
    const std::shared_ptr<CBlocksStore> own = GetBlocksStore();
    const std::uint64_t count = m_record->GetBlocksCount();
    std::uint64_t copied = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t id = 0;
      // Two cases are skipped: an entry that yields no storage block id, and an id the own store
      // already has allocated. Because of the second, a repeated run fetches only what is still
      // lacking.
      if (!m_record->GetStorageBlockId(i, id) || own->IsBlockAllocated(id)) continue;
      own->CopyBlockFrom(id, *from, delayLoad != 0);
      // Progress is optional and moves per copied block, not per entry, so skipped entries do not
      // advance it.
      if (copyProgress) copyProgress->Advance(1);
      ++copied;
    }
    logging::channels::stg().info(
        util::str_format("[%1] increment blocks were processed. [%2] blocks were copied.", count, copied));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy increment data blocks to a new block store.", e);
  }
}

std::shared_ptr<IIncrement> OpenIncrementForUpdate(const std::string& folderPath,
                                                   const std::shared_ptr<CIncrementMeta>& record,
                                                   const std::shared_ptr<CStgInternal>& internals,
                                                   const SFibRecordOptions& options) {
  // Marked before the object exists, so the increment returned is already flagged as unfinished
  // when its first block is written.
  record->SetUpdateInProgress();
  return std::make_shared<CIncrement>(folderPath, record, internals, options);
}

std::shared_ptr<IIncrement> OpenIncrement(const std::string& folderPath, const std::shared_ptr<CIncrementMeta>& record,
                                          const std::shared_ptr<CStgInternal>& internals) {
  // Nothing is marked here, so opening a completed increment this way leaves it open to export.
  // Deduplication is turned off and the compression is set to kCompressionNone.
  SFibRecordOptions options;
  options.Dedup = false;
  options.SetCompression(
      io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone));
  return std::make_shared<CIncrement>(folderPath, record, internals, options);
}

void ReleaseIncrementBlocks(CIncrementMeta& record, const std::shared_ptr<CStgInternal>& internals) {
  logging::channels::stg().trace(util::str_format("Number of inc. blocks: [%1].", record.GetBlocksCount()));
  const std::shared_ptr<CBlocksStore> store = internals->GetBlocksStore();
  // Each id passed to the callback gives up one reference. A storage block shared with another
  // increment, as after Clone, stays for as long as that one's reference remains.
  record.ReleaseBlocks([&](std::uint64_t id) { store->ReleaseBlock(id); });
  // Cleared right after the release, so that no entry goes on naming a block whose reference was
  // given back. Releasing the same entries again would otherwise count down references that belong
  // to others.
  record.ClearBlocks();
}

}  // namespace stglib::tstg
