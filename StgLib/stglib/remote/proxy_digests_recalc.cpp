// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_digests_recalc.h"

#include "logging/channels.h"

namespace stglib::pod {

using protocol::args_ptr_t;
using protocol::CArgsContainer;
using protocol::CFastBufferStream;

void CProxyRestoreLayerDigestsRecalcHandle::AddBlock(std::uint64_t blockIndex,
                                                     const shared::SBlockRestoreDescriptor& descriptor) {
  m_pending.insert_or_assign(blockIndex, descriptor);
  if (m_pending.size() > kMaxPendingBlocks) Flush();
}

void CProxyRestoreLayerDigestsRecalcHandle::Flush() {
  CFastBufferStream descs;
  for (const auto& [index, descriptor] : m_pending) {
    descs.WriteValue(index);
    descriptor.Serialize(descs);
  }
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("Count", static_cast<std::uint64_t>(m_pending.size()));
  args->SetBlob("Descs", descs.GetBuffer());
  CallRemoteMethod(m_remote, "AddBlock4Recalc", args);
  m_pending.clear();
}

void CProxyRestoreLayerDigestsRecalcHandle::RecalcDigests(const std::shared_ptr<shared::IDigestsRecalcSink>& sink,
                                                          const crypto::CRestoreKeySetCollection& keySets) {
  const SPodConnectionSecurity& security = m_remote->connection->GetSecurity();
  const bool carriesKeys = !keySets.GetKeySets().HasNoKeys() || !keySets.GetAuxKeySets().HasNoKeys();
  if (carriesKeys && !(security.encrypted && security.peerVerified))
    throw exc::runtime_exc_t(
        "Key sets are not sent for digest recalculation over a connection that is not encrypted with a verified "
        "peer.");
  if (!m_pending.empty()) Flush();

  protocol::CProviderStub stub;
  CStubDigestsRecalcSink* plain = nullptr;
  std::shared_ptr<CStubDigestsRecalcSink> provider = CreateCallbackProvider(plain);
  provider->Init(sink);
  stub.RegisterObject(provider);

  // The auxiliary key sets first, then the others; the ids name the auxiliary ones.
  crypto::CKeySetCollection all;
  all.Append(keySets.GetAuxKeySets());
  all.Append(keySets.GetKeySets());
  CFastBufferStream keysets;
  all.Serialize(keysets);
  CFastBufferStream auxIds;
  auxIds.WriteValue(util::checked_cast<std::uint32_t>(keySets.GetAuxKeySets().Size()));
  for (const crypto::keyset_ptr_t& keySet : keySets.GetAuxKeySets().GetList()) keySet->GetId()->Serialize(auxIds);

  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ProvObjId", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(plain)));
  args->SetBlob("Keysets", keysets.GetBuffer());
  args->SetBlob("AuxKeysetIds", auxIds.GetBuffer());
  CallRemoteMethod(m_remote, "DoRecalc", args, stub);
}

void CStubDigestsRecalcSink::Invoke(const std::string& methodName, const args_ptr_t& args, const args_ptr_t&) {
  if (!m_sink) throw exc::runtime_exc_t("CStubDigestsRecalcSink is not initialized.");
  if (methodName == "PushMultipleBlockDigests") {
    CFastBufferStream data(args->GetBlob("DigestsData"));
    const std::uint32_t count = args->GetArgUInt32("Count");
    digest::digest_bytes_t digest(kDigestSize);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto index = data.ReadValue<std::uint64_t>();
      data.ReadExact(digest.data(), kDigestSize);
      m_sink->PushBlockDigest(index, digest);
    }
  } else if (methodName == "OnFinished") {
    m_sink->OnFinished(args->GetArgUInt64("BadBlocksCount"));
  } else {
    throw exc::runtime_exc_t("Method %1 was not found in CStubDigestsRecalcSink.", methodName);
  }
}

}  // namespace stglib::pod
