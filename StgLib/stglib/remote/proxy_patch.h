// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/remote/proxy_layer_slots.h"
#include "StgLib/stglib/tstg/patch.h"

namespace stglib::pod {

// The reverse-incremental layer of a file in a storage the service holds. Holds only the remote
// object; every carried call goes to the service as it comes, the rest throw and send nothing.
class CProxyPatch : public CProxyLayerSlots<tstg::IPatch> {
 public:
  static constexpr const char* kClassName = "Patch";

  explicit CProxyPatch(class_invoker_ptr_t remote) : CProxyLayerSlots(std::move(remote), "CProxyPatch") {}

  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  bool IsFlushNeeded() override;
  void WriteBlock(const io::block::fib_block_ref_t& block) override;
  void LinkFibBlock(std::uint64_t fibBlockId, const tstg::CFibBlockInfo& info) override;
  std::string GetDisplayName() override;
  void Complete() override;
  void ResyncBlockStore(const std::shared_ptr<tstg::IPatch>& source, const tstg::copy_progress_ptr_t& copyProgress,
                        std::uint8_t delayLoad) override;
  std::shared_ptr<tstg::CBlocksStore> GetBlocksStore() override;
  void Flush() override;
};

}  // namespace stglib::pod
