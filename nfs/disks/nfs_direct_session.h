// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nfs/v3/nfs3_records.h"

namespace api {
class CSocketIP;
}

// A plain, blocking NFS version 3 client for the datastore disks: one
// mounted export over one TCP connection of its own, driven by one thread at
// a time, every call built, sent and checked in place.
namespace nfs {

class CXDRRecordBuffer;

// The machine name of the direct sessions' credentials: the canonical DNS
// name of this machine's host name, "localhost" when it cannot be found.
std::string GetDirectSessionMachineName();
// Replaces where the name comes from (null puts the default back); returns
// the source in force before.
using machine_name_source_t = std::function<std::string()>;
machine_name_source_t SetDirectSessionMachineNameSource(machine_name_source_t source);

// One exchange on the connection: the call finished as the last fragment
// and sent, the reply's record read whole (one fragment, at most
// kMaxRpcRecordSize bytes, each silent stretch NfsRecvTimeoutSec at most
// and the whole by the SReplyDeadline of the call) and its header checked. A reply whose XID is not
// the call's is refused: after a time-out the late answer of an earlier
// call must not pass for this one's. The reader is left at the results.
void NfsCall(api::CSocketIP& connection, const CXDRRecordBuffer& call, CXDRReader& reply);
// The same request up to NfsCommandRetryNumber times on the same connection.
void NfsCallWithRetry(api::CSocketIP& connection, const CXDRRecordBuffer& call, CXDRReader& reply);

// The calls. GETATTR, ACCESS, READ and WRITE refuse a handle of fewer than
// 8 bytes before sending anything.
void Cli_NFSPROC3_NULL(api::CSocketIP& connection);
GETATTR3res Cli_NFSPROC3_GETATTR(api::CSocketIP& connection, const nfs_fh3& handle, const std::string& machine);
nfs_fh3 Cli_NFSPROC3_LOOKUP(api::CSocketIP& connection, const nfs_fh3& directory, const std::string& name,
                            const std::string& machine);
std::uint32_t Cli_NFSPROC3_ACCESS(api::CSocketIP& connection, const nfs_fh3& handle, std::uint32_t mask,
                                  const std::string& machine);
// The count read into `buffer`; never more than `count`.
std::uint32_t Cli_NFSPROC3_READ(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                                std::uint32_t count, void* buffer, const std::string& machine);
// UNSTABLE; a durable copy is made by COMMIT.
std::uint32_t Cli_NFSPROC3_WRITE(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                                 std::uint32_t count, const void* data, const std::string& machine);
FSINFO3res Cli_NFSPROC3_FSINFO(api::CSocketIP& connection, const nfs_fh3& handle, const std::string& machine);
void Cli_NFSPROC3_COMMIT(api::CSocketIP& connection, const nfs_fh3& handle, std::uint64_t offset,
                         std::uint32_t count, const std::string& machine);

inline constexpr std::uint32_t kAccess3Read = 0x0001;
inline constexpr std::uint32_t kAccess3Modify = 0x0004;

// One mounted export of one server. Never reconnected in place: whoever
// finds it broken drops it and makes another.
class CNfsSession {
 public:
  // Does not connect.
  CNfsSession(std::string host, std::string mountPath);
  CNfsSession(const CNfsSession&) = delete;
  CNfsSession& operator=(const CNfsSession&) = delete;

  // Ports from the port mapper (defaults when it cannot tell), MOUNT, the
  // connection from the local port range, NULL and a LOOKUP of ".".
  void Connect();
  nfs_fh3 Lookup(const nfs_fh3& directory, const std::string& name);
  // The path's components at "/" and "\" from the root; empty gives the root.
  nfs_fh3 GetHandle(const std::string& path);
  // "Failed to get item attributes. Handle: '%1'." with a status other than 0.
  fattr3 GetAttr(const nfs_fh3& handle);

  // Everything that uses the connection holds it.
  std::recursive_mutex& GetLock() { return m_lock; }
  api::CSocketIP& GetConnection();
  const nfs_fh3& GetRootHandle() const { return m_rootHandle; }
  const std::string& GetMachineName() const { return m_machineName; }
  const std::string& GetHost() const { return m_host; }
  const std::string& GetMountPath() const { return m_mountPath; }

 private:
  nfs_fh3 m_rootHandle;
  std::string m_host;
  std::string m_mountPath;
  std::string m_machineName;
  std::shared_ptr<api::CSocketIP> m_connection;
  std::recursive_mutex m_lock;
};

std::shared_ptr<CNfsSession> MakeNfsSession(const std::string& host, const std::string& mountPath);

}  // namespace nfs
