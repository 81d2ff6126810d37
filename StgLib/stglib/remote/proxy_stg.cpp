// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_stg.h"

#include <optional>

#include "StgLib/stglib/pod/folder_items.h"
#include "StgLib/stglib/pod/remote_key_sets.h"
#include "StgLib/stglib/remote/proxy_cross_item_stg_reader.h"
#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_folder.h"
#include "StgLib/stglib/remote/proxy_restore_stg.h"
#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/blockread/stg_items_collection.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "logging/trace.h"

namespace stglib::pod {

using protocol::args_ptr_t;
using protocol::CArgsContainer;
using protocol::CFastBufferStream;

namespace {

// Makes a storage held open by the service usable through the local storage interface. A carried
// operation packs its parameters into named arguments, sends one request on the shared remote
// object and unpacks the reply; a reply that names an object id becomes a further proxy on the
// same connection. File layers, statistics and the block size go through the helpers shared with
// the restore-only proxy, and both key-set setters through SendKeySets. Operations that cannot be
// carried throw locally, mostly with the error built here, which puts the operation's name into
// the message.
exc::runtime_exc_t StgNotImplemented(const char* operation) {
  return exc::runtime_exc_t("CProxyStg::%1 is not implemented.", operation);
}

}  // namespace

std::shared_ptr<shared::IFileLayer> CProxyStg::TryGetFileLayer(const std::string& folderPath,
                                                               const std::string& fileName) {
  auto args = NoArgs();
  args->SetArg("FolderPath", folderPath);
  args->SetArg("FileName", fileName);
  const args_ptr_t reply = CallRemoteMethod(m_remote, "TryGetFileLayer", args);
  // A missing "ObjId" is the service's way of saying there is no such layer, so it must be tested
  // before the id is read. The restore-only proxy skips this test and treats the same reply as an
  // error.
  if (!reply->HasArg("ObjId")) return nullptr;
  return OpenStorageFileLayer(m_remote, reply->GetArgUInt64("ObjId"), m_archBackupReader, folderPath, fileName);
}

shared::SStgStat CProxyStg::GetStat() { return CallGetStat(m_remote); }

std::uint32_t CProxyStg::GetStdBlockSize() const { return CallGetStgStdBlockSize(m_remote); }

std::uint32_t CProxyStg::GetClusterAlign() const { throw StgNotImplemented("GetClusterAlign"); }

void CProxyStg::Close() {
  // finish_ok is reached only when the remote call has returned; if it throws, the trace ends
  // without being marked successful. CreateFolder and Check follow the same pattern.
  logging::trace_t trace(logging::channels::stg(), "Closing storage.");
  CallRemoteMethod(m_remote, "Close", NoArgs());
  trace.finish_ok();
}

std::shared_ptr<shared::IStgPartitionLayer> CProxyStg::GetStgPartitions() {
  const std::uint64_t objId = CallRemoteMethod(m_remote, "GetStgPartitions", NoArgs())->GetArgUInt64("ObjId");
  // Id 0 stands for no object, so it is refused before a proxy is built around it.
  if (objId == 0) throw exc::runtime_exc_t("Cannot create stub StgPartitionLayer object.");
  return CreateExtentProxyObject<shared::IStgPartitionLayer, CProxyStgPartitionLayer>(m_remote->connection, objId);
}

void CProxyStg::EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>& keySets) {
  // The optional keeps two outcomes apart: no value means the service reported no key sets, a
  // value means a complete list was decoded.
  std::optional<remote_key_sets_t> read = CallAndDecode(
      m_remote, "EnumKeySets", NoArgs(), [](const CArgsContainer& reply) -> std::optional<remote_key_sets_t> {
        const std::uint32_t count = reply.GetArgUInt32("NumberOfSets");
        // The "KeySets" blob is not looked up for a count of 0, so such a reply may leave it out.
        if (count == 0) return std::nullopt;
        return ReadKeySets(reply.GetBlob("KeySets"), count);
      });
  // Decoding fills a separate list and the swap comes last, so an exception while reading leaves
  // the caller's key sets untouched.
  if (read) keySets.swap(*read);
}

CStgPath CProxyStg::GetPath() const { throw StgNotImplemented("GetPath"); }

std::shared_ptr<tstg::CStgFormat> CProxyStg::GetFormat() const { throw StgNotImplemented("GetFormat"); }

std::shared_ptr<tstg::IFolder> CProxyStg::CreateFolder(const std::string& folderPath) {
  logging::trace_t trace(logging::channels::stg(), util::str_format("Creating folder [%1].", folderPath));
  auto args = NoArgs();
  args->SetArg("Path", folderPath);
  const std::uint64_t objId = CallRemoteMethod(m_remote, "CreateFolder", args)->GetArgUInt64("ObjId");
  // The proxy is made before the trace finishes, so a failure to wrap the id counts as a failed
  // folder creation too.
  auto folder = CreateExtentProxyObject<tstg::IFolder, CProxyFolder>(m_remote->connection, objId);
  trace.finish_ok();
  return folder;
}

std::shared_ptr<tstg::IFolder> CProxyStg::OpenFolder(const std::string&) { throw StgNotImplemented("OpenFolder"); }

std::shared_ptr<tstg::ICrossItemStgWriter> CProxyStg::GetCrossItemsWriter(
    const std::shared_ptr<shared::IStgItemsCollection>&, const tstg::SMetaFlushSettings&) {
  // Unlike the other refusals here, this one throws CNotImplExc, which matters to a caller that
  // selects by exception type.
  throw exc::CNotImplExc("CProxyStg::GetCrossItemsWriter");
}

