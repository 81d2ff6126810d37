// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

namespace stglib::pod {

// A restore layer of the service with a local archive reader in front: archived descriptors are
// read on this side, as a local layer reads them, and never reach the service; every other kind
// (block-in-block included) goes to the wrapped layer. No lock and no state of its own.
class CProxyArchiveRestoreLayer : public shared::IRestoreLayer {
 public:
  CProxyArchiveRestoreLayer(std::shared_ptr<shared::IRestoreLayer> layer,
                            std::shared_ptr<shared::IArchBlockReader> archReader)
      : m_layer(std::move(layer)), m_archReader(std::move(archReader)) {}

  stglib::CStgPath GetStgLayerPath() override { return m_layer->GetStgLayerPath(); }
  io::block::data_block_ref_t GetBlockSource(const shared::SBlockRestoreDescriptor& descriptor,
                                             std::uint32_t mode) override;
  void ReadDataInBlock(const shared::SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                       void* buffer) override {
    m_layer->ReadDataInBlock(ref, offset, count, buffer);
  }
  std::shared_ptr<shared::IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    return m_layer->CreateDigestsRecalcHandle();
  }

 private:
  std::shared_ptr<shared::IRestoreLayer> m_layer;
  std::shared_ptr<shared::IArchBlockReader> m_archReader;
};

}  // namespace stglib::pod
