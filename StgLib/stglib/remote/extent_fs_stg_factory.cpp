// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/extent_fs_stg_factory.h"

#include "StgLib/stglib/pod/folder_items.h"
#include "StgLib/stglib/pod/remote_key_sets.h"
#include "StgLib/stglib/remote/proxy_restore_stg.h"
#include "StgLib/stglib/remote/proxy_stg.h"
#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "StgLib/stglib/stg_factory_lookup.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "logging/trace.h"

namespace stglib {

using pod::NoArgs;
using pod::protocol::args_ptr_t;

namespace {

// Turns storage factory calls into named calls on one remote object and builds local proxies from
// the object ids it answers with. A carried operation packs its path into arguments, sends them
// through m_remote and picks values out of the reply by name, so the argument and reply names must
// match what the remote side expects. Many operations also run inside a trace and a try block that
// adds the path to an error before passing it on. CreateExtentFsStgFactory fixes the order of
// setup: remote object, handle, factory, then Init, and only then does a caller get the factory.
args_ptr_t PathArgs(const CStgPath& path) {
  auto args = NoArgs();
  args->SetArg("FsPath", path.GetEffectivePath());
  args->SetArg("Platform", path.GetEffectivePlatform());
  return args;
}

// The text needs a %1 placeholder, which takes the effective path. AskFlag passes its scope text
// through here too, so the same rule binds its callers.
std::string TraceText(const char* text, const CStgPath& path) {
  return util::str_format(text, path.GetEffectivePath());
}

}  // namespace

void CExtentFsStgFactory::Init(const CStgPath& path) {
  // Read ahead of the try block because the handler needs it for its message as well.
  const std::string platform = path.GetEffectivePlatform();
  try {
    // The trace lives inside the try block. When the call throws, it is destroyed without
    // finish_ok having run, and only then does the handler add its message.
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Creating remote storage factory for platform %1. FsPath: %2", platform,
                                            path.GetEffectivePath()));
    // The reply is dropped: returning without an exception is the whole answer.
    pod::CallRemoteMethod(m_remote, "Init", PathArgs(path));
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot create remote storage factory for platform %1.", platform, e);
  }
}

// The archive reader and the connections cache are left unnamed because they play no part here:
// what the remote side learns is limited to the five arguments set below.
std::shared_ptr<tstg::IStg> CExtentFsStgFactory::Open4Write(const CStgPath& path, std::uint64_t blockSize,
                                                            std::uint8_t clusterAlign,
                                                            const std::shared_ptr<shared::IArchBackupReader>&,
                                                            const std::shared_ptr<cache::CStgConnectionsCache>&) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText("Opening storage [%1] in read/write mode.", path));
    auto args = PathArgs(path);
    args->SetArg("ArchRepoId", path.GetExtentLocation().GetArchiveId());
    // The value travels as 32 bits. A block size of 1048576 passes unchanged, while 4294967296 is
    // one more than the type can hold and makes the cast throw instead of arriving as 0.
    args->SetArg("BlockSize4NewStg", util::checked_cast<std::uint32_t>(blockSize));
    // Widening from 8 to 16 bits loses nothing: 255 stays 255.
    args->SetArg("ClusterAlign", static_cast<std::uint16_t>(clusterAlign));
    const std::uint64_t objId = pod::CallRemoteMethod(m_remote, "Open4Write", args)->GetArgUInt64("ObjId");
    // An id of 0 stands for no object, so it has to be refused before a proxy is bound to it.
    if (objId == 0) throw exc::runtime_exc_t("Cannot create stub Storage object.");
    auto storage = pod::CreateExtentProxyObject<tstg::IStg, pod::CProxyStg>(m_remote->connection, objId);
    trace.finish_ok();
    return storage;
  } catch (const std::exception& e) {
    // No return follows the handler, so this function relies on the rethrow helper to leave by an
    // exception. The same holds for the other handlers here whose functions return a value.
    exc::rethrow_with_msg("Failed to open storage [%1].", path.GetEffectivePath(), e);
  }
}

