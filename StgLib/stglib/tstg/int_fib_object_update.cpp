// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/int_fib_object.h"

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/zero_block_digest.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Descriptors keep block sizes in 32 bits and no block is longer than the standard size; a longer
// length from a writer or a peer would be cut and describe other bytes than the ones stored.
std::uint32_t CheckedBlockLength(std::uint64_t length, std::uint64_t stdBlockSize) {
  // A length equal to the standard size passes and one byte more throws, so the cast below drops
  // no bits as long as the standard size itself fits in 32 bits.
  if (length > stdBlockSize)
    throw exc::runtime_exc_t("Invalid FIB block length [%1]: the standard block size is [%2].", length, stdBlockSize);
  return static_cast<std::uint32_t>(length);
}

// Gives back the reference taken for a descriptor that could not be written, so that the block
// does not stay counted with nothing pointing at it.
void GiveBackReference(CBlocksStore& store, std::uint64_t storageBlockId) {
  // Called from catch blocks that go on to rethrow the failed descriptor write. An exception
  // leaving this function would replace that first error, so a failed release is only logged and
  // the reference stays counted.
  try {
    store.ReleaseBlock(storageBlockId);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc("Failed to give back the reference of block [%1].", storageBlockId, e);
  }
}

}  // namespace

// Takes the digest from the same dictionary the importer asks whether a block is all zeros, so a
// sparse descriptor carries the digest of real zeros of that size. The digest goes with the size:
// a short last block needs its own.
pool::pooled_buffer_t CIntFib::ZeroBlockDigest(std::uint64_t size) {
  return m_internals->GetSparseDictionary().GetDigestRef(size);
}

// On return the caller holds the one reference counted here. It must end up in a descriptor or go
// back through GiveBackReference.
std::uint64_t CIntFib::StoreDataBlock(const io::block::fib_block_ref_t& block, io::block::keyset_id_ptr_t& keySetId) {
  const io::block::CDataBlock& data = block->GetDataBlock();
  const std::uint64_t length = block->GetIdentity().GetLength();
  // The callers write the identity's length into the descriptor, while the data block's own size
  // is what gets stored. The two must agree before anything is written, or the descriptor would
  // state a length its bytes do not have.
  if (data.GetDataSize() != length)
    throw exc::runtime_exc_t("The FIB block length [%1] differs from the size of its data block [%2].", length,
                             data.GetDataSize());
  const io::block::data_block_ref_t stored =
      m_encryption.ForStore(block->GetDataBlockRef(), m_compressor.get(), block->GetIdentity().GetBlockId());
  // With deduplication on, the id may belong to a block already in the store, so it must not be
  // taken for a block that only this FIB uses.
  const std::uint64_t id = GetBlocksStore()->WriteBlock(stored, m_compressor, m_options.Dedup, 1);
  // Read from the block as stored and not from the caller's block, because bringing it under the
  // options' encryption can change the key set the descriptor has to name.
  keySetId = stored->GetKeySetIdPtr();
  return id;
}

void CIntFib::AppendBlock(const io::block::fib_block_ref_t& blockDesc) {
  const io::block::block_identity_t identity = blockDesc->GetIdentity();
  const std::uint64_t blockId = identity.GetBlockId();
  try {
    const std::uint32_t length = CheckedBlockLength(identity.GetLength(), m_geometry.GetBlockSize());
    // A sparse block gets a descriptor and no storage block. The early return also skips the flush
    // accounting, as no data was written.
    if (blockDesc->IsSparse()) {
      Content().AppendBlock(blockId, length, ZeroBlockDigest(length));
      return;
    }
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    io::block::keyset_id_ptr_t keySetId;
    const std::uint64_t storageBlockId = StoreDataBlock(blockDesc, keySetId);
    try {
      // The digest is asked of the store because the incoming block may have none, in which case
      // WriteBlock computes it on a copy. The lookup stays inside the try so that its failure
      // gives the reference back too.
      Content().AppendBlock(blockId, length, store->GetBlockDigest(storageBlockId), storageBlockId, keySetId);
    } catch (const std::exception&) {
      GiveBackReference(*store, storageBlockId);
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append block. FIB index: [%1]. FIB: [%2].", blockId, GetDisplayName(), e);
  }
  // Reached only for a stored block whose descriptor was accepted; a failure has already left
  // through the rethrow above.
  m_flushController.OnDataWritten(identity.GetOffset(), identity.GetLength());
}

// A replacement does not overwrite the former block in place: the new data goes through
// WriteBlock, and a former block losing its last reference is only queued until the queue is
// committed.
bool CIntFib::CanReplaceWithoutFlush(const io::block::fib_block_ref_t&) { return true; }

void CIntFib::ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool) {
  const io::block::block_identity_t identity = blockDesc->GetIdentity();
  const std::uint64_t blockId = identity.GetBlockId();
  try {
    CFibBlockInfo former;
    // The checked read comes first, so an index that does not exist fails before any data is
    // written or any reference taken. It also keeps the former storage id, which the new
    // descriptor is about to displace.
    Content().GetBlock(former, blockId);
    const std::uint32_t length = CheckedBlockLength(identity.GetLength(), m_geometry.GetBlockSize());
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    std::uint8_t changed = 0;
    if (blockDesc->IsSparse()) {
      Content().ReplaceBlock(blockId, length, ZeroBlockDigest(length), changed);
    } else {
      io::block::keyset_id_ptr_t keySetId;
      // If the new data deduplicates onto the former block, a counter of 1 becomes 2 here and
      // returns to 1 at the release below. Releasing first would find the counter at 1 and queue
      // for deletion a block still in use.
      const std::uint64_t storageBlockId = StoreDataBlock(blockDesc, keySetId);
      try {
        Content().ReplaceBlock(blockId, length, store->GetBlockDigest(storageBlockId), storageBlockId, changed,
                               keySetId);
      } catch (const std::exception&) {
        GiveBackReference(*store, storageBlockId);
        throw;
      }
      m_flushController.OnDataWritten(identity.GetOffset(), identity.GetLength());
    }
    // After the new descriptor: a block that deduplicated onto the same storage block was counted
    // up above and comes back down here.
    if (former.IsStored()) store->ReleaseBlock(former.GetStorageBlockId());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to replace FIB block. FIB index: [%1]. FIB: [%2].", blockId, GetDisplayName(), e);
  }
}

