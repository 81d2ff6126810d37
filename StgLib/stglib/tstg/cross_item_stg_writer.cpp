// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/cross_item_stg_writer.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

// Gives back the references a failed rehydration wrote for paths that never took them; the
// last one queues the block for deletion. The failure that stopped the rehydration is what the
// caller hears about, so a failure here is only logged.
void ReleaseUnclaimedRefs(CBlocksStore& blocksStore, std::uint64_t id, std::uint64_t count) noexcept {
  try {
    // Each call gives back one reference. An exception ends the loop, leaving the remaining
    // references in place, and a count of 0 does nothing.
    for (std::uint64_t i = 0; i < count; ++i) blocksStore.ReleaseBlock(id);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc("Failed to release [%1] unused references of the rehydrated block [%2].",
                                         count, id, e);
  }
}

}  // namespace

// The block size is read through internals during construction, so it must not be null.
CCrossItemStgWriter::CCrossItemStgWriter(const std::shared_ptr<CStgInternal>& internals,
                                         const std::shared_ptr<shared::IStgItemsCollection>& items,
                                         const SMetaFlushSettings& flush, flush_clock_t clock)
    : m_geometry(static_cast<std::uint64_t>(internals->GetFormat()->GetStdBlockSize())),
      m_cache(internals, items),
      m_internals(internals),
      m_flushController(std::move(clock)) {
  m_flushController.Init(flush);
}

// Writes the block once with one reference per path, then points each path's item at the new id.
// If the second of three paths fails, one reference is claimed and 3 - 1 = 2 are released. The
// first path keeps its reference and stays on the new block.
void CCrossItemStgWriter::RehydrateBlock(const io::block::data_block_ref_t& block,
                                         const std::vector<SInsidePath>& paths) {
  // Without paths the block would be written with no references and nothing would point to it.
  if (paths.empty()) return;
  const std::shared_ptr<CBlocksStore> blocksStore = m_internals->GetBlocksStore();
  // All references are taken up front, so the block is already fully counted before the first item
  // refers to it. The same path given twice counts as two.
  const std::uint64_t id =
      blocksStore->WriteBlock(block, nullptr, false, util::checked_cast<std::int32_t>(paths.size()));
  // The store computes the digest of a block that comes without one.
  const pool::pooled_buffer_t digest = block->HasDigest()
                                           ? pool::pooled_buffer_t(block->GetDigest().data(), block->GetDigest().size())
                                           : blocksStore->GetBlockDigest(id);
  // The key set is passed on only for an encrypted block; otherwise the items receive null.
  const keyset_id_ptr_t keySet = block->IsEncrypted() ? block->GetKeySetIdPtr() : keyset_id_ptr_t();

  std::uint64_t claimed = 0;
  try {
    for (const SInsidePath& path : paths) {
      try {
        m_cache.GetItem(path.itemId)->RehydrateBlock(path.fibBlockId, SDigestBytes(digest), keySet, id);
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to update reference to datablock in item '%1' (id '%2'), block number '%3'",
                                m_cache.GetItemName(path.itemId), path.itemId, path.fibBlockId, e);
      }
      // Counted only after the item accepted the block, so the path that failed is among the
      // unclaimed ones.
      ++claimed;
    }
  } catch (const std::exception&) {
    // Runs before the rethrow and lets no exception out, so the caller receives the original
    // error.
    ReleaseUnclaimedRefs(*blocksStore, id, paths.size() - claimed);
    throw;
  }
  // One block is reported however many paths share it, since the data was written once. The offset
  // is derived from the first path's block index. A failed rehydration never gets here.
  m_flushController.OnDataWritten(m_geometry.BlockToOffset(paths.front().fibBlockId), m_geometry.GetBlockSize());
}

// The controller is told only after the metadata flush has returned, so a flush that throws is not
// recorded as done.
void CCrossItemStgWriter::Flush() {
  m_internals->GetMeta().Flush(false, std::string());
  m_flushController.OnFlushed();
}

}  // namespace stglib::tstg