// One remote call serves two kinds of storage: the reply carries the object id together with a
// flag, and the flag selects which proxy class is put on that id. Both proxies are given the
// archive reader before they are returned.
std::shared_ptr<shared::IRestoreStg> CExtentFsStgFactory::Open4Read(
    const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>&,
    const std::shared_ptr<cache::CStgConnectionsCache>&, const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           TraceText("Opening storage [%1] in read-only mode from extent.", path));
    // The reply is kept in a variable because two values, ObjId and IsStg, are read from it.
    const args_ptr_t reply = pod::CallRemoteMethod(m_remote, "Open4Read", PathArgs(path));
    const std::uint64_t objId = reply->GetArgUInt64("ObjId");
    if (objId == 0) throw exc::runtime_exc_t("Cannot create stub RestoreStg object.");
    // IsStg must match the kind of remote object behind the id, since the proxy class chosen here
    // decides how the id is used from now on.
    if (!reply->GetArgBool("IsStg")) {
      // The concrete proxy class is asked for as the result type, not the interface, so that
      // SetArchBackupReader can be called on it. The return converts it to the interface.
      auto storage =
          pod::CreateExtentProxyObject<pod::CProxyRestoreStg, pod::CProxyRestoreStg>(m_remote->connection, objId);
      storage->SetArchBackupReader(archReader);
      trace.finish_with_message("Restore storage opened.");
      return storage;
    }
    auto storage = pod::CreateExtentProxyObject<pod::CProxyStg, pod::CProxyStg>(m_remote->connection, objId);
    // Done before the return, so the caller does not receive a proxy that still waits for its
    // reader.
    storage->SetArchBackupReader(archReader);
    trace.finish_with_message("Storage opened.");
    return storage;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage for read access. Storage: [%1].", path.GetEffectivePath(), e);
  }
}

std::uint32_t CExtentFsStgFactory::GetStgVersion(const CStgPath& path) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText("Getting storage [%1] version.", path));
    // The version arrives as a signed number, although this method returns an unsigned one.
    const std::int32_t version =
        pod::CallRemoteMethod(m_remote, "GetStgVersion", PathArgs(path))->GetArgInt32("Version");
    trace.finish_ok();
    // The cast stands inside the try block, so a negative answer such as -1, which has no unsigned
    // counterpart, is also reported with the storage path.
    return util::checked_cast<std::uint32_t>(version);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage for read access. Storage: [%1].", path.GetEffectivePath(), e);
  }
}

std::uint8_t CExtentFsStgFactory::GetClusterAlign(const CStgPath& path) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText("Getting storage [%1] alignment.", path));
    const std::int32_t align =
        pod::CallRemoteMethod(m_remote, "GetClusterAlign", PathArgs(path))->GetArgInt32("ClusterAlign");
    // The range check comes before finish_ok, so an answer such as 256 does not mark the trace as
    // successful.
    const auto result = pod::CheckedRemoteClusterAlign(m_remote, "GetClusterAlign", align);
    trace.finish_ok();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get storage alignment. Storage: [%1].", path.GetEffectivePath(), e);
  }
}

// Throws without asking the remote side, so the caller gets an error and not a made-up version
// number.
std::uint64_t CExtentFsStgFactory::GetStgMetaVersion(const CStgPath&) {
  throw exc::runtime_exc_t("CExtentFsStgFactory::GetStgMetaVersion not implemented.");
}

// The digests container is left as the caller passed it.
void CExtentFsStgFactory::ExportBlockDigests(const CStgPath&, block_digests_t&) {
  throw exc::runtime_exc_t("CExtentFsStgFactory::ExportBlockDigests not implemented.");
}

void CExtentFsStgFactory::GetStgDir(const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) {
  // Decoding runs in two nested callbacks: the outer one receives the reply, the inner one a
  // stream over its "Items" blob. The caller's vector goes straight to ReadFolderItems, with no
  // temporary in between as RetrieveKeySetsFromEncryptedStorage has, so its content after a failed
  // decode is up to that reader.
  pod::CallAndDecode(m_remote, "GetStgDir", PathArgs(path), [&](const pod::protocol::CArgsContainer& reply) {
    pod::ReadWholeBlob(reply, "Items", [&](io::binary_stream_tt& stream) { pod::ReadFolderItems(stream, items); });
  });
}

// False comes only from the reply itself. An exception from the call is passed on and not turned
// into false, so a caller can tell a missing storage from a failed question.
bool CExtentFsStgFactory::IsStgExists(const CStgPath& path) {
  return pod::CallRemoteMethod(m_remote, "IsStgExists", PathArgs(path))->GetArgBool("IsExists");
}

// Unlike the opening methods, this one adds neither a trace nor the path to an error: the
// exception leaves as the remote call raised it.
void CExtentFsStgFactory::RemoveFile(const CStgPath& path) {
  pod::CallRemoteMethod(m_remote, "RemoveFile", PathArgs(path));
}

