// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/mount_client.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// Fetches the root file handle of an export from the server's MOUNT service. Both public mount
// functions lead to one helper, which connects, opens a short-lived RPC session, probes it with
// NULL and then sends MNT. The reply is decoded and validated separately from the exchange, and
// failures travel as exceptions that gain host, port and path on the way out.
constexpr std::uint32_t kMountVersion = 3;
constexpr std::uint32_t kMountNullProcedure = 0;
constexpr std::uint32_t kMountMntProcedure = 1;
constexpr std::uint32_t kMnt3Ok = 0;
constexpr std::uint32_t kMnt3ErrAcces = 13;

// withRetries selects both the connection method and the log texts; only connecting is repeated,
// while NULL and MNT are each sent once. Session and connection are locals, so they are released
// on return and on a throw alike.
std::vector<std::uint8_t> Mount(const std::string& host, std::uint16_t port, const std::string& mountPath,
                                bool withRetries) {
  // All four texts take host, port and path in this order, matching the arguments passed below.
  const char* scopeText = withRetries ? "Mounting NFS datastore with retries. Host: %1:%2, Mount path: %3"
                                      : "Mounting NFS datastore. Host: %1:%2, Mount path: %3";
  const char* failureText = withRetries ? "Failed to mount NFS datastore with retries. Host: %1:%2, Mount path: %3"
                                        : "Failed to mount NFS datastore. Host: %1:%2, Mount path: %3";
  logging::trace_t scope(logging::channels::nfs(), util::str_format(scopeText, host, port, mountPath));
  try {
    const SNfsConnectionParams params = MakeNfsConnectionParams(host, port);
    const SNfsConnection connection = withRetries ? params.ConnectWithRetries() : params.Connect();
    const auto session = CRpcSession::Create(connection);
    // NULL goes first, so a service that does not answer is reported as such before a mount is
    // attempted.
    Mount3Null(*session);
    std::vector<std::uint8_t> handle = Mount3Mnt(*session, mountPath);
    scope.finish_ok();
    return handle;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(failureText, host, port, mountPath, e);
  }
}

}  // namespace

std::vector<std::uint8_t> MountNfsDatastore(const std::string& host, std::uint16_t port,
                                            const std::string& mountPath) {
  return Mount(host, port, mountPath, false);
}

std::vector<std::uint8_t> MountNfsDatastoreWithRetries(const std::string& host, std::uint16_t port,
                                                       const std::string& mountPath) {
  return Mount(host, port, mountPath, true);
}

std::shared_ptr<CRpcRequest> MakeMount3MntRequest(const std::string& mountPath, const std::string& machineName) {
  auto request = MakeRpcRequest(kMountProgram, kMountVersion, kMountMntProcedure, kAuthSys, machineName);
  // The length goes before the characters: "/vol/ds1" is written as the number 8 followed by its
  // eight bytes.
  request->GetData()->WriteUInt(static_cast<std::uint32_t>(mountPath.size()));
  request->GetData()->WriteRaw(mountPath.data(), mountPath.size());
  return request;
}

void Mount3Null(CRpcSession& session) {
  logging::trace_fail_t scope(logging::channels::nfs(), "Checking connection to NFS mount service");
  // The returned reply is dropped; a problem shows only as an exception from SendAndRecv.
  session.SendAndRecv(
      MakeRpcRequest(kMountProgram, kMountVersion, kMountNullProcedure, kAuthNone, session.GetMachineName()));
  scope.finish_ok();
}

std::vector<std::uint8_t> Mount3Mnt(CRpcSession& session, const std::string& mountPath) {
  logging::trace_t scope(logging::channels::nfs(), util::str_format("Mounting NFS datastore. Path %1", mountPath));
  const auto response = session.SendAndRecv(MakeMount3MntRequest(mountPath, session.GetMachineName()));
  // The response is held in a local while its reader is in use; the handle is a vector of its own
  // and outlives both.
  std::vector<std::uint8_t> handle = ReadMnt3Result(*response->GetReader());
  scope.finish_ok();
  return handle;
}

std::vector<std::uint8_t> ReadMnt3Result(CXDRReader& reader) {
  // The status decides what follows: a reply with an error status carries no handle, so nothing
  // more may be read from it.
  const std::uint32_t status = reader.UInt();
  if (status == kMnt3ErrAcces) throw exc::runtime_exc_t("Permission denied");
  if (status != kMnt3Ok) throw exc::runtime_exc_t("Mount failed with error %1", status);
  std::vector<std::uint8_t> handle;
  reader.VarLenData(handle);
  reader.UInt();  // the count of the authentication flavours
  // Sizes 1 and 64 pass, 0 and 65 are refused, so callers can rely on the handle being neither
  // empty nor longer than the protocol allows.
  if (handle.empty() || handle.size() > kMaxNfs3HandleSize)
    throw exc::runtime_exc_t("The MOUNT reply holds a file handle of %1 bytes; a handle holds 1 to %2.", handle.size(),
                             kMaxNfs3HandleSize);
  return handle;
}

}  // namespace nfs
