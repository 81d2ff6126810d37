// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/disks/nfs_direct_session.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/process_env.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/name_resolver.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/nfs_options.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// Performs NFS version 3 calls over a blocking TCP connection, one request and one reply at a
// time. Each call function builds a record with StartDirectCall, appends its serialized arguments
// and passes it to NfsCall, directly or through NfsCallWithRetry; NfsCall checks the RPC header
// and leaves the reader where the function decodes its results. CNfsSession finds the ports,
// mounts the export and opens the connection in Connect, which has to succeed before Lookup,
// GetHandle or GetAttr can reach the server. The source of the machine name is shared by the whole
// process and has a lock of its own.
constexpr std::uint32_t kDirectLastFragment = 0x80000000u;
constexpr std::uint32_t kNfs3Program = 100003;

// Each end id is its begin id plus 1. The end event is logged only after the exchange succeeded,
// so a begin without an end marks a call that threw.
constexpr std::int32_t kEvNullBegin = 6666;
constexpr std::int32_t kEvNullEnd = 6667;
constexpr std::int32_t kEvGetAttrBegin = 6668;
constexpr std::int32_t kEvGetAttrEnd = 6669;
constexpr std::int32_t kEvLookupBegin = 6672;
constexpr std::int32_t kEvLookupEnd = 6673;
constexpr std::int32_t kEvAccessBegin = 6674;
constexpr std::int32_t kEvAccessEnd = 6675;
constexpr std::int32_t kEvReadBegin = 6678;
constexpr std::int32_t kEvReadEnd = 6679;
constexpr std::int32_t kEvWriteBegin = 6680;
constexpr std::int32_t kEvWriteEnd = 6681;

std::mutex g_machineNameLock;
// Empty means the default, CanonicalLocalName.
machine_name_source_t g_machineNameSource;

// Asks the resolver for the canonical name of the local host name; a failed lookup, an empty list
// and a missing name all end in "localhost".
std::string CanonicalLocalName() {
  const std::string& host = util::GetLocalHostName();
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  auto resolver = net::GetNameResolver();
  if (resolver->Resolve(host, std::string(), hints, &list) != 0 || list == nullptr) return "localhost";
  // The name belongs to the list, so it is copied before Free. The resolver sets it on the first
  // entry only.
  std::string name = list->ai_canonname != nullptr ? list->ai_canonname : "";
  resolver->Free(list);
  return name.empty() ? std::string("localhost") : name;
}

// An option of 0 becomes 1 second.
std::uint64_t DirectTimeoutSeconds() { return std::max<std::uint64_t>(1, GetNfsOptions().NfsRecvTimeoutSec); }

void DirectReceive(api::CSocketIP& connection, std::uint8_t* buffer, std::size_t size,
                   const SReplyDeadline& deadline) {
  ReceiveRpcBytes(connection, buffer, size, DirectTimeoutSeconds(), deadline);
}

// The first unit is the place of the record mark.
void StartDirectCall(CXDRRecordBuffer& call, std::uint32_t procedure, const std::string& machine) {
  // Holds the first 4 bytes free for the mark, so the XID lands in bytes 4 to 7, where NfsCall
  // reads it back.
  call.PutUInt(0);
  call.PutNfs3CallHeader(procedure, machine);
}

void AppendDirectArgs(CXDRRecordBuffer& call, const CXDRData& args) {
  call.Append(args.GetData(), static_cast<std::size_t>(args.GetSize()));
}

// Called first by the functions that log a handle, so a handle too short for an id is refused
// before a call is built.
std::uint64_t DirectFidOf(const nfs_fh3& handle) { return Nfs3HandleToFid(handle); }

void DirectEvent(std::int32_t id, std::uint64_t fid) {
  if (perf::IsPerfEventEnabled(id)) perf::LogPerfEvent(id, perf::CPerfEventArg(fid));
}

void DirectEvent(std::int32_t id, std::uint64_t fid, std::uint32_t count) {
  if (perf::IsPerfEventEnabled(id))
    perf::LogPerfEvent(id, perf::CPerfEventArg(fid), perf::CPerfEventArg(std::uint64_t{count}));
}

}  // namespace