void CIntFib::AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) {
  try {
    const std::uint32_t size = CheckedBlockLength(blockSize, m_geometry.GetBlockSize());
    // One digest serves the whole area, because every block in it has the same size and content.
    // No storage block is involved, so there is no reference to give back on failure.
    Content().AppendSparseArea(blocksCount, size, ZeroBlockDigest(size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append sparse area. Blocks count: [%1]. FIB: [%2].", blocksCount,
                            GetDisplayName(), e);
  }
}

void CIntFib::AppendArchBlock(std::uint64_t blockId, const CFibBlockInfo& info) {
  try {
    const io::block::data_block_metrics_t& metrics = info.GetMetrics();
    const std::uint32_t size = CheckedBlockLength(metrics.GetLength(), m_geometry.GetBlockSize());
    CFibContentMeta& content = Content();
    // Each kind keeps its own way of pointing outside the blocks store, so no usage reference is
    // taken here. Archived and blob blocks carry over the digest and key set of the given
    // descriptor, while a sparse one gets its digest from the dictionary. A descriptor of a stored
    // block matches none of the kinds and is refused, since it would need a counted reference.
    if (info.IsSparse())
      content.AppendBlock(blockId, size, ZeroBlockDigest(size));
    else if (info.IsArchived())
      content.AppendArchivedBlock(blockId, size, info.GetArchiveRef(), metrics.GetDigest(), metrics.GetSharedMember());
    else if (info.IsBlockInBlob())
      content.AppendBlockInBlob(blockId, size, info.GetPackedValue(), info.GetBlobId(), info.GetBlobOffset(),
                                metrics.GetDigest(), metrics.GetSharedMember());
    else if (info.IsBlockInBlobReserved())
      content.AppendBlockInBlobReserved(blockId, size, info.GetPackedValue(), metrics.GetDigest(),
                                        metrics.GetSharedMember());
    else
      throw exc::runtime_exc_t("Attempt to append data block as archived");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append archived block. FIB index: [%1]. FIB: [%2].", blockId, GetDisplayName(),
                            e);
  }
}

void CIntFib::AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<CFibBlockInfo>& blocks) {
  try {
    // Blocks take consecutive indexes: with a first index of 10, three descriptors go to 10, 11
    // and 12. The first failure stops the loop and the blocks appended before it stay in the FIB.
    for (std::uint64_t k = 0; k < blocks.size(); ++k) AppendArchBlock(firstFibBlockId + k, blocks[k]);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append archived blocks. First FIB block [%1]. Count of blocks: [%2]. FIB: [%3]",
                            firstFibBlockId, static_cast<std::uint64_t>(blocks.size()), GetDisplayName(), e);
  }
}

