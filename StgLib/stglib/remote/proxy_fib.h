// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/remote/proxy_layer_slots.h"
#include "StgLib/stglib/tstg/int_fib.h"

namespace stglib::pod {

// A FIB of a storage the service holds. Holds only the remote object; every carried call goes to
// the service as it comes, the rest throw and send nothing. It stands for the internal FIB a remote
// folder's BeginIntFIBWrite opens, so it takes the internal FIB's interface too, but carries none of
// that interface's own operations (block descriptors and the blocks store stay with the service).
class CProxyFib : public CProxyLayerSlots<tstg::IIntFib> {
 public:
  static constexpr const char* kClassName = "Fib";

  explicit CProxyFib(class_invoker_ptr_t remote) : CProxyLayerSlots(std::move(remote), "CProxyFib") {}

  std::uint64_t GetFibSize() override;
  std::shared_ptr<digest::digests_array_t> GetBlockDigests() override;
  bool TryCheckBlockIsSparse(std::uint64_t blockId, bool& isSparse) override;
  std::string GetDisplayName() override;
  io::block::compression_spec_t GetCompressionSpec() override;
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  bool IsFlushNeeded() override;
  void Flush() override;
  // Sends the caller's current values and overwrites both with the answer.
  void GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) override;
  io::block::fib_block_ref_t ReadBlockEx(std::uint64_t blockId) override;
  void DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) override;
  bool CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) override;
  void ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) override;
  void AppendBlock(const io::block::fib_block_ref_t& blockDesc) override;
  void AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) override;
  void AppendArchBlocks(std::uint64_t firstFibBlockId, const std::vector<tstg::CFibBlockInfo>& blocks) override;
  // Only logged: the service learns of a failed update by its own means.
  void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& completionPort) override;
  void Complete() override;

  bool GetBlockDescriptor(std::uint64_t blockId, tstg::CFibBlockInfo& info) override;
  void ReplaceBlockRef(std::uint64_t blockId, const tstg::CFibBlockInfo& info, bool append) override;
  void CopyBlocksToBlockStore(const std::shared_ptr<tstg::IIntFib>& source,
                              const tstg::copy_progress_ptr_t& copyProgress, bool delayLoad) override;
  std::shared_ptr<tstg::CBlocksStore> GetBlocksStore() override;
  void AppendArchBlock(std::uint64_t blockId, const tstg::CFibBlockInfo& info) override;
  void SetBlockInBlob(std::uint64_t blockId, std::uint32_t blobRef, std::uint32_t blobId, std::uint32_t offset,
                      const crypto::CKeySetId& keySetId) override;
};

}  // namespace stglib::pod
