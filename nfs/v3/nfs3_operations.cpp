// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs3_operations.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/nfs_options.h"
#include "nfs/nfs_path.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// Performance events: start and end of each procedure's call.
struct SEvents {
  std::int32_t start;
  std::int32_t end;
};
constexpr SEvents kLookupEvents{6672, 6673};
constexpr SEvents kGetAttrEvents{6668, 6669};
constexpr SEvents kSetAttrEvents{6670, 6671};
constexpr SEvents kMkDirEvents{6686, 6687};
constexpr SEvents kCreateEvents{6688, 6689};
constexpr SEvents kReadDirPlusEvents{6692, 6693};
constexpr SEvents kRemoveEvents{6696, 6697};
constexpr SEvents kRenameEvents{6698, 6699};
constexpr SEvents kFsInfoEvents{6700, 6701};
constexpr SEvents kFsStatEvents{6702, 6703};

void MaybeLog(std::int32_t event) {
  if (perf::IsPerfEventEnabled(event)) perf::LogPerfEvent(event);
}

// A synchronous call waits for its reply one receive time-out longer than a
// reply may take to come whole, whatever the session: one that reconnects
// would otherwise send it again for as long as the server keeps dropping it.
// The time-out more lets a session that failed on the reply say why first.
std::int32_t ReplyWaitMs() {
  const std::uint64_t timeout = std::max<std::uint64_t>(1, GetNfsOptions().NfsRecvTimeoutSec);
  const std::uint64_t ms = (SReplyDeadline::FromNow().seconds + timeout) * 1000;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(kLongestWaitMs)));
}

// One round trip: the call of `procedure` with the arguments `encode`
// writes, and the reply's body reader for `decode`.
template <class Encode, class Decode>
void Call(const SessionPtr& session, std::uint32_t procedure, std::uint32_t flavour, SEvents events, Encode&& encode,
          Decode&& decode) {
  const std::shared_ptr<CRpcRequest> request = MakeNfs3Request(procedure, flavour, session->GetMachineName());
  encode(*request->GetData());
  const std::shared_ptr<CSyncRpcCallback> callback = CSyncRpcCallback::Create();
  MaybeLog(events.start);
  session->SendRequest(request, callback);
  const std::shared_ptr<CRpcResponse> response = callback->GetResponse(ReplyWaitMs());
  MaybeLog(events.end);
  decode(*response->GetReader());
}

void CheckStatus(std::uint32_t status) {
  if (status != kNfs3Ok) throw CNfsExc(status);
}

void RequireLookup(const SessionPtr& session, const nfs_fh3& dir, const std::string& name) {
  const LOOKUP3res found = Nfs3Lookup(session, dir, name);
  CheckStatus(found.status);
}

}  // namespace

void Nfs3Null(const SessionPtr& session) {
  try {
    const std::shared_ptr<CRpcRequest> request = MakeNfs3Request(kNfs3Null, kAuthNone, session->GetMachineName());
    const std::shared_ptr<CSyncRpcCallback> callback = CSyncRpcCallback::Create();
    session->SendRequest(request, callback);
    callback->GetResponse(ReplyWaitMs());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send null", e);
  }
}