void CExtentFsStgFactory::RenameFile(const CStgPath& path, const CStgPath& newPath) {
  // PathArgs holds a single path under fixed names, so the two paths are packed by hand here. Each
  // path travels with its own platform, and the Old and New prefixes alone tell the source from
  // the target.
  auto args = NoArgs();
  args->SetArg("OldFsPath", path.GetEffectivePath());
  args->SetArg("OldPlatform", path.GetEffectivePlatform());
  args->SetArg("NewFsPath", newPath.GetEffectivePath());
  args->SetArg("NewPlatform", newPath.GetEffectivePlatform());
  pod::CallRemoteMethod(m_remote, "RenameFile", args);
}

void CExtentFsStgFactory::CreateEmptyFile(const CStgPath& path) {
  pod::CallRemoteMethod(m_remote, "CreateEmptyFile", PathArgs(path));
}

void CExtentFsStgFactory::RetrieveKeySetsFromEncryptedStorage(const CStgPath& path, key_sets_t& keySets) {
  // Decoding fills a local container, so the caller's one is not touched while something can still
  // fail.
  key_sets_t read = pod::CallAndDecode(
      m_remote, "RetrieveKeySetsFromEncryptedStorage", PathArgs(path),
      [](const pod::protocol::CArgsContainer& reply) { return pod::ReadKeysBlob(reply.GetBlob("Keys")); });
  // The swap replaces and does not merge: with two key sets before and three in the answer, the
  // caller ends with three, and the old two are released with the local at return.
  keySets.swap(read);
}

void CExtentFsStgFactory::RetrieveMetaLocationOffsets(const CStgPath&, const std::shared_ptr<meta_locations_t>&) {
  throw exc::runtime_exc_t("CExtentFsStgFactory::RetrieveMetaLocationOffsets not implemented.");
}

// Neither storage is opened or changed, because the throw is the first thing that happens.
void CExtentFsStgFactory::CloneAndCompactStg(const std::shared_ptr<IStgFactory>&,
                                             const std::shared_ptr<shared::IStgPartitionLayer>&, const CStgPath&,
                                             const CStgPath&, const std::shared_ptr<cache::CStgConnectionsCache>&,
                                             std::uint8_t, bool, const std::shared_ptr<tstg::ICopyProgressFactory>&) {
  throw exc::runtime_exc_t("CExtentFsStgFactory::CloneAndCompactStg not implemented.");
}

std::shared_ptr<tstg::IMetaOnlyStgClone> CExtentFsStgFactory::CloneMeta(
    const CStgPath&, const std::shared_ptr<tstg::IStg>&, bool, const std::shared_ptr<shared::IArchBackupReader>&) {
  throw exc::runtime_exc_t("CExtentFsStgFactory::CloneMeta is not implemented.");
}

void CExtentFsStgFactory::CreateLongTermArchive() {
  // The exception type here is CNotImplExc, while the neighbouring methods throw runtime_exc_t.
  // Keep the type when editing, as a caller may catch by it.
  throw exc::CNotImplExc("CExtentFsStgFactory::CreateLongTermArchive");
}

std::shared_ptr<IAsyncRawStgAreaReadDev> CExtentFsStgFactory::OpenConsolidatedSynthesizedStg(const CStgPath&,
                                                                                             std::uint64_t,
                                                                                             std::uint64_t, bool) {
  // The refusal is unconditional: no path, offset, block size or mode gets past it.
  throw exc::runtime_exc_t("Not supported. Synthesized storage must be opened on master node in direct mode.");
}

// Shared by the raw and the asynchronous open. The flag is used twice, once in the request and
// once to start the local reader, and the two uses must agree.
std::shared_ptr<io::stg::IStgExtent> CExtentFsStgFactory::OpenExtent(const CStgPath& path, bool asyncRead) {
  auto args = PathArgs(path);
  args->SetArg("AsyncRead", asyncRead);
  const std::uint64_t objId = pod::CallRemoteMethod(m_remote, "OpenRawExtent", args)->GetArgUInt64("ObjId");
  // Checked before the proxy exists, so no proxy is ever bound to id 0.
  if (objId == 0) throw exc::runtime_exc_t("Unable to create stub extent object.");
  // The concrete proxy type is needed because InitAsyncReader is called on it below.
  auto extent = pod::CreateExtentProxyObject<pod::CProxyStgExtent, pod::CProxyStgExtent>(m_remote->connection, objId);
  // A failure releases the new proxy, which deletes the remote extent.
  if (asyncRead) extent->InitAsyncReader();
  return extent;
}

// Passes false, so the extent comes back without InitAsyncReader having been called.
std::shared_ptr<io::stg::IStgExtent> CExtentFsStgFactory::OpenRawExtent(const CStgPath& path) {
  return OpenExtent(path, false);
}