std::string GetDirectSessionMachineName() {
  machine_name_source_t source;
  {
    std::lock_guard<std::mutex> guard(g_machineNameLock);
    // Copied under the lock but run outside it: a source may be slow, or may itself call
    // SetDirectSessionMachineNameSource, which would otherwise lock the same mutex twice.
    source = g_machineNameSource;
  }
  if (!source) return CanonicalLocalName();
  try {
    std::string name = source();
    return name.empty() ? std::string("localhost") : name;
  } catch (const std::exception&) {
    return "localhost";
  }
}

machine_name_source_t SetDirectSessionMachineNameSource(machine_name_source_t source) {
  std::lock_guard<std::mutex> guard(g_machineNameLock);
  // After the swap the parameter holds the earlier source, which the caller can keep to put back
  // later.
  std::swap(g_machineNameSource, source);
  return source;
}

void NfsCall(api::CSocketIP& connection, const CXDRRecordBuffer& call, CXDRReader& reply) {
  std::vector<std::uint8_t> bytes;
  // Finishes into a separate buffer and leaves the call itself unchanged, which lets
  // NfsCallWithRetry pass the same record again.
  call.Finish(bytes, true);
  // The XID as sent, most significant byte first: bytes 00 00 01 02 give 258.
  const std::uint32_t expected = static_cast<std::uint32_t>(bytes[4]) << 24 |
                                 static_cast<std::uint32_t>(bytes[5]) << 16 |
                                 static_cast<std::uint32_t>(bytes[6]) << 8 | bytes[7];
  // Taken before the send and used for both the mark and the body, so the time spent sending
  // counts against the same limit.
  const SReplyDeadline deadline = SReplyDeadline::FromNow();
  connection.Send(bytes.data(), bytes.size(), DirectTimeoutSeconds());

  std::uint8_t markBytes[4];
  DirectReceive(connection, markBytes, sizeof(markBytes), deadline);
  // The top bit marks the last fragment and the other 31 bits give the length: 0x80000064 is a
  // last fragment of 100 bytes.
  const std::uint32_t mark = static_cast<std::uint32_t>(markBytes[0]) << 24 |
                             static_cast<std::uint32_t>(markBytes[1]) << 16 |
                             static_cast<std::uint32_t>(markBytes[2]) << 8 | markBytes[3];
  if ((mark & kDirectLastFragment) == 0) throw exc::runtime_exc_t("Partial packet not implemented.");
  const std::uint32_t length = mark & ~kDirectLastFragment;
  // Checked before the length sizes the buffer, as the mark alone could announce almost 2 GiB.
  if (length > kMaxRpcRecordSize)
    throw exc::runtime_exc_t("The RPC reply announces a record of %1 bytes, more than the %2 bytes a reply may hold.",
                             length, kMaxRpcRecordSize);
  std::vector<std::uint8_t> record(length, std::uint8_t{0});
  DirectReceive(connection, record.data(), record.size(), deadline);
  reply = CXDRReader(std::move(record));

  const std::uint32_t xid = reply.UInt();
  reply.UInt();  // message type
  if (xid != expected)
    throw exc::runtime_exc_t("The NFS reply carries XID %1 where the call was sent with XID %2.", xid, expected);
  const std::uint32_t replyState = reply.UInt();
  // 1 is a denied call. It carries no verifier, so the reject status follows directly.
  if (replyState == 1) {
    const std::uint32_t rejectState = reply.UInt();
    if (rejectState == 0) {
      // Read into locals first: each read moves the reader on, and C++ does not fix the order in
      // which function arguments are evaluated, so low and high could change places.
      const std::uint32_t low = reply.UInt();
      const std::uint32_t high = reply.UInt();
      throw exc::runtime_exc_t("NFS RCP mismatch. Low: %1, High: %2", low, high);
    }
    if (rejectState == 1) throw exc::runtime_exc_t("Authentication error: %1", reply.UInt());
    throw exc::runtime_exc_t("Unknown reject status: %1", rejectState);
  }
  if (replyState != 0) throw exc::runtime_exc_t("Unknown NFS reply state: %1", replyState);
  reply.UInt();  // verifier flavour
  std::vector<std::uint8_t> verifier;
  // The content is not used, but its length varies, so it has to be read to reach the accept
  // status.
  reply.VarLenData(verifier);
  const std::uint32_t acceptState = reply.UInt();
  // The reader now stands at the first result, where the caller's Deserialize goes on.
  if (acceptState == 0) return;
  // 2 means that the server lacks this program version; the range it does support follows. Other
  // statuses are reported by number only.
  if (acceptState == 2) {
    const std::uint32_t low = reply.UInt();
    const std::uint32_t high = reply.UInt();
    throw exc::runtime_exc_t("NFS program mismatch. Low: %1, High: %2", low, high);
  }
  throw exc::runtime_exc_t("Unknown accept status: %1", acceptState);
}

