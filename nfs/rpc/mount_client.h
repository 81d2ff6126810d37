// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CXDRReader;

// The server's MOUNT service (program 100005, version 3): the root file
// handle of an export. The connection serves this one exchange and is
// released when it returns; a mount is never undone (no UMNT).
namespace nfs {

class CRpcSession;

// The protocol's bound of a file handle; a reply with a longer one, or an
// empty one, is refused.
inline constexpr std::size_t kMaxNfs3HandleSize = 64;

// Connects to host:port (the MOUNT port the port mapper gave), checks the
// service with NULL and returns the root handle of `mountPath` exactly as
// the server sent it. A failure gets the trace line "Failed to mount NFS
// datastore. Host: %1:%2, Mount path: %3".
std::vector<std::uint8_t> MountNfsDatastore(const std::string& host, std::uint16_t port, const std::string& mountPath);
// The same with the connection attempts of ConnectWithRetries; its line
// reads "Failed to mount NFS datastore with retries. ...".
std::vector<std::uint8_t> MountNfsDatastoreWithRetries(const std::string& host, std::uint16_t port,
                                                       const std::string& mountPath);

class CRpcRequest;

// The MNT call: AUTH_SYS (uid 0, gid 0, no further groups) and the path as
// an XDR string.
std::shared_ptr<CRpcRequest> MakeMount3MntRequest(const std::string& mountPath, const std::string& machineName);

// NULL: the reply header is checked, nothing more is read.
void Mount3Null(CRpcSession& session);
// MNT with an AUTH_SYS credential.
std::vector<std::uint8_t> Mount3Mnt(CRpcSession& session, const std::string& mountPath);

// The results of MNT: status 0 gives the handle (the count of the flavours
// that follow must be there; the flavours are not used); 13 throws
// "Permission denied", any other "Mount failed with error %1".
std::vector<std::uint8_t> ReadMnt3Result(CXDRReader& reader);

}  // namespace nfs
