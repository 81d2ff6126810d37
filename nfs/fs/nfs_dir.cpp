// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_dir.h"

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/rpc/nfs_sessions.h"

namespace nfs {

// Represents opened directories of an NFS share and keeps one opened root per share. A root comes
// from mounting the share; directories below it are reached by name through LOOKUP, or built from
// a handle already known, and they all reuse the session of the directory they came from. The root
// cache puts its mutex around both lookup and mount, so callers get a shared root instead of
// mounting again.
CNfsDir::CNfsDir(std::shared_ptr<CNfsViPath> path, std::shared_ptr<IRpcSession> session, nfs_fh3 handle)
    : m_path(std::move(path)), m_session(std::move(session)), m_handle(std::move(handle)) {}

// The child gets the parent's session and a path one name longer. GetHandle on the result throws
// for a refused lookup, so no directory is built without a handle.
std::shared_ptr<CNfsDir> CNfsDir::OpenSubDir(const std::string& name) const {
  try {
    const LOOKUP3res result = Nfs3Lookup(m_session, m_handle, name);
    return std::make_shared<CNfsDir>(m_path->Append(name), m_session, result.GetHandle());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open nfs dir. DiskPath: [%1], DirName: [%2], DirHandle: [%3]", GetPath(), name,
                            Nfs3HandleToText(m_handle), e);
  }
}

// Nothing is verified here: the caller must pass a handle that belongs to this name in this
// directory, for example one from a LOOKUP or MKDIR reply.
std::shared_ptr<CNfsDir> CNfsDir::MakeChildDir(const nfs_fh3& handle, const std::string& name) const {
  return std::make_shared<CNfsDir>(m_path->Append(name), m_session, handle);
}

std::shared_ptr<CNfsItemInfo> CNfsDir::GetChildInfo(const std::string& name) const {
  try {
    const nfs_fh3 handle = Nfs3GetHandle(m_session, m_handle, name);
    const fattr3 attributes = Nfs3GetAttr(m_session, handle);
    return std::make_shared<CNfsItemInfo>(m_path->Append(name), Nfs3TypeToNfsType(attributes.type),
                                          CNfsItemAttrs::FromFattr3(attributes));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get file info. Path: %1", util::fs_join_path(GetPath(), name), e);
  }
}

std::shared_ptr<CNfsDir> OpenNfsRootDir(const std::shared_ptr<CNfsViPath>& root) {
  logging::trace_t scope(logging::channels::nfs(), util::str_format("Opening root directory: IP: %1, Mount path: %2",
                                                                     root->GetHost(), root->GetMount()));
  if (!root->GetPath().empty())
    throw exc::runtime_exc_t(
        util::str_format("Disk path isn't empty. It's not a root dir. Path: [%1]", root->GetDescription()));
  // Filled in by the session call below, which yields the root's handle along with the session. It
  // is copied into the directory, not moved, because the closing log message still prints it.
  nfs_fh3 handle;
  auto session = CreateReconnectableNfsSession(root->GetHost(), root->GetMount(), handle);
  auto dir = std::make_shared<CNfsDir>(root, std::move(session), handle);
  scope.finish_with_message(util::str_format("Root directory opened. Handle: %1", Nfs3HandleToText(handle)));
  return dir;
}

// The lock is held during the mount, so two callers cannot mount the same share twice, though
// callers for other shares wait as well. If the mount throws, nothing has been stored and the next
// call tries again.
std::shared_ptr<CNfsDir> CNfsRootCache::GetOrOpenRoot(const CNfsViPath& path) {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::string key = CNfsRootFsInfoCache::MakeKey(path);
  if (m_roots.find(key) == m_roots.end()) m_roots.emplace(key, OpenNfsRootDir(path.GetRoot()));
  return m_roots.at(key);
}

// Replaces a root already stored for the share; holders of the old one keep it alive through their
// own pointers.
void CNfsRootCache::PutRoot(const CNfsViPath& path, std::shared_ptr<CNfsDir> root) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_roots[CNfsRootFsInfoCache::MakeKey(path)] = std::move(root);
}

}  // namespace nfs
