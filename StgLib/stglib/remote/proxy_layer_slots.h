// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/remote/proxy_file_layer.h"

namespace stglib::pod {

// The file-layer slots that the FIB, patch and increment proxies answer alike: the layer's
// properties and fingerprints are carried, the source size, exports and cluster alignment are
// not ("<proxy>::<operation> is not implemented.", sent nothing). "BlockSize" is a u64.
template <class I>
class CProxyLayerSlots : public I {
 public:
  std::uint64_t GetSrcFileSize() override { throw NotImplemented("GetSrcFileSize"); }
  void ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>&, bool) override {
    throw NotImplemented("ExportFileBase");
  }
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) override {
    throw NotImplemented("ReplaceArchBlocksByGroundBlocks");
  }
  std::uint64_t GetStdBlockSize() override {
    return CallForBlockSize(m_remote, "GetStdBlockSize", block_size_width_t::u64);
  }
  std::uint8_t GetClusterAlign() override { throw NotImplemented("GetClusterAlign"); }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override { return CallGetProps(m_remote); }
  std::shared_ptr<shared::IStgItemFingerprintProvider> GetFingerprintsFL() override {
    return CallGetFingerprintsFL(m_remote);
  }

 protected:
  CProxyLayerSlots(class_invoker_ptr_t remote, const char* proxyName)
      : m_remote(std::move(remote)), m_proxyName(proxyName) {}

  exc::runtime_exc_t NotImplemented(const char* operation) const {
    return exc::runtime_exc_t("%1::%2 is not implemented.", m_proxyName, operation);
  }

  class_invoker_ptr_t m_remote;

 private:
  const char* m_proxyName;
};

}  // namespace stglib::pod
