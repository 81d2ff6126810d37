// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs3_operations.h"

#include <algorithm>
#include <exception>
#include <string>
#include <type_traits>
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

// A procedure and the performance events of its call's start and end.
struct SProcedure {
  std::uint32_t number;
  std::int32_t startEvent;
  std::int32_t endEvent;
};
constexpr SProcedure kLookup{kNfs3Lookup, 6672, 6673};
constexpr SProcedure kGetAttr{kNfs3GetAttr, 6668, 6669};
constexpr SProcedure kSetAttr{kNfs3SetAttr, 6670, 6671};
constexpr SProcedure kMkDir{kNfs3MkDir, 6686, 6687};
constexpr SProcedure kCreate{kNfs3Create, 6688, 6689};
constexpr SProcedure kReadDirPlus{kNfs3ReadDirPlus, 6692, 6693};
constexpr SProcedure kRemove{kNfs3Remove, 6696, 6697};
constexpr SProcedure kRmDir{kNfs3RmDir, 6696, 6697};
constexpr SProcedure kRename{kNfs3Rename, 6698, 6699};
constexpr SProcedure kFsInfo{kNfs3FsInfo, 6700, 6701};
constexpr SProcedure kFsStat{kNfs3FsStat, 6702, 6703};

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

template <class Result>
void DecodeResult(Result& result, CXDRReader& in) {
  Deserialize(result, in);
}

// One round trip with AUTH_SYS: the call of the procedure with the
// arguments `encode` writes, and its reply decoded into the result.
template <class Result, class Encode>
Result Call(const SessionPtr& session, const SProcedure& procedure, Encode&& encode,
            void (*decode)(Result&, CXDRReader&) = &DecodeResult<Result>) {
  const std::shared_ptr<CRpcRequest> request = MakeNfs3Request(procedure.number, kAuthSys, session->GetMachineName());
  encode(*request->GetData());
  const std::shared_ptr<CSyncRpcCallback> callback = CSyncRpcCallback::Create();
  MaybeLog(procedure.startEvent);
  session->SendRequest(request, callback);
  const std::shared_ptr<CRpcResponse> response = callback->GetResponse(ReplyWaitMs());
  MaybeLog(procedure.endEvent);
  Result result;
  decode(result, *response->GetReader());
  return result;
}

void CheckStatus(std::uint32_t status) {
  if (status != kNfs3Ok) throw CNfsExc(status);
}

// Call, a status other than NFS3_OK raised as CNfsExc.
template <class Result, class Encode>
Result CheckedCall(const SessionPtr& session, const SProcedure& procedure, Encode&& encode,
                   void (*decode)(Result&, CXDRReader&) = &DecodeResult<Result>) {
  Result result = Call<Result>(session, procedure, std::forward<Encode>(encode), decode);
  CheckStatus(result.status);
  return result;
}

