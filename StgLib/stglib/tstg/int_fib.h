// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/fib.h"

namespace crypto {
class CKeySetId;
}

namespace stglib::tstg {

class CBlocksStore;
class CFibBlockInfo;

// A FIB whose data blocks live in the storage's own blocks store.
class IIntFib : public IFib {
 public:
  // Fails when the block has no descriptor; true otherwise.
  virtual bool GetBlockDescriptor(std::uint64_t blockId, CFibBlockInfo& info) = 0;
  // Puts an existing storage block (or a sparse block) at the index without writing data: appended
  // when `append` is set, else in place of the present block. A block under another key set than
  // the options encrypt with is written again, as a copy under that key set.
  virtual void ReplaceBlockRef(std::uint64_t blockId, const CFibBlockInfo& info, bool append) = 0;
  // Copies the stored blocks this FIB refers to and its blocks store lacks from the source's
  // blocks store, reading them with delayed loading when `delayLoad` is set.
  virtual void CopyBlocksToBlockStore(const std::shared_ptr<IIntFib>& source, const copy_progress_ptr_t& copyProgress,
                                      bool delayLoad) = 0;
  virtual std::shared_ptr<CBlocksStore> GetBlocksStore() = 0;
  // A descriptor that needs no data block of this storage (archived, sparse, block in a blob).
  virtual void AppendArchBlock(std::uint64_t blockId, const CFibBlockInfo& info) = 0;
  virtual void SetBlockInBlob(std::uint64_t blockId, std::uint32_t blobRef, std::uint32_t blobId, std::uint32_t offset,
                              const crypto::CKeySetId& keySetId) = 0;
};

}  // namespace stglib::tstg
