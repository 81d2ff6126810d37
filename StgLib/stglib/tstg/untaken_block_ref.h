// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "logging/channels.h"

namespace stglib::tstg {

// After the entry of a FIB block failed to take a storage block that the blocks store has just
// counted a reference for (`id`), gives that reference back unless the entry now holds it. The
// entry held `heldId` before the write when `held` is set; when that was `id` already, one of the
// two references is owned by no entry whichever record is there now. When the entry cannot be
// read back either, the reference is kept: a leaked count only wastes space, while a block freed
// under an entry that still refers to it would be reused for other data. A failure here is only
// logged: the caller passes on the entry's own failure.
template <class Record>
void ReleaseUntakenBlock(CBlocksStore& store, Record& record, std::uint64_t fibBlockId, std::uint64_t id, bool held,
                         std::uint64_t heldId) {
  try {
    CFibBlockInfo now;
    const bool refers = record.FindFibBlock(fibBlockId, now) && now.IsStored() && now.GetStorageBlockId() == id;
    if (refers && !(held && heldId == id)) return;
  } catch (const std::exception&) {
    return;
  }
  try {
    store.ReleaseBlock(id);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc(
        "Failed to give back the reference of storage block [%1] that FIB block [%2] "
        "did not take.",
        id, fibBlockId, e);
  }
}

}  // namespace stglib::tstg
