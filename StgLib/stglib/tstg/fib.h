// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/tstg/flushable.h"
#include "io/block/compression_spec.h"
#include "io/block/fib_block.h"

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}
namespace synch {
class i_completion_port;
}

namespace stglib::tstg {

class CFibBlockInfo;

// A file in backup of the current storage format, internal or external: read, exported as a
// restore layer, and updated block by block between the folder's opening for update and
// Complete. One caller at a time. Block i begins at byte i x the standard block size; every block
// but the last has that size.
class IFib : public shared::IFileLayer, public IFlushable {
 public:
  virtual std::uint64_t GetFibSize() = 0;
  virtual std::shared_ptr<digest::digests_array_t> GetBlockDigests() = 0;
  // False when the block does not exist; else true, with whether it is sparse.
  virtual bool TryCheckBlockIsSparse(std::uint64_t blockId, bool& isSparse) = 0;
  virtual std::string GetDisplayName() = 0;
  virtual io::block::compression_spec_t GetCompressionSpec() = 0;
  // Stores the properties and commits the metadata.
  virtual void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) = 0;
  virtual bool IsFlushNeeded() = 0;
  void Flush() override = 0;
  // Exist: the block is below the block count; Overwritten: it was written in this update.
  virtual void GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) = 0;
  virtual io::block::fib_block_ref_t ReadBlockEx(std::uint64_t blockId) = 0;
  // The range must end at the last block.
  virtual void DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) = 0;
  virtual bool CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) = 0;
  virtual void ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) = 0;
  virtual void AppendBlock(const io::block::fib_block_ref_t& blockDesc) = 0;
  virtual void AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) = 0;
  virtual void AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<CFibBlockInfo>& blocks) = 0;
  // Told by the writer that its update failed.
  virtual void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& completionPort) = 0;
  // Ends an update: clears the record's update-in-progress mark and commits.
  virtual void Complete() = 0;
  ~IFib() override = default;
};

}  // namespace stglib::tstg