LOOKUP3res Nfs3Lookup(const SessionPtr& session, const nfs_fh3& dir, const std::string& name) {
  try {
    LOOKUP3res result;
    Call(
        session, kNfs3Lookup, kAuthSys, kLookupEvents, [&](CXDRData& out) { Serialize(diropargs3{dir, name}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed LOOKUP for file [%1], Session: [%2]", name, session->GetDescription(), e);
  }
}

nfs_fh3 Nfs3GetHandle(const SessionPtr& session, const nfs_fh3& base, const std::string& path) {
  const std::string info = session->GetDescription();
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Getting handle. Path: %1, Session info: %2", path, info));
    nfs_fh3 current = base;
    for (const std::string& component : SplitNfsPathComponents(path)) {
      const LOOKUP3res found = Nfs3Lookup(session, current, component);
      if (!found.Exists()) throw CNfsExc("File %1 doesn't exist", component, kNfs3ErrNoEnt);
      current = found.GetHandle();
    }
    scope.finish_quietly();
    return current;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get handle. Path: %1, Session info: %2", path, info, e);
  }
}

FSSTAT3res Nfs3GetFsStat(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Getting NFS file system stats, Session info: %1", info));
    FSSTAT3res result;
    Call(
        session, kNfs3FsStat, kAuthSys, kFsStatEvents,
        [&](CXDRData& out) { SerializeFsStatArgs(FSSTAT3args{handle}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get NFS file system stats, Session info: %1", info, e);
  }
}

FSINFO3res Nfs3GetFsInfo(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Getting NFS file system info, Session info: %1", info));
    FSINFO3res result;
    Call(
        session, kNfs3FsInfo, kAuthSys, kFsInfoEvents,
        [&](CXDRData& out) { SerializeFsInfoArgs(FSINFO3args{handle}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get NFS file system info, Session info: %1", info, e);
  }
}

READDIRPLUS3res Nfs3ReadDirPlus(const SessionPtr& session, const nfs_fh3& dir, std::uint64_t cookie,
                                const cookieverf3& verifier) {
  const std::string info = session->GetDescription();
  const std::string dirText = Nfs3HandleToText(dir);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Getting directory content, Dir handle %1, Session info: %2", dirText, info));
    READDIRPLUS3res result;
    Call(
        session, kNfs3ReadDirPlus, kAuthSys, kReadDirPlusEvents,
        [&](CXDRData& out) {
          Serialize(READDIRPLUS3args{dir, cookie, verifier, kReadDirPlusCount, kReadDirPlusCount}, out);
        },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get directory content, Dir handle %1, Session info: %2", dirText, info, e);
  }
}

GETATTR3res Nfs3TryGetAttr(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  const std::string handleText = Nfs3HandleToText(handle);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Getting file attributes, File handle [%1], Session info: [%2]", handleText, info));
    GETATTR3res result;
    Call(
        session, kNfs3GetAttr, kAuthSys, kGetAttrEvents, [&](CXDRData& out) { Serialize(GETATTR3args{handle}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    if (result.status != kNfs3Ok) {
      logging::channels::nfs().warning("Failed to get NFS file attributes, File handle [%1], Session info: [%2]",
                                       handleText, info);
      logging::channels::nfs().warning("Error code: [%1], Error message: [%2]", result.status,
                                       NfsStatusToText(result.status));
    }
    scope.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get NFS file attributes, File handle [%1], Session info: [%2]", handleText, info,
                            e);
  }
}

fattr3 Nfs3GetAttr(const SessionPtr& session, const nfs_fh3& handle) {
  try {
    const GETATTR3res result = Nfs3TryGetAttr(session, handle);
    CheckStatus(result.status);
    return result.obj_attributes;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get NFS file attributes, File handle %1, Session info: %2",
                            Nfs3HandleToText(handle), session->GetDescription(), e);
  }
}

MKDIR3res Nfs3MkDir(const SessionPtr& session, const nfs_fh3& parent, const std::string& name,
                    const sattr3& attributes) {
  const std::string info = session->GetDescription();
  const std::string parentText = Nfs3HandleToText(parent);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Creating directory %1, Parent dir handle: %2, Session info: %3", name, parentText, info));
    MKDIR3res result;
    Call(
        session, kNfs3MkDir, kAuthSys, kMkDirEvents,
        [&](CXDRData& out) { Serialize(MKDIR3args{diropargs3{parent, name}, attributes}, out); },
        [&](CXDRReader& in) { DeserializeMkDirRes(result, in); });
    if (result.status == kNfs3ErrExist) {
      scope.finish_with_message(util::str_format("Directory %1 already exists", name));
      return MKDIR3res{result.status, {}, {}, {}};
    }
    CheckStatus(result.status);
    scope.finish_with_message(
        util::str_format("Directory %1 created, Parent dir handle: %2, Session info: %3", name, parentText, info));
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create directory %1, Parent dir handle: %2, Session info: %3", name, parentText,
                            info, e);
  }
}

CREATE3res Nfs3CreateFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name,
                          const sattr3& attributes) {
  const std::string info = session->GetDescription();
  const std::string parentText = Nfs3HandleToText(parent);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Creating file %1, Parent dir handle: %2, Session info: %3", name, parentText, info));
    CREATE3res result;
    Call(
        session, kNfs3Create, kAuthSys, kCreateEvents,
        [&](CXDRData& out) {
          CREATE3args args;
          args.where = diropargs3{parent, name};
          args.mode = kCreateGuarded;
          args.obj_attributes = attributes;
          Serialize(args, out);
        },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_with_message(util::str_format("File %1 created, File handle: %2, Session info: %3", name,
                                               Nfs3HandleToText(result.GetHandle()), info));
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create file %1, Parent dir handle: %2, Session info: %3", name, parentText, info,
                            e);
  }
}

CREATE3res Nfs3CreateFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name) {
  sattr3 attributes;
  attributes.set_mode = true;
  attributes.mode = 0755;
  return Nfs3CreateFile(session, parent, name, attributes);
}

wcc_data Nfs3SetAttr(const SessionPtr& session, const nfs_fh3& handle, const sattr3& attributes) {
  const std::string info = session->GetDescription();
  const std::string handleText = Nfs3HandleToText(handle);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Setting file attributes. File handle: %1, Session info: %2", handleText, info));
    SETATTR3res result;
    Call(
        session, kNfs3SetAttr, kAuthSys, kSetAttrEvents,
        [&](CXDRData& out) { Serialize(SETATTR3args{handle, attributes, sattrguard3{}}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_quietly();
    return result.obj_wcc;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set file attributes. File handle: %1, Session info: %2", handleText, info, e);
  }
}

namespace {

void RemoveObject(const SessionPtr& session, const nfs_fh3& parent, const std::string& name, bool directory) {
  const std::string info = session->GetDescription();
  const std::string parentText = Nfs3HandleToText(parent);
  const char* what = directory ? "directory" : "file";
  const char* What = directory ? "Directory" : "File";
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Removing %1 %2, Parent dir handle %3, Session info: %4", what, name, parentText, info));
    RequireLookup(session, parent, name);
    REMOVE3res result;
    Call(
        session, directory ? kNfs3RmDir : kNfs3Remove, kAuthSys, kRemoveEvents,
        [&](CXDRData& out) {
          if (directory)
            SerializeRmDirArgs(diropargs3{parent, name}, out);
          else
            SerializeRemoveArgs(diropargs3{parent, name}, out);
        },
        [&](CXDRReader& in) {
          if (directory)
            DeserializeRmDirRes(result, in);
          else
            Deserialize(result, in);
        });
    CheckStatus(result.status);
    scope.finish_with_message(
        util::str_format("%1 %2 removed, Parent dir handle %3, Session info: %4", What, name, parentText, info));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove %1 %2, Parent dir handle: %3, Session info: %4", what, name, parentText,
                            info, e);
  }
}

}  // namespace

void Nfs3RemoveFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name) {
  RemoveObject(session, parent, name, false);
}

