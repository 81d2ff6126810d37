// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nfs/v3/nfs3_records.h"

// The NFS version 3 procedures as blocking calls over any session: each
// builds the call, waits for its reply (21 days at most), decodes the
// result and raises CNfsExc for a status other than 0 unless said
// otherwise. A failure gets the operation's line. Nothing is retried here.
// Any thread may call them, several at once on one session.
namespace nfs {

class IRpcSession;
using SessionPtr = std::shared_ptr<IRpcSession>;

// NULL with AUTH_NONE; the reply's body is not read. "Failed to send null".
void Nfs3Null(const SessionPtr& session);
// LOOKUP, returned whatever its status. "Failed LOOKUP for file [%1], Session: [%2]".
LOOKUP3res Nfs3Lookup(const SessionPtr& session, const nfs_fh3& dir, const std::string& name);

// One LOOKUP per component between "/" and "\"; a missing one throws status
// 2 "File %1 doesn't exist". An empty path gives the base back.
nfs_fh3 Nfs3GetHandle(const SessionPtr& session, const nfs_fh3& base, const std::string& path);
FSSTAT3res Nfs3GetFsStat(const SessionPtr& session, const nfs_fh3& handle);
FSINFO3res Nfs3GetFsInfo(const SessionPtr& session, const nfs_fh3& handle);

// dircount and maxcount of every READDIRPLUS.
inline constexpr std::uint32_t kReadDirPlusCount = 32768;
READDIRPLUS3res Nfs3ReadDirPlus(const SessionPtr& session, const nfs_fh3& dir, std::uint64_t cookie,
                                const cookieverf3& verifier);

fattr3 Nfs3GetAttr(const SessionPtr& session, const nfs_fh3& handle);
// A status other than 0 is returned after two warning lines, not raised.
GETATTR3res Nfs3TryGetAttr(const SessionPtr& session, const nfs_fh3& handle);

// An existing directory (status 17) is no error: the result then holds
// neither handle nor attributes.
MKDIR3res Nfs3MkDir(const SessionPtr& session, const nfs_fh3& parent, const std::string& name,
                    const sattr3& attributes);
// GUARDED: an existing name fails with status 17.
CREATE3res Nfs3CreateFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name,
                          const sattr3& attributes);
// With the mode 0755 alone.
CREATE3res Nfs3CreateFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name);
wcc_data Nfs3SetAttr(const SessionPtr& session, const nfs_fh3& handle, const sattr3& attributes);
// A LOOKUP of the name first: a missing one fails with its status before
// anything is removed.
void Nfs3RemoveFile(const SessionPtr& session, const nfs_fh3& parent, const std::string& name);
void Nfs3RemoveDir(const SessionPtr& session, const nfs_fh3& parent, const std::string& name);
// The source is looked up first. Returns the source's and the target's
// directory wcc_data.
RENAME3res Nfs3Rename(const SessionPtr& session, const nfs_fh3& fromDir, const std::string& fromName,
                      const nfs_fh3& toDir, const std::string& toName);

}  // namespace nfs
