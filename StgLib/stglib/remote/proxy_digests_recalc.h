// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/protocol_invoker.h"
#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"

namespace stglib::pod {

// Makes a callback provider of class P for one call; `plain` gets its address, which is also the
// object id it is registered under.
template <class P, class... A>
std::shared_ptr<P> CreateCallbackProvider(P*& plain, A&&... args) {
  auto provider = std::make_shared<P>(std::forward<A>(args)...);
  if (!provider) throw exc::runtime_exc_t("CreateCallbackProvider failed: object is null.");
  plain = provider.get();
  return provider;
}

// The digest recalculation handle of a restore layer the service holds. Blocks gather here and go
// in batches ("AddBlock4Recalc", "Count" u64 and "Descs": per block ascending u64 index and the
// serialized descriptor); "DoRecalc" runs the recalculation while the service pushes the digests
// back to a CStubDigestsRecalcSink. No lock: one thread at a time.
class CProxyRestoreLayerDigestsRecalcHandle : public shared::IRestoreLayerDigestsRecalcHandle {
 public:
  static constexpr const char* kClassName = "RestoreLayerDigestsRecalcHandle";
  // A batch goes once the map holds more than this many blocks.
  static constexpr std::size_t kMaxPendingBlocks = 0x10000;

  explicit CProxyRestoreLayerDigestsRecalcHandle(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}
  virtual ~CProxyRestoreLayerDigestsRecalcHandle() = default;

  // A later descriptor of the same block replaces the earlier one.
  void AddBlock(std::uint64_t blockIndex, const shared::SBlockRestoreDescriptor& descriptor) override;
  // "Keysets" carries the key sets with their keys: refused before anything is sent when they hold
  // a key and the connection is not encrypted or its peer not verified.
  void RecalcDigests(const std::shared_ptr<shared::IDigestsRecalcSink>& sink,
                     const crypto::CRestoreKeySetCollection& keySets) override;

 private:
  // A failed call keeps the blocks.
  void Flush();

  class_invoker_ptr_t m_remote;
  std::map<std::uint64_t, shared::SBlockRestoreDescriptor> m_pending;
};

// Hands the digests the service pushes during "DoRecalc" to the local sink:
// "PushMultipleBlockDigests" ("Count" u32 records of u64 block index and 16 MD5 bytes in blob
// "DigestsData") and "OnFinished" ("BadBlocksCount" u64).
class CStubDigestsRecalcSink : public IPodProvider {
 public:
  static constexpr const char* kClassName = "DigestsRecalcSink";
  static constexpr std::uint64_t kDigestSize = 16;

  CStubDigestsRecalcSink() = default;
  CStubDigestsRecalcSink(const CStubDigestsRecalcSink&) = delete;
  CStubDigestsRecalcSink& operator=(const CStubDigestsRecalcSink&) = delete;

  void Init(std::shared_ptr<shared::IDigestsRecalcSink> sink) { m_sink = std::move(sink); }
  // "CStubDigestsRecalcSink is not initialized." before Init.
  void Invoke(const std::string& methodName, const protocol::args_ptr_t& args,
              const protocol::args_ptr_t& result) override;
  std::string GetClassName() const override { return kClassName; }

 private:
  std::shared_ptr<shared::IDigestsRecalcSink> m_sink;
};

}  // namespace stglib::pod