// Sends the same record again, XID included, after a failed exchange. With the option at 3,
// failures 0 and 1 are logged and the third is thrown to the caller; an option of 0 still gives
// one attempt. An exception not derived from exc_base_t leaves at once. An error status inside the
// NFS results is not retried, because the callers decode those after this returns.
void NfsCallWithRetry(api::CSocketIP& connection, const CXDRRecordBuffer& call, CXDRReader& reply) {
  const std::uint32_t attempts = std::max<std::uint32_t>(1, GetNfsOptions().NfsCommandRetryNumber);
  for (std::uint32_t attempt = 0;; ++attempt) {
    try {
      NfsCall(connection, call, reply);
      return;
    } catch (const exc::exc_base_t& e) {
      if (attempt + 1 >= attempts) throw;
      logging::channels::general().error_exc(util::str_format("Failed to execute NFS command. Retry '%1'", attempt),
                                             e);
    }
  }
}

void Cli_NFSPROC3_NULL(api::CSocketIP& connection) {
  CXDRRecordBuffer call;
  call.PutUInt(0);
  // Built by hand, as this call carries no machine name: XID, message type 0 for a call, RPC
  // version 2, program, NFS version 3 and procedure, then credential and verifier, each as flavour
  // 0 with length 0.
  for (const std::uint32_t unit :
       {NextDirectSessionXid(), 0u, 2u, kNfs3Program, 3u, static_cast<std::uint32_t>(kNfs3Null), 0u, 0u, 0u, 0u})
    call.PutUInt(unit);
  CXDRReader reply;
  perf::LogPerfEvent(kEvNullBegin);
  NfsCallWithRetry(connection, call, reply);
  perf::LogPerfEvent(kEvNullEnd);
}

// Does not check the status: the caller has to test it before using the attributes, as
// CNfsSession::GetAttr does.
GETATTR3res Cli_NFSPROC3_GETATTR(api::CSocketIP& connection, const nfs_fh3& handle, const std::string& machine) {
  const std::uint64_t fid = DirectFidOf(handle);
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3GetAttr, machine);
  CXDRData args;
  Serialize(GETATTR3args{handle}, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  DirectEvent(kEvGetAttrBegin, fid);
  NfsCallWithRetry(connection, call, reply);
  DirectEvent(kEvGetAttrEnd, fid);
  GETATTR3res res;
  Deserialize(res, reply);
  return res;
}

nfs_fh3 Cli_NFSPROC3_LOOKUP(api::CSocketIP& connection, const nfs_fh3& directory, const std::string& name,
                            const std::string& machine) {
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3Lookup, machine);
  CXDRData args;
  Serialize(diropargs3{directory, name}, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  perf::LogPerfEvent(kEvLookupBegin);
  // Sent once, without the retries that NULL, GETATTR and ACCESS get; READ, WRITE, FSINFO and
  // COMMIT do the same.
  NfsCall(connection, call, reply);
  perf::LogPerfEvent(kEvLookupEnd);
  LOOKUP3res res;
  Deserialize(res, reply);
  // The handle is returned only with an OK status; otherwise the exception carries the status, so
  // a caller can tell the cases apart.
  if (res.status != kNfs3Ok) throw CNfsExc("Cannot retrieve handle from LOOKUP3res", res.status);
  return res.object;
}

