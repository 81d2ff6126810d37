// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_restore_stg.h"

#include "StgLib/stglib/remote/prov_file_restore_point.h"
#include "StgLib/stglib/remote/proxy_digests_recalc.h"
#include "core/util/checked_cast.h"
#include "io/cnt/props_dictionary.h"

namespace stglib::pod {

using protocol::args_ptr_t;
using protocol::CArgsContainer;

namespace {

args_ptr_t no_args() { return std::make_shared<CArgsContainer>(); }

[[noreturn]] void not_implemented() { throw exc::runtime_exc_t("The method or operation is not implemented."); }

}  // namespace

CProxyFileLayer::~CProxyFileLayer() {
  // The archive reader goes before the remote object.
  m_archReader.reset();
}

std::uint64_t CProxyFileLayer::GetSrcFileSize() {
  return CallRemoteMethod(m_remote, "GetSrcFileSize", no_args())->GetArgUInt64("FileSize");
}

void CProxyFileLayer::CallWithRestorePoint(const std::string& method,
                                           const std::shared_ptr<shared::IFileRestorePoint>& restorePoint,
                                           const args_ptr_t& args) {
  protocol::CProviderStub stub;
  CProvFileRestorePoint* plain = nullptr;
  std::shared_ptr<CProvFileRestorePoint> provider = CreateCallbackProvider(plain, m_remote->connection);
  provider->Init(restorePoint, m_archReader);
  stub.RegisterObject(provider);
  args->SetArg("RestoreObjId", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(plain)));
  CallRemoteMethod(m_remote, method, args, stub);
}

void CProxyFileLayer::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) {
  auto args = no_args();
  args->SetArg("ForceExport", forceExport);
  CallWithRestorePoint("ExportFileBase", restorePoint, args);
}

void CProxyFileLayer::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) {
  CallWithRestorePoint("ReplaceArchBlocksByGroundBlocks", restorePoint, no_args());
}

std::uint64_t CProxyFileLayer::GetStdBlockSize() {
  return CallForBlockSize(m_remote, "GetStdBlockSize", block_size_width_t::u64);
}

std::uint8_t CProxyFileLayer::GetClusterAlign() {
  return CheckedRemoteClusterAlign(
      m_remote, "GetClusterAlign",
      CallRemoteMethod(m_remote, "GetClusterAlign", no_args())->GetArgUInt16("ClusterAlign"));
}

io::block::compression_spec_t CallGetCompressionSpec(const class_invoker_ptr_t& remote) {
  const protocol::args_ptr_t reply = CallRemoteMethod(remote, "GetCompressionSpec", no_args());
  const std::uint32_t mode = reply->GetArgUInt32("ForceMode");
  if (mode != io::block::compression_spec_t::kAny && mode != io::block::compression_spec_t::kExact)
    throw exc::runtime_exc_t(
        "The storage service answered compression mode [%1] to [GetCompressionSpec] of class '%2'; allowed 1 or 2.",
        mode, remote->className);
  // Only the low 8 bits name the compression type.
  const auto type = static_cast<std::uint8_t>(reply->GetArgUInt32("CompressionLevel") & 0xFF);
  return io::block::compression_spec_t(static_cast<io::block::compression_spec_t::kind_t>(mode), type);
}

std::shared_ptr<cnt::CPropsDictionary> CallGetProps(const class_invoker_ptr_t& remote) {
  return CallAndDecode(remote, "GetProps", no_args(), [](const protocol::CArgsContainer& reply) {
    const protocol::fast_buffer_ptr_t blob = reply.GetBlob("Props");
    return cnt::CPropsDictionary::Deserialize(
        std::make_shared<std::vector<char>>(blob->GetData(), blob->GetData() + blob->GetSize()));
  });
}

void CallSetProps(const class_invoker_ptr_t& remote, const cnt::CPropsDictionary& props) {
  auto args = no_args();
  args->SetBlob("Props", SerializeToBlob(props));
  CallRemoteMethod(remote, "SetProps", args);
}

std::shared_ptr<shared::IStgItemFingerprintProvider> CallGetFingerprintsFL(const class_invoker_ptr_t& remote) {
  const std::uint64_t objId = CallRemoteMethod(remote, "GetFingerprintsFL", no_args())->GetArgUInt64("ObjId");
  return CreateExtentProxyObject<shared::IStgItemFingerprintProvider, CProxyStgItemFingerprintProvider>(
      remote->connection, objId);
}

std::shared_ptr<cnt::CPropsDictionary> CProxyFileLayer::GetProps() { return CallGetProps(m_remote); }

std::shared_ptr<shared::IStgItemFingerprintProvider> CProxyFileLayer::GetFingerprintsFL() {
  return CallGetFingerprintsFL(m_remote);
}

std::shared_ptr<shared::IStgFile> CProxyStgPartitionLayer::GetMetaPartition() { not_implemented(); }
std::shared_ptr<shared::CStgThrottlingFile> CProxyStgPartitionLayer::GetDataPartition() { not_implemented(); }
stglib::CStgPath CProxyStgPartitionLayer::GetStgPath() { not_implemented(); }
std::string CProxyStgPartitionLayer::GetPathText() { not_implemented(); }
std::uint32_t CProxyStgPartitionLayer::GetStgVersion() { not_implemented(); }
std::ostream& CProxyStgPartitionLayer::Dump(const stglib::tstg::CDumpIndent&, std::ostream&) { not_implemented(); }

std::uint64_t CProxyStgItemFingerprintProvider::StartDataBlocksListing(std::size_t maxRecsToList) {
  auto args = no_args();
  args->SetArg("MaxRecsToList", util::checked_cast<std::uint32_t>(maxRecsToList));
  return CallRemoteMethod(m_remote, "StartDataBlocksListing", args)->GetArgUInt64("CursorPos");
}

bool CProxyStgItemFingerprintProvider::ListNextDataBlocks(std::uint64_t& cursorPos,
                                                          std::vector<shared::SDataBlockFingerprint>& blocks) {
  auto args = no_args();
  args->SetArg("CursorPos", cursorPos);
  return CallAndDecode(m_remote, "ListNextDataBlocks", args, [&](const protocol::CArgsContainer& reply) {
    const bool canContinue = reply.GetArgBool("CanContinue");
    cursorPos = reply.GetArgUInt64("CursorPos");
    ReadWholeBlob(reply, "Blocks",
                  [&](io::binary_stream_tt& listing) { shared::DeserializeDataBlocksListing(listing, blocks); });
    return canContinue;
  });
}

std::shared_ptr<shared::IFileLayer> CreateFileLayerProxy(const std::shared_ptr<CPodInvoker>& connection,
                                                         std::uint64_t objId) {
  return CreateExtentProxyObject<shared::IFileLayer, CProxyFileLayer>(connection, objId);
}

void SetFileLayerArchiveReader(shared::IFileLayer& layer, std::shared_ptr<shared::IArchBlockReader> reader) {
  dynamic_cast<CProxyFileLayer&>(layer).SetArchiveReader(std::move(reader));
}

}  // namespace stglib::pod