// A procedure in a failure-only scope with the text `doing`: `run` makes
// its calls and may end the scope with a message of its own, else it ends
// quietly. Every failure gets the trace line `failed`.
template <class Run>
auto Traced(const std::string& doing, const std::string& failed, Run&& run) {
  try {
    logging::trace_fail_t scope(logging::channels::nfs(), doing);
    if constexpr (std::is_void_v<decltype(run(scope))>) {
      run(scope);
      scope.finish_quietly();
    } else {
      auto result = run(scope);
      scope.finish_quietly();
      return result;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(failed, e);
  }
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
    return Call<LOOKUP3res>(session, kLookup, [&](CXDRData& out) { Serialize(diropargs3{dir, name}, out); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed LOOKUP for file [%1], Session: [%2]", name, session->GetDescription(), e);
  }
}

nfs_fh3 Nfs3GetHandle(const SessionPtr& session, const nfs_fh3& base, const std::string& path) {
  const std::string info = session->GetDescription();
  return Traced(util::str_format("Getting handle. Path: %1, Session info: %2", path, info),
                util::str_format("Failed to get handle. Path: %1, Session info: %2", path, info), [&](auto&) {
                  nfs_fh3 current = base;
                  for (const std::string& component : SplitNfsPathComponents(path)) {
                    const LOOKUP3res found = Nfs3Lookup(session, current, component);
                    if (!found.Exists()) throw CNfsExc("File %1 doesn't exist", component, kNfs3ErrNoEnt);
                    current = found.GetHandle();
                  }
                  return current;
                });
}

FSSTAT3res Nfs3GetFsStat(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  return Traced(util::str_format("Getting NFS file system stats, Session info: %1", info),
                util::str_format("Failed to get NFS file system stats, Session info: %1", info), [&](auto&) {
                  return CheckedCall<FSSTAT3res>(
                      session, kFsStat, [&](CXDRData& out) { SerializeFsStatArgs(FSSTAT3args{handle}, out); });
                });
}

FSINFO3res Nfs3GetFsInfo(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  return Traced(util::str_format("Getting NFS file system info, Session info: %1", info),
                util::str_format("Failed to get NFS file system info, Session info: %1", info), [&](auto&) {
                  return CheckedCall<FSINFO3res>(
                      session, kFsInfo, [&](CXDRData& out) { SerializeFsInfoArgs(FSINFO3args{handle}, out); });
                });
}

READDIRPLUS3res Nfs3ReadDirPlus(const SessionPtr& session, const nfs_fh3& dir, std::uint64_t cookie,
                                const cookieverf3& verifier) {
  const std::string info = session->GetDescription();
  const std::string dirText = Nfs3HandleToText(dir);
  return Traced(util::str_format("Getting directory content, Dir handle %1, Session info: %2", dirText, info),
                util::str_format("Failed to get directory content, Dir handle %1, Session info: %2", dirText, info),
                [&](auto&) {
                  return CheckedCall<READDIRPLUS3res>(session, kReadDirPlus, [&](CXDRData& out) {
                    Serialize(READDIRPLUS3args{dir, cookie, verifier, kReadDirPlusCount, kReadDirPlusCount}, out);
                  });
                });
}

GETATTR3res Nfs3TryGetAttr(const SessionPtr& session, const nfs_fh3& handle) {
  const std::string info = session->GetDescription();
  const std::string handleText = Nfs3HandleToText(handle);
  return Traced(
      util::str_format("Getting file attributes, File handle [%1], Session info: [%2]", handleText, info),
      util::str_format("Failed to get NFS file attributes, File handle [%1], Session info: [%2]", handleText, info),
      [&](auto&) {
        const GETATTR3res result =
            Call<GETATTR3res>(session, kGetAttr, [&](CXDRData& out) { Serialize(GETATTR3args{handle}, out); });
        if (result.status != kNfs3Ok) {
          logging::channels::nfs().warning("Failed to get NFS file attributes, File handle [%1], Session info: [%2]",
                                           handleText, info);
          logging::channels::nfs().warning("Error code: [%1], Error message: [%2]", result.status,
                                           NfsStatusToText(result.status));
        }
        return result;
      });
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
  return Traced(
      util::str_format("Creating directory %1, Parent dir handle: %2, Session info: %3", name, parentText, info),
      util::str_format("Failed to create directory %1, Parent dir handle: %2, Session info: %3", name, parentText,
                       info),
      [&](logging::trace_fail_t& scope) {
        const MKDIR3res result = Call<MKDIR3res>(
            session, kMkDir, [&](CXDRData& out) { Serialize(MKDIR3args{diropargs3{parent, name}, attributes}, out); },
            &DeserializeMkDirRes);
        if (result.status == kNfs3ErrExist) {
          scope.finish_with_message(util::str_format("Directory %1 already exists", name));
          return MKDIR3res{result.status, {}, {}, {}};
        }
        CheckStatus(result.status);
        scope.finish_with_message(
            util::str_format("Directory %1 created, Parent dir handle: %2, Session info: %3", name, parentText, info));
        return result;
      });
}

CREATE3res Nfs3CreateFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name,
                          const sattr3& attributes) {
  const std::string info = session->GetDescription();
  const std::string parentText = Nfs3HandleToText(parent);
  return Traced(
      util::str_format("Creating file %1, Parent dir handle: %2, Session info: %3", name, parentText, info),
      util::str_format("Failed to create file %1, Parent dir handle: %2, Session info: %3", name, parentText, info),
      [&](logging::trace_fail_t& scope) {
        const CREATE3res result = CheckedCall<CREATE3res>(session, kCreate, [&](CXDRData& out) {
          CREATE3args args;
          args.where = diropargs3{parent, name};
          args.mode = kCreateGuarded;
          args.obj_attributes = attributes;
          Serialize(args, out);
        });
        scope.finish_with_message(util::str_format("File %1 created, File handle: %2, Session info: %3", name,
                                                   Nfs3HandleToText(result.GetHandle()), info));
        return result;
      });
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
  return Traced(util::str_format("Setting file attributes. File handle: %1, Session info: %2", handleText, info),
                util::str_format("Failed to set file attributes. File handle: %1, Session info: %2", handleText, info),
                [&](auto&) {
                  return CheckedCall<SETATTR3res>(session, kSetAttr, [&](CXDRData& out) {
                           Serialize(SETATTR3args{handle, attributes, sattrguard3{}}, out);
                         }).obj_wcc;
                });
}

namespace {

void RemoveObject(const SessionPtr& session, const nfs_fh3& parent, const std::string& name, bool directory) {
  const std::string info = session->GetDescription();
  const std::string parentText = Nfs3HandleToText(parent);
  const char* what = directory ? "directory" : "file";
  const char* What = directory ? "Directory" : "File";
  Traced(util::str_format("Removing %1 %2, Parent dir handle %3, Session info: %4", what, name, parentText, info),
         util::str_format("Failed to remove %1 %2, Parent dir handle: %3, Session info: %4", what, name, parentText,
                          info),
         [&](logging::trace_fail_t& scope) {
           RequireLookup(session, parent, name);
           const diropargs3 args{parent, name};
           if (directory) {
             CheckedCall<RMDIR3res>(
                 session, kRmDir, [&](CXDRData& out) { SerializeRmDirArgs(args, out); }, &DeserializeRmDirRes);
           } else {
             CheckedCall<REMOVE3res>(session, kRemove, [&](CXDRData& out) { SerializeRemoveArgs(args, out); });
           }
           scope.finish_with_message(
               util::str_format("%1 %2 removed, Parent dir handle %3, Session info: %4", What, name, parentText, info));
         });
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
  return Traced(
      util::str_format("Renaming object %1 to %2, Old parent dir handle %3, New parent dir handle %4, Session info: %5",
                       fromName, toName, fromText, toText, info),
      util::str_format(
          "Failed to rename object %1 to %2, Old parent dir handle %3, New parent dir handle %4, Session info: %5",
          fromName, toName, fromText, toText, info),
      [&](logging::trace_fail_t& scope) {
        RequireLookup(session, fromDir, fromName);
        const RENAME3res result = CheckedCall<RENAME3res>(session, kRename, [&](CXDRData& out) {
          Serialize(RENAME3args{diropargs3{fromDir, fromName}, diropargs3{toDir, toName}}, out);
        });
        scope.finish_with_message(
            util::str_format("Object %1 renamed to %2, Old parent dir handle %3, New parent dir handle %4, "
                             "Session info: %5",
                             fromName, toName, fromText, toText, info));
        return result;
      });
}

}  // namespace nfs