// Returns the rights the server granted, which may be fewer than asked: a mask of 0x0005 (read and
// modify) may come back as 0x0001. A normal return therefore does not mean that everything was
// granted, and the caller has to compare the bits.
std::uint32_t Cli_NFSPROC3_ACCESS(api::CSocketIP& connection, const nfs_fh3& handle, std::uint32_t mask,
                                  const std::string& machine) {
  const std::uint64_t fid = DirectFidOf(handle);
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3Access, machine);
  CXDRData args;
  try {
    Serialize(ACCESS3args{handle, mask}, args);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize ACCESS3Args", e);
  }
  AppendDirectArgs(call, args);
  CXDRReader reply;
  DirectEvent(kEvAccessBegin, fid);
  NfsCallWithRetry(connection, call, reply);
  DirectEvent(kEvAccessEnd, fid);
  ACCESS3res res;
  try {
    Deserialize(res, reply);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize ACCESS3res", e);
  }
  if (res.status != kNfs3Ok) throw exc::runtime_exc_t("Failed to check file access.");
  return res.access;
}

std::uint32_t Cli_NFSPROC3_READ(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                                std::uint32_t count, void* buffer, const std::string& machine) {
  const std::uint64_t fid = DirectFidOf(handle);
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3Read, machine);
  CXDRData args;
  Serialize(READ3args{handle, offset, count}, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  DirectEvent(kEvReadBegin, fid, count);
  NfsCall(connection, call, reply);
  DirectEvent(kEvReadEnd, fid, count);
  READ3res res;
  Deserialize(res, reply);
  const std::uint32_t got = res.GetCount();
  // Tested before the copy, since the caller's buffer is only required to hold `count` bytes. A
  // smaller count is returned as it is: 4096 for a request of 65536 means that only the first 4096
  // bytes were filled.
  if (got > count) throw exc::runtime_exc_t("Invalid data size.");
  res.GetData(got, buffer);
  return got;
}

std::uint32_t Cli_NFSPROC3_WRITE(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                                 std::uint32_t count, const void* data, const std::string& machine) {
  const std::uint64_t fid = DirectFidOf(handle);
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3Write, machine);
  CXDRData args;
  WRITE3args write;
  write.file = handle;
  write.offset = offset;
  write.count = count;
  write.stable = kUnstable;
  // Points into the caller's memory, which has to stay valid until the call returns.
  write.data = static_cast<const std::uint8_t*>(data);
  write.data_size = count;
  Serialize(write, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  DirectEvent(kEvWriteBegin, fid, count);
  NfsCall(connection, call, reply);
  DirectEvent(kEvWriteEnd, fid, count);
  WRITE3res res;
  Deserialize(res, reply);
  const std::uint32_t written = res.GetCount();
  // A server cannot have stored more than it was sent. A smaller count is passed on, and the
  // caller has to write the remaining bytes itself.
  if (written > count) throw exc::runtime_exc_t("Invalid data size in Cli_NFSPROC3_WRITE().");
  return written;
}

// The status is left for the caller to check, as with GETATTR, and no performance events are
// logged.
FSINFO3res Cli_NFSPROC3_FSINFO(api::CSocketIP& connection, const nfs_fh3& handle, const std::string& machine) {
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3FsInfo, machine);
  CXDRData args;
  SerializeFsInfoArgs(FSINFO3args{handle}, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  NfsCall(connection, call, reply);
  FSINFO3res res;
  Deserialize(res, reply);
  return res;
}

void Cli_NFSPROC3_COMMIT(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                         std::uint32_t count, const std::string& machine) {
  CXDRRecordBuffer call;
  StartDirectCall(call, kNfs3Commit, machine);
  CXDRData args;
  Serialize(COMMIT3args{handle, offset, count}, args);
  AppendDirectArgs(call, args);
  CXDRReader reply;
  NfsCall(connection, call, reply);
  COMMIT3res res;
  Deserialize(res, reply);
  // Returning normally is the only sign of success, so any other status has to throw.
  if (res.status != kNfs3Ok) throw CNfsExc("Failed to commit NFS file buffer", res.status);
}

