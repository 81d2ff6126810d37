// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_folder.h"

#include "StgLib/stglib/pod/folder_items.h"
#include "StgLib/stglib/remote/proxy_fib.h"
#include "StgLib/stglib/remote/proxy_increment.h"
#include "StgLib/stglib/remote/proxy_patch.h"
#include "StgLib/stglib/remote/serialized_fib_summary.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "io/cnt/props_dictionary.h"

namespace stglib::pod {

using protocol::args_ptr_t;
using protocol::CArgsContainer;
using protocol::CFastBufferStream;

namespace {

exc::runtime_exc_t FolderNotImplemented(const char* operation) {
  return exc::runtime_exc_t("CProxyFolder::%1 is not implemented.", operation);
}

// The restore info's own byte form, copied into a blob.
protocol::fast_buffer_ptr_t RestoreInfoBlob(const shared::CFibSrcRestoreInfo& info) {
  const std::shared_ptr<cnt::array_t<char>> bytes = shared::CFibSrcRestoreInfo::Serialize(info);
  CFastBufferStream stream;
  if (bytes && bytes->size() != 0) stream.WriteExact(bytes->data(), bytes->size());
  return stream.GetBuffer();
}

protocol::fast_buffer_ptr_t OptionsBlob(const std::shared_ptr<tstg::SFibRecordOptions>& options) {
  if (!options) throw exc::runtime_exc_t("FIB record options are not given.");
  return SerializeToBlob(*options);
}

}  // namespace

std::uint64_t CProxyFolder::CallForObjId(const std::string& method, const args_ptr_t& args) {
  return CallRemoteMethod(m_remote, method, args)->GetArgUInt64("ObjId");
}

std::shared_ptr<tstg::IFolder> CProxyFolder::GetSubfolder(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("Name", name);
  const std::uint64_t objId = CallForObjId("GetSubfolder", args);
  return CreateExtentProxyObject<tstg::IFolder, CProxyFolder>(m_remote->connection, objId);
}

std::shared_ptr<tstg::IFolder> CProxyFolder::CreateSubfolder(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("Name", name);
  const std::uint64_t objId = CallForObjId("CreateSubfolder", args);
  return CreateExtentProxyObject<tstg::IFolder, CProxyFolder>(m_remote->connection, objId);
}

std::uint64_t CProxyFolder::GetStgStdBlockSize() {
  return CallForBlockSize(m_remote, "GetStgStdBlockSize", block_size_width_t::u64);
}

void CProxyFolder::EnumItems(std::vector<tstg::SStgItemInfo>& items) {
  CallAndDecode(m_remote, "EnumItems", NoArgs(), [&](const CArgsContainer& reply) {
    ReadWholeBlob(reply, "Items", [&](io::binary_stream_tt& stream) { ReadFolderItems(stream, items); });
  });
}

CStgItemPath CProxyFolder::GetPath() {
  return CallAndDecode(m_remote, "GetPath", NoArgs(), [](const CArgsContainer& reply) {
    return ReadWholeBlob(reply, "IOSPath",
                         [](io::binary_stream_tt& stream) { return CStgItemPath::Deserialize(stream); });
  });
}

std::shared_ptr<tstg::IIntFib> CProxyFolder::BeginIntFIBWrite(
    const std::string& name, const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo,
    const std::shared_ptr<tstg::SFibRecordOptions>& options) {
  auto args = NoArgs();
  args->SetArg("FibName", name);
  if (undirInfo) args->SetBlob("RestoreInfo", RestoreInfoBlob(*undirInfo));
  args->SetBlob("RecordOptions", OptionsBlob(options));
  const std::uint64_t objId = CallForObjId("BeginIntFIBWrite", args);
  return CreateExtentProxyObject<tstg::IIntFib, CProxyFib>(m_remote->connection, objId);
}

std::shared_ptr<tstg::IFib> CProxyFolder::BeginExtFIBWrite(const std::string&, const tstg::SExtFibAttachSpec&) {
  throw FolderNotImplemented("BeginExtFIBWrite");
}

std::shared_ptr<tstg::IPatch> CProxyFolder::BeginPatchWrite(const std::string& name,
                                                            const std::shared_ptr<tstg::IFibSummary>& fib,
                                                            const std::shared_ptr<tstg::SFibRecordOptions>& options) {
  auto args = NoArgs();
  args->SetArg("PatchName", name);
  CFastBufferStream summary;
  SerializeFibSummary(fib, summary);
  args->SetBlob("FibSummary", summary.GetBuffer());
  args->SetBlob("RecordOptions", OptionsBlob(options));
  const std::uint64_t objId = CallForObjId("BeginPatchWrite", args);
  return CreateExtentProxyObject<tstg::IPatch, CProxyPatch>(m_remote->connection, objId);
}

std::shared_ptr<tstg::IIncrement> CProxyFolder::BeginIncrementWrite(
    const std::string& name, const std::shared_ptr<tstg::SFibRecordOptions>& options) {
  auto args = NoArgs();
  args->SetArg("IncrementName", name);
  args->SetBlob("Options", OptionsBlob(options));
  const std::uint64_t objId = CallForObjId("BeginIncrementWrite", args);
  return CreateExtentProxyObject<tstg::IIncrement, CProxyIncrement>(m_remote->connection, objId);
}

std::shared_ptr<tstg::IIncrement> CProxyFolder::BeginNewIncrementWrite(
    const std::string& name, std::uint64_t fibSize, const std::shared_ptr<cnt::CPropsDictionary>& props,
    const std::shared_ptr<tstg::SFibRecordOptions>& options) {
  auto args = NoArgs();
  args->SetArg("IncrementName", name);
  args->SetArg("FibSize", fibSize);
  const cnt::CPropsDictionary none;
  args->SetBlob("Props", SerializeToBlob(props ? *props : none));
  args->SetBlob("Options", OptionsBlob(options));
  const std::uint64_t objId = CallForObjId("BeginNewIncrementWrite", args);
  return CreateExtentProxyObject<tstg::IIncrement, CProxyIncrement>(m_remote->connection, objId);
}

void CProxyFolder::SyncExtFibContent(const std::string&) { throw FolderNotImplemented("SyncExtFibContent"); }

void CProxyFolder::ImportAsExtFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                                  io::IInOut*) {
  throw FolderNotImplemented("ImportAsExtFib");
}

