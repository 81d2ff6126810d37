// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/flushable.h"
#include "io/block/fib_block.h"

namespace cnt {
class CPropsDictionary;
}

namespace stglib::tstg {

class CBlocksStore;
class CFibBlockInfo;

// The reverse-incremental layer of a FIB: the older content of the blocks a newer backup rewrote
// in place, over the file's size at the older restore point. Always exported as completed. One
// thread at a time.
class IPatch : public shared::IFileLayer, public IFlushable {
 public:
  ~IPatch() override = default;
  // Stores the properties and commits the metadata.
  virtual void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) = 0;
  virtual bool IsFlushNeeded() = 0;
  // Copies one block into the patch; it must lie inside the patched file's older size.
  virtual void WriteBlock(const io::block::fib_block_ref_t& block) = 0;
  // The FIB's block of that number becomes the patch's, without copying data unless the patch's
  // options encrypt under another key set than the block's: then it gets a copy under its own.
  virtual void LinkFibBlock(std::uint64_t fibBlockId, const CFibBlockInfo& info) = 0;
  virtual std::string GetDisplayName() = 0;
  // Commits the metadata.
  virtual void Complete() = 0;
  // Copies the stored blocks this patch refers to and its blocks store lacks from the source's
  // blocks store, reading them with delayed loading when `delayLoad` is not 0.
  virtual void ResyncBlockStore(const std::shared_ptr<IPatch>& source, const copy_progress_ptr_t& copyProgress,
                                std::uint8_t delayLoad) = 0;
  virtual std::shared_ptr<CBlocksStore> GetBlocksStore() = 0;
  void Flush() override = 0;
};

}  // namespace stglib::tstg