// The machine name is found once, here, which may mean a resolver lookup; a source set later does
// not change an existing session.
CNfsSession::CNfsSession(std::string host, std::string mountPath)
    : m_host(std::move(host)), m_mountPath(std::move(mountPath)), m_machineName(GetDirectSessionMachineName()) {}

void CNfsSession::Connect() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Kept until the end of the function, because the error paths below need it to explain a failure
  // on a port.
  auto portMapper = CreateNfsPortMapper(m_host);
  const std::uint16_t mountPort = portMapper->GetMount3TcpPort();
  const std::uint16_t nfsPort = portMapper->GetNfs3Port();
  try {
    // The mount comes first because it supplies the root handle that the closing LOOKUP needs.
    m_rootHandle = MountNfsDatastore(m_host, mountPort, m_mountPath);
  } catch (const std::exception& e) {
    RethrowNamingDefaultPort(*portMapper, ENfsPortService::Mount3, m_host, mountPort, e);
  }
  SNfsConnection connection;
  try {
    connection = MakeNfsConnectionParams(m_host, nfsPort).Connect();
  } catch (const std::exception& e) {
    RethrowNamingDefaultPort(*portMapper, ENfsPortService::Nfs3, m_host, nfsPort, e);
  }
  // Set only after both the mount and the connection succeeded; until then GetConnection throws.
  m_connection = connection.socket;
  // NULL shows that the service answers at all. The LOOKUP of "." then tries the root handle
  // together with the machine name, so a refusal of either shows here and not at the first real
  // use; its result is dropped.
  Cli_NFSPROC3_NULL(*m_connection);
  Cli_NFSPROC3_LOOKUP(*m_connection, m_rootHandle, ".", m_machineName);
  logging::channels::nfs().trace(util::str_format("Connected to NFS server: %1, port %2. FileHandle: %3", m_host,
                                                  nfsPort, Nfs3HandleToText(m_rootHandle)));
}

// Takes no lock itself. The reference is to the session's own socket, so the session has to
// outlive its use.
api::CSocketIP& CNfsSession::GetConnection() {
  if (!m_connection) throw exc::runtime_exc_t("The NFS session to %1 is not connected.", m_host);
  return *m_connection;
}

nfs_fh3 CNfsSession::Lookup(const nfs_fh3& directory, const std::string& name) {
  // The mutex is recursive, so a thread that already holds GetLock can call this.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return Cli_NFSPROC3_LOOKUP(GetConnection(), directory, name, m_machineName);
}

// Walks down from the root with one LOOKUP per component, so "dir//disk" asks for "dir" and then
// for "disk" in the handle returned. A component that cannot be found ends the walk with the
// CNfsExc of its LOOKUP. The lock is taken for each step and not for the whole walk.
nfs_fh3 CNfsSession::GetHandle(const std::string& path) {
  nfs_fh3 handle = m_rootHandle;
  for (const std::string& component : util::fs_split_path_components(path)) {
    if (component.empty()) continue;
    handle = Lookup(handle, component);
  }
  return handle;
}

fattr3 CNfsSession::GetAttr(const nfs_fh3& handle) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const GETATTR3res res = Cli_NFSPROC3_GETATTR(GetConnection(), handle, m_machineName);
  // The handle goes into the message as text, since the server's reply gives only a status.
  if (res.status != kNfs3Ok)
    throw CNfsExc(util::str_format("Failed to get item attributes. Handle: '%1'.", Nfs3HandleToText(handle)),
                  res.status);
  return res.obj_attributes;
}

std::shared_ptr<CNfsSession> MakeNfsSession(const std::string& host, const std::string& mountPath) {
  auto session = std::make_shared<CNfsSession>(host, mountPath);
  // If this throws, the session is destroyed with the local pointer, so callers receive only
  // connected sessions.
  session->Connect();
  return session;
}

}  // namespace nfs