void CProxyFolder::ImportExtFibMeta(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&,
                                    const std::shared_ptr<cnt::CPropsDictionary>&, std::uint64_t,
                                    const std::shared_ptr<digest::digests_array_t>&) {
  throw FolderNotImplemented("ImportExtFibMeta");
}

std::shared_ptr<tstg::CExtFibImporter> CProxyFolder::BeginExtFibMetaImport(const std::string&) {
  throw FolderNotImplemented("BeginExtFibMetaImport");
}

void CProxyFolder::ImportToIntFib(const std::string&, const std::shared_ptr<shared::CExtFibIdentity>&, std::int32_t,
                                  io::IInOut*) {
  throw FolderNotImplemented("ImportToIntFib");
}

bool CProxyFolder::IsContainItem(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("ItemName", name);
  return CallRemoteMethod(m_remote, "IsContainItem", args)->GetArgBool("Result");
}

bool CProxyFolder::IsItemOpen(const std::string&) { return true; }

std::shared_ptr<tstg::IFibSummary> CProxyFolder::FindFib(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("FibName", name);
  return CallAndDecode(m_remote, "FindFib", args, [](const CArgsContainer& reply) {
    return ReadWholeBlob(reply, "FibSummary",
                         [](io::binary_stream_tt& stream) { return DeserializeFibSummary(stream); });
  });
}

std::shared_ptr<tstg::CPatchSummary> CProxyFolder::FindPatch(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("PatchName", name);
  if (!CallRemoteMethod(m_remote, "FindPatch", args)->GetArgBool("IsPatchFound")) return nullptr;
  return std::make_shared<tstg::CPatchSummary>();
}

void CProxyFolder::SetIntFibUndirInfo(const std::string& name,
                                      const std::shared_ptr<shared::CFibSrcRestoreInfo>& undirInfo) {
  auto args = NoArgs();
  args->SetArg("ItemName", name);
  if (undirInfo) args->SetBlob("FibInfo", RestoreInfoBlob(*undirInfo));
  CallRemoteMethod(m_remote, "SetIntFibUndirInfo", args);
}

void CProxyFolder::ExportExtFibMeta(const std::string&, std::uint64_t&, std::shared_ptr<cnt::CPropsDictionary>&,
                                    std::shared_ptr<digest::digests_array_t>&) {
  throw FolderNotImplemented("ExportExtFibMeta");
}

void CProxyFolder::EraseExtFibMeta(const std::string&) { throw FolderNotImplemented("EraseExtFibMeta"); }

void CProxyFolder::TransformIncrementToIntFIB(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("ItemName", name);
  CallRemoteMethod(m_remote, "TransformIncrementToIntFIB", args);
}

std::shared_ptr<shared::IFileLayer> CProxyFolder::TryOpenFileLayer(const std::string&, bool) {
  throw FolderNotImplemented("TryOpenFileLayer");
}

void CProxyFolder::DeleteItems() { CallRemoteMethod(m_remote, "DeleteItems", NoArgs()); }

void CProxyFolder::Delete(const std::string& name) {
  auto args = NoArgs();
  args->SetArg("Name", name);
  CallRemoteMethod(m_remote, "Delete", args);
}

void CProxyFolder::RenameItem(const std::string& name, const std::string& newName) {
  auto args = NoArgs();
  args->SetArg("ItemName", name);
  args->SetArg("NewItemName", newName);
  CallRemoteMethod(m_remote, "RenameItem", args);
}

std::shared_ptr<tstg::IFib> CProxyFolder::OpenExtFibByName(const std::string&, bool) {
  throw FolderNotImplemented("OpenExtFibByName");
}

}  // namespace stglib::pod