std::shared_ptr<io::stg::IStgExtent> CExtentFsStgFactory::OpenAsyncRawExtent(const CStgPath& path) {
  return OpenExtent(path, true);
}

std::shared_ptr<obj_stg::IObjStg> CExtentFsStgFactory::OpenObjectStorage(const CStgPath&) {
  throw exc::CNotImplExc("ExtentFsStgFactory", "OpenObjectStorage");
}

std::shared_ptr<tstg::CTStgArchIndex> CExtentFsStgFactory::OpenArchIndex(const CStgPath&, bool) {
  throw exc::runtime_exc_t("Not supported.");
}

// The reply is dropped, so a storage counts as verified when the call returns without throwing.
// The layer argument is left as it was.
void CExtentFsStgFactory::VerifyMeta(const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>&) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText("Verifying storage [%1] metadata.", path));
    pod::CallRemoteMethod(m_remote, "VerifyMeta", PathArgs(path));
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to verify storage [%1] metadata.", path.GetEffectivePath(), e);
  }
}

void CExtentFsStgFactory::SetWinFileIntegrityStream(const CStgPath& path, bool enable) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText("Setting storage [%1] integrity stream.", path));
    auto args = PathArgs(path);
    // One remote method serves both directions: true asks for the integrity stream to be switched
    // on, false to be switched off.
    args->SetArg("IntegrityEnable", enable);
    pod::CallRemoteMethod(m_remote, "SetWinFileIntegrityStream", args);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set storage integrity stream. Storage: [%1].", path.GetEffectivePath(), e);
  }
}

// Common body of the yes-or-no questions about a file. The method text is the remote method name
// and the result text is the name of the value in the reply; they are passed separately because
// they may differ. Both the scope and the failure text need a %1 for the path.
bool CExtentFsStgFactory::AskFlag(const CStgPath& path, const char* method, const char* result, const char* scope,
                                  const char* failure) {
  try {
    logging::trace_t trace(logging::channels::stg(), TraceText(scope, path));
    const args_ptr_t reply = pod::CallRemoteMethod(m_remote, method, PathArgs(path));
    trace.finish_quietly();
    // Read after the trace is finished but still inside the try block, so an exception from
    // reading the flag also gets the failure text.
    return reply->GetArgBool(result);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(failure, path.GetEffectivePath(), e);
  }
}

bool CExtentFsStgFactory::IsWinFileIntegrityStreamEnabled(const CStgPath& path) {
  // Here the reply name is shorter than the method name. The other two questions use one name for
  // both, so it cannot be derived from the method.
  return AskFlag(path, "IsWinFileIntegrityStreamEnabled", "IntegrityStreamEnabled",
                 "Checking storage [%1] integrity stream enabled.",
                 "Failed to get storage integrity stream. Storage: [%1].");
}

bool CExtentFsStgFactory::IsCifsSyntheticCompatible(const CStgPath& path) {
  return AskFlag(path, "IsCifsSyntheticCompatible", "IsCifsSyntheticCompatible",
                 "Checking storage [%1] CIFS synthetic enabled.",
                 "Failed to check CIFS synthetic enabled. Storage: [%1].");
}

bool CExtentFsStgFactory::IsWinFileSparse(const CStgPath& path) {
  return AskFlag(path, "IsWinFileSparse", "IsWinFileSparse", "Checking storage [%1] file sparse attribute.",
                 "Failed to get file sparse attribute. Storage: [%1].");
}

// Setup runs in a fixed order, since each step needs the one before: the connection gives an id,
// the handle takes the id, the factory takes the handle, and Init calls through it.
std::shared_ptr<IStgFactory> CreateExtentFsStgFactory(const std::shared_ptr<pod::CPodInvoker>& connection,
                                                      const CStgPath& path) {
  const std::uint64_t objId = connection->CreatePodObject(CExtentFsStgFactory::kClassName);
  // The handle is made right after the id arrives, so the id already has an owner when the later
  // steps, Init above all, throw.
  auto handle = std::make_shared<pod::SClassInvoker>(connection, objId, CExtentFsStgFactory::kClassName);
  logging::channels::stg().trace(
      util::str_format("Creating proxy object in pair. Class: %1; ObjId = %2", CExtentFsStgFactory::kClassName, objId));
  // The factory becomes the only holder of the handle, and the local pointer is empty from here
  // on.
  auto factory = std::make_shared<CExtentFsStgFactory>(std::move(handle));
  factory->Init(path);
  return factory;
}

// Passes the maker function and not a factory, so no remote object is created at this point.
void InstallExtentFsStgFactory() { InstallRemoteStgFactoryMaker(&CreateExtentFsStgFactory); }

}  // namespace stglib
