// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/remote/proxy_layer_slots.h"
#include "StgLib/stglib/tstg/increment.h"

namespace stglib::pod {

// An increment of a storage the service holds. Holds only the remote object; every carried call
// goes to the service as it comes, the rest throw and send nothing.
class CProxyIncrement : public CProxyLayerSlots<tstg::IIncrement> {
 public:
  static constexpr const char* kClassName = "Increment";

  explicit CProxyIncrement(class_invoker_ptr_t remote) : CProxyLayerSlots(std::move(remote), "CProxyIncrement") {}

  // Carried here, unlike for the FIB and the patch.
  std::uint64_t GetSrcFileSize() override;
  // "BlockSize" is a u32 here.
  std::uint64_t GetStdBlockSize() override;

  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  // "Capacity" blocks; "SetBlocksNum" i32 indexes, framed and compressed in "BlocksMask", are
  // the defined ones. Any index outside the capacity fails the whole mask.
  std::shared_ptr<cnt::CSparseArray<bool>> GetDefinedBlocksMask() override;
  io::block::compression_spec_t GetCompressionSpec() override;
  void WriteBlock(const io::block::fib_block_ref_t& block) override;
  void ResetBlock(std::uint64_t fibBlockId) override;
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t fibBlockId) override;
  bool HasBlock(std::uint64_t fibBlockId) override;
  bool IsSparseBlock(std::uint64_t fibBlockId) override;
  std::string GetDisplayName() override;
  void SetExpectedSize(std::uint64_t size) override;
  void Complete(std::uint64_t newFibSize) override;
  void Clone(const std::shared_ptr<tstg::IIncrement>& source) override;
  // Parses the whole answer before the first entry reaches `digests`.
  void ExportDigests(digest::IEditableDigestsArray& digests) override;
  void Flush() override;
  bool IsFlushNeeded() override;
  void ReserveBlocks4Write(const std::shared_ptr<cnt::CBlocksBitMask>& blocks) override;
  void ResyncBlockStore(const std::shared_ptr<tstg::IIncrement>& source, const tstg::copy_progress_ptr_t& copyProgress,
                        std::uint8_t delayLoad) override;
  std::shared_ptr<tstg::CIncrementMeta> GetIncrementMeta() override;
  std::shared_ptr<tstg::CBlocksStore> GetBlocksStore() override;
};

// Reads `count` i32 block indexes from the framed, compressed stream `framed` into a new mask of
// `capacity` blocks.
std::shared_ptr<cnt::CSparseArray<bool>> ReadDefinedBlocksMask(std::int32_t capacity, std::int32_t count,
                                                               std::vector<std::uint8_t> framed);

}  // namespace stglib::pod
