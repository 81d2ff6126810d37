// SPDX-License-Identifier: GPL-3.0-or-later
// The frame of an incremental backup into a legacy storage with a rollback storage beside it.
#include <algorithm>
#include <stdexcept>

#include "StgLib/stglib/kolvafs/storage.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

const logging::channel_t& rollback_log() { return logging::channels::stg(); }

// Passed as the last block index when no block of the file is kept. It needs its own test, because
// adding one in 64 bits would otherwise give 0x100000000 blocks instead of 0.
constexpr std::uint32_t kNoLastBlock = 0xFFFFFFFF;

}  // namespace

// Starts an incremental run for one FIB. ReplaceBlock then puts old blocks into the rollback
// storage while the run goes on, and FinishIncrementalFib closes it by writing the list of copies
// gathered since this call.
void storage_t::SetRollbackStorage(std::uint32_t fileId, std::shared_ptr<storage_t> rollback,
                                   std::int32_t rollbackFibId) {
  // The mask drops the external flag, so a mirror and its plain index share one key, as in
  // keep_rollback_copy. Entries left from an earlier run would end up in the new patch index.
  m_rollbackCopies[fileId & kFibIndexMask].clear();
  SetRollbackStorage(rollback, rollbackFibId);
  if (m_rollback) m_rollback->PrepareRollbackStorage(rollbackFibId);
}

void storage_t::PrepareRollbackStorage(std::int32_t fibId) {
  try {
    logging::trace_t trace(
        rollback_log(),
        util::str_format("Preparing rollback storage for an incremental backup. Storage name: [%1]. File ID: [%2].",
                         m_name, fibId));
    // Patch blocks are appended behind the records of the last FIB of an RBK file only.
    const std::uint64_t index = static_cast<std::uint32_t>(fibId) & kFibIndexMask;
    // With three FIBs only index 2 passes, and an empty table is refused.
    if (m_fibs.empty() || index + 1 != m_fibs.size())
      throw exc::runtime_exc_t("The processed files is not the last file in the files table. Files table size: [%1].",
                               static_cast<std::uint64_t>(m_fibs.size()));
    // Forced, so the directory is written even when nothing has changed: StorePatchBlock refuses
    // to work while the stop marker position is 0.
    SaveDirectory(true);
    trace.finish_with_message("Rollback storage successfully prepared for an incremental backup.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot prepare the rollback storage for an incremental backup.", e);
  }
}

// Cuts the FIB to its new length. The steps run from copying to cutting: blocks behind the new end
// go to the rollback storage first, then the patch index is written, and only then are the blocks
// released.
void storage_t::FinishIncrementalFib(std::uint32_t fileId, std::uint32_t lastBlockIndex) {
  try {
    logging::trace_t trace(rollback_log(),
                           util::str_format("Finalizing incremental FIB backup. Storage name: [%1].", m_name));
    const file_item_ptr_t fib = fib_at(fileId);
    rollback_log().trace(util::str_format("Last block index: [%1].", lastBlockIndex));
    // Turns an index into a count, widened before the addition: last index 4 keeps 5 blocks.
    const std::uint64_t kept = lastBlockIndex == kNoLastBlock ? 0 : std::uint64_t{lastBlockIndex} + 1;
    const std::uint64_t count = fib->blocks.size();
    if (has_rollback()) {
      auto& copies = m_rollbackCopies[fileId & kFibIndexMask];
      for (std::uint64_t i = kept; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        // A block copied earlier in this run has its entry in the list already and must not be
        // stored twice.
        if (HasRollbackCopy(fileId, index)) continue;
        const stg_block_props_ptr_t block = get_block_info(fileId, i * kLegacyBlockSize);
        if (!block) throw std::logic_error("storage_t finish_incremental problem");
        m_rollback->StorePatchBlock(static_cast<std::uint32_t>(m_rollbackFibId), *block);
        copies.emplace_back(index, *block->get_digest(*engine(), *m_converter));
      }
      patch_index_t entries;
      for (const auto& [block, digest] : copies) entries.push_back({block, digest});
      // Written even if no block was copied, so the list may be empty.
      m_rollback->StorePatchIndexes(fib->name, entries);
    }
    if (kept < count) {
      rollback_log().info(util::str_format(
          "File size is less than the previous file version. Previous size (in blocks): [%1]. Current size (in "
          "blocks): [%2].",
          count, kept));
      for (std::uint64_t i = kept; i < count; ++i) {
        // Blocks of an external file hold no space in the storage; their data goes when the file
        // is resized below.
        if (!fib->is_external()) ReleaseDataBlock(fib->blocks[i]);
        fib->zero_padded.erase(i * kLegacyBlockSize);
      }
      fib->blocks.resize(kept);
    }
    // Blocks before the last count as full: three blocks with a last length of 100 give two full
    // blocks plus 100 bytes.
    fib->size =
        fib->blocks.empty() ? 0 : (fib->blocks.size() - 1) * kLegacyBlockSize + fib->blocks.back()->get_length();
    rollback_log().info(util::str_format("New size of the file in backup: [%1].", fib->size));
    if (fib->is_external()) {
      // The next access opens the file again, at its new size.
      fib->ext_device.reset();
      const std::string path = external_file_path(*fib);
      backup_media_of(path, m_fsContext)->GetExtentOperations()->ResizeExtent(path, fib->size);
    }
    m_modified = true;
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot update storage directory after the incremental backup. Storage: [%1]. File id: [%2].",
                          m_name, static_cast<std::int32_t>(fileId), e);
  }
}

}  // namespace stglib::kolvafs