std::shared_ptr<tstg::ICrossItemStgReader> CProxyStg::GetCrossItemsReader(
    const std::shared_ptr<shared::IStgItemsCollection>& items) {
  // The cast also gives null for an empty `items`, so a missing collection and one of another kind
  // end in the same error, before anything is sent.
  const auto* map = dynamic_cast<const shared::CItemsPathMapCollection*>(items.get());
  if (!map) throw exc::runtime_exc_t("Only an items path map can be sent to a remote storage.");
  CFastBufferStream paths;
  shared::SerializeItemsPathMap(map->GetMap(), paths);
  auto args = NoArgs();
  args->SetBlob("PathsMap", paths.GetBuffer());
  const std::uint64_t objId = CallRemoteMethod(m_remote, "GetCrossItemsReader", args)->GetArgUInt64("ObjId");
  return CreateExtentProxyObject<tstg::ICrossItemStgReader, CProxyCrossItemStgReader>(m_remote->connection, objId);
}

void CProxyStg::Dump(const std::string&) { throw StgNotImplemented("Dump"); }

void CProxyStg::Dump(std::ostream&) { throw StgNotImplemented("Dump"); }

void CProxyStg::Check(std::int32_t level) {
  logging::trace_t trace(logging::channels::stg(), "Checking storage.");
  auto args = NoArgs();
  args->SetArg("Level", level);
  CallRemoteMethod(m_remote, "Check", args);
  trace.finish_ok();
}

void CProxyStg::RebuildDeduplicationIndex() { throw StgNotImplemented("RebuildDeduplicationIndex"); }

void CProxyStg::RebuildFreeBlockIndex() { throw StgNotImplemented("RebuildFreeBlockIndex"); }

void CProxyStg::EnumStgItems(std::vector<tstg::SStgItemInfo>& items) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Enumerating storage items in remote storage.");
    // Items are decoded straight into the caller's vector rather than a temporary one, so entries
    // already in it stay in front of the new ones.
    CallAndDecode(m_remote, "EnumStgItems", NoArgs(), [&](const CArgsContainer& reply) {
      CFastBufferStream stream(reply.GetBlob("Items"));
      ReadStgItems(stream, items);
    });
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get list of items in remote storage", e);
  }
}

void CProxyStg::VisitStgItems(const std::string&, const std::shared_ptr<tstg::IItemsVisitor>&) {
  throw StgNotImplemented("VisitStgItems");
}

void CProxyStg::VisitStgBlocks(tstg::IBlocksVisitor&) { throw StgNotImplemented("VisitStgBlocks"); }

void CProxyStg::CollectMetrics(tstg::SStgMetrics&) { throw StgNotImplemented("CollectMetrics"); }

void CProxyStg::SendKeySets(const char* method, const key_sets_t& keySets) {
  // The count travels as a u32, so the container's size is narrowed through a checked conversion
  // before any argument is set.
  const auto count = util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(keySets.size()));
  auto args = NoArgs();
  args->SetArg("NumberOfSets", count);
  // An empty list still makes the call, with "NumberOfSets" 0 and no blob. It carries no keys, so
  // the connection check does not apply to it. With two key sets the check runs first, then the
  // request carries the count 2 and one blob holding both.
  if (count != 0) {
    // Must stay ahead of the blob and the call: its exception is what keeps keys off a connection
    // that does not qualify. `method` tells it which operation is asking.
    CheckKeySetsMayBeSent(*m_remote->connection, method);
    args->SetBlob("KeySets", KeySetsBlob(keySets));
  }
  CallRemoteMethod(m_remote, method, args);
}

// The remote name is the plural "UpdateKeySets", unlike the local method's name.
void CProxyStg::UpdateKeySet(const key_sets_t& keySets) { SendKeySets("UpdateKeySets", keySets); }

void CProxyStg::SetKeySets(const key_sets_t& keySets) { SendKeySets("SetKeySets", keySets); }

void CProxyStg::RemoveStorageKeys(bool clearUnencrypted) {
  auto args = NoArgs();
  // The flag travels under the name "RemoveStorageKeys" while the remote method is
  // "RemoveOrphanedKeys". Both strings belong to the request, so renaming the C++ side must not
  // change them.
  args->SetArg("RemoveStorageKeys", clearUnencrypted);
  CallRemoteMethod(m_remote, "RemoveOrphanedKeys", args);
}

void CProxyStg::RemoveMetaKey() { CallRemoteMethod(m_remote, "RemoveMetaKey", NoArgs()); }

void CProxyStg::ActivateMetaKeySet() { CallRemoteMethod(m_remote, "ActivateMetaKeySet", NoArgs()); }

void CProxyStg::CopyCompactedBlockStore(const std::shared_ptr<tstg::IStg>&,
                                        const std::shared_ptr<tstg::ICopyProgressFactory>&, bool, bool) {
  throw StgNotImplemented("CopyCompactedBlockStore");
}

std::shared_ptr<tstg::CMeta> CProxyStg::GetMetaPtr() { throw StgNotImplemented("GetMetaPtr"); }

std::uint64_t CProxyStg::GetMetaVersion() { throw StgNotImplemented("GetMetaVersion"); }

}  // namespace stglib::pod