// Points a FIB block at a block already in the storage instead of writing new data. The descriptor
// given must be sparse or name a storage block; archived and blob descriptors go through
// AppendArchBlock.
void CIntFib::ReplaceBlockRef(std::uint64_t blockId, const CFibBlockInfo& info, bool append) {
  CFibContentMeta& content = Content();
  CFibBlockInfo former;
  // A replacement reads the present descriptor through the checked read, so an index at or past
  // the end fails there before a reference is taken.
  bool existed = true;
  // An append accepts that there is no descriptor yet. The former one is then left unfilled, and
  // the release at the end must look at the existed flag before reading it.
  if (append)
    existed = content.TryGetBlock(blockId, former);
  else
    content.GetBlock(former, blockId);
  const io::block::data_block_metrics_t& metrics = info.GetMetrics();
  const std::uint32_t size = CheckedBlockLength(metrics.GetLength(), m_geometry.GetBlockSize());
  const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
  std::uint8_t changed = 0;
  if (info.IsSparse()) {
    const pool::pooled_buffer_t zero = ZeroBlockDigest(size);
    if (append)
      content.AppendBlock(blockId, size, zero);
    else
      content.ReplaceBlock(blockId, size, zero, changed);
  } else {
    io::block::keyset_id_ptr_t keySetId = metrics.GetSharedMember();
    // The descriptor must hold the id returned here and not the one in the given info, because a
    // block that has to change encryption ends up as another storage block. The key set variable
    // is passed along and then written with that id, so the two stay a pair.
    const std::uint64_t storageBlockId = m_encryption.TakeStoredBlock(*store, info.GetStorageBlockId(), keySetId,
                                                                      m_compressor, m_options.Dedup, blockId);
    try {
      if (append)
        content.AppendBlock(blockId, size, metrics.GetDigest(), storageBlockId, keySetId);
      else
        content.ReplaceBlock(blockId, size, metrics.GetDigest(), storageBlockId, changed, keySetId);
    } catch (const std::exception&) {
      GiveBackReference(*store, storageBlockId);
      throw;
    }
  }
  // Comes last, so a failure above leaves the former block with its reference. Sparse and archived
  // descriptors own no storage block and have nothing to release.
  if (existed && former.IsStored()) store->ReleaseBlock(former.GetStorageBlockId());
}

void CIntFib::SetBlockInBlob(std::uint64_t blockId, std::uint32_t blobRef, std::uint32_t blobId, std::uint32_t offset,
                             const crypto::CKeySetId& keySetId) {
  // The key set id is copied into an object of its own, so the caller's reference need not outlive
  // the call.
  m_record->SetBlockInBlob(blockId, blobRef, blobId, offset, std::make_shared<crypto::CKeySetId>(keySetId));
}

void CIntFib::DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) {
  try {
    CFibContentMeta& content = Content();
    // The cut must end exactly at the last block: with 10 blocks, deleting 3 is accepted only from
    // index 7. A request for 12 fails on the first comparison, before the subtraction could wrap.
    // Deleting 0 blocks from index 10 passes and changes nothing.
    const std::uint64_t count = content.GetBlocksCount();
    // Compared without the sum, which could wrap and let a cut run past the start of the FIB.
    if (blocksNum > count || firstBlockId != count - blocksNum)
      throw exc::runtime_exc_t(
          "The number of indexed blocks [%1] does not match to specified number of blocks to delete.", count);
    const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
    for (std::uint64_t k = 0; k < blocksNum; ++k) {
      CFibBlockInfo last;
      // The descriptor is copied out before its removal, which would otherwise lose the storage
      // id. Removing before releasing means a failed release leaves a block counted too high, not
      // a descriptor whose reference is gone.
      content.GetLastBlock(last);
      content.RemoveLastBlock();
      if (last.IsStored()) store->ReleaseBlock(last.GetStorageBlockId());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to cut tail blocks of the internal FIB. FIB: [%1]. First block to delete: [%2]. Number of blocks to "
        "delete: [%3].",
        GetDisplayName(), firstBlockId, blocksNum, e);
  }
}

bool CIntFib::GetBlockDescriptor(std::uint64_t blockId, CFibBlockInfo& info) {
  // A missing block is reported by the exception, so false is not a result callers can get.
  if (!Content().TryGetBlock(blockId, info))
    throw exc::runtime_exc_t("The block with the specified ID [%1] does not exist in internal FIB [%2].", blockId,
                             m_record->GetName());
  return true;
}

void CIntFib::Flush() {
  m_internals->GetMeta().Flush(false, std::string());
  // The controller is reset only after the metadata flush has returned; if the flush throws, the
  // data written so far still counts towards the next one.
  m_flushController.OnFlushed();
}

bool CIntFib::IsFlushNeeded() {
  // Any one of three causes is enough: the data written through this object, the state of the
  // metadata store, or a long queue of blocks waiting for deletion. The last two belong to the
  // storage, so work done through other objects can also raise them.
  if (m_flushController.IsFlushNeeded()) return true;
  if (m_internals->GetMeta().GetMetaStore()->IsFlushNeeded()) return true;
  return GetBlocksStore()->IsFlushNeeded();
}

void CIntFib::OnUpdateFail(const std::shared_ptr<synch::i_completion_port>&) {}

void CIntFib::Complete() {
  const std::string name = GetDisplayName();
  try {
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Completing FIB update. Internal FIB: [%1]", name));
    // The update is finished in the metadata before the flush, so that the flush below commits the
    // finished state together with the last descriptors. In the other order the storage file would
    // still show an update in progress.
    Content().FinishUpdate();
    logging::channels::stg().trace("Flushing metadata...");
    m_internals->GetMeta().Flush(true, "Finish of the int. FIB update.");
    m_flushController.OnFlushed();
    scope.finish_with_message("FIB update completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete FIB update. Internal FIB: [%1]", name, e);
  }
}

}  // namespace stglib::tstg