void Nfs3RemoveDir(const SessionPtr& session, const nfs_fh3& parent, const std::string& name) {
  RemoveObject(session, parent, name, true);
}

RENAME3res Nfs3Rename(const SessionPtr& session, const nfs_fh3& fromDir, const std::string& fromName,
                      const nfs_fh3& toDir, const std::string& toName) {
  const std::string info = session->GetDescription();
  const std::string fromText = Nfs3HandleToText(fromDir);
  const std::string toText = Nfs3HandleToText(toDir);
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Renaming object %1 to %2, Old parent dir handle %3, New parent dir handle %4, Session info: %5",
                         fromName, toName, fromText, toText, info));
    RequireLookup(session, fromDir, fromName);
    RENAME3res result;
    Call(
        session, kNfs3Rename, kAuthSys, kRenameEvents,
        [&](CXDRData& out) { Serialize(RENAME3args{diropargs3{fromDir, fromName}, diropargs3{toDir, toName}}, out); },
        [&](CXDRReader& in) { Deserialize(result, in); });
    CheckStatus(result.status);
    scope.finish_with_message(
        util::str_format("Object %1 renamed to %2, Old parent dir handle %3, New parent dir handle %4, Session info: %5",
                         fromName, toName, fromText, toText, info));
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to rename object %1 to %2, Old parent dir handle %3, New parent dir handle %4, Session info: %5",
        fromName, toName, fromText, toText, info, e);
  }
}

}  // namespace nfs
