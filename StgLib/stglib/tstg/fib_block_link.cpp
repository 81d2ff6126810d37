// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_block_link.h"

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Takes the FIB's descriptor of the block and registers it with the patch under the same block
// number, so this function itself reads no block data. Both checks throw before the patch is
// touched, so a refused link leaves it unchanged.
void LinkFibBlockIntoPatch(IIntFib& fib, std::uint64_t blockId, IPatch& patch) {
  if (fib.GetBlocksStore() != patch.GetBlocksStore())
    throw exc::runtime_exc_t(
        "Cannot link block [%1] of the FIB [%2] into the patch [%3]: they lie in different "
        "storages.",
        blockId, fib.GetDisplayName(), patch.GetDisplayName());
  CFibBlockInfo info;
  if (!fib.GetBlockDescriptor(blockId, info))
    throw exc::runtime_exc_t("The FIB [%1] has no descriptor of block [%2].", fib.GetDisplayName(), blockId);
  patch.LinkFibBlock(blockId, info);
}

}  // namespace stglib::tstg
