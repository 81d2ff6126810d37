// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/flushable.h"
#include "io/block/compression_spec.h"
#include "io/block/fib_block.h"

namespace cnt {
class CBlocksBitMask;
class CPropsDictionary;
template <class T>
class CSparseArray;
}  // namespace cnt
namespace digest {
class IEditableDigestsArray;
}

namespace stglib::tstg {

class CBlocksStore;
class CIncrementMeta;

// The blocks of a FIB that changed since the previous backup, with the file's size as of this
// one. Reserved places count as absent for every lookup by block number. Exported only when its
// update was completed, unless forced. One thread at a time.
class IIncrement : public shared::IFileLayer, public IFlushable {
 public:
  ~IIncrement() override = default;
  // Stores the properties and commits the metadata.
  virtual void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) = 0;
  // The FIB blocks the increment defines.
  virtual std::shared_ptr<cnt::CSparseArray<bool>> GetDefinedBlocksMask() = 0;
  virtual io::block::compression_spec_t GetCompressionSpec() = 0;
  virtual void WriteBlock(const io::block::fib_block_ref_t& block) = 0;
  // Removes the block's entry; fails when there is none.
  virtual void ResetBlock(std::uint64_t fibBlockId) = 0;
  // Empty when the increment does not hold the block.
  virtual io::block::fib_block_ref_t ReadBlockEx(std::uint64_t fibBlockId) = 0;
  virtual bool HasBlock(std::uint64_t fibBlockId) = 0;
  // Fails when the increment does not hold the block.
  virtual bool IsSparseBlock(std::uint64_t fibBlockId) = 0;
  virtual std::string GetDisplayName() = 0;
  // Sets the FIB size and commits.
  virtual void SetExpectedSize(std::uint64_t size) = 0;
  // Sets the final FIB size, clears the update-in-progress mark and commits.
  virtual void Complete(std::uint64_t newFibSize) = 0;
  // Copies the source's entries into this increment, sharing their stored blocks (a block under
  // another key set than the options encrypt with is copied under that key set instead).
  virtual void Clone(const std::shared_ptr<IIncrement>& source) = 0;
  // Hands the digest of every defined block to the array.
  virtual void ExportDigests(digest::IEditableDigestsArray& digests) = 0;
  void Flush() override = 0;
  virtual bool IsFlushNeeded() = 0;
  // Reserves a place for every block whose bit is set, so that its later write replaces it.
  virtual void ReserveBlocks4Write(const std::shared_ptr<cnt::CBlocksBitMask>& blocks) = 0;
  // Copies the stored blocks this increment refers to and its blocks store lacks from the
  // source's blocks store, reading them with delayed loading when `delayLoad` is not 0.
  virtual void ResyncBlockStore(const std::shared_ptr<IIncrement>& source, const copy_progress_ptr_t& copyProgress,
                                std::uint8_t delayLoad) = 0;
  virtual std::shared_ptr<CIncrementMeta> GetIncrementMeta() = 0;
  virtual std::shared_ptr<CBlocksStore> GetBlocksStore() = 0;
};

}  // namespace stglib::tstg
