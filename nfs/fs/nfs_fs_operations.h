// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "nfs/fs/nfs_dir.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_path.h"

// What the file-system back-end does by path on an NFSv3 share: paths are
// turned into opened directories through the library context's directory
// and root caches, and every server call is a session operation. A server
// status other than 0 reaches the caller as CNfsExc; nothing is retried here.
namespace nfs {

class CNfsFileEx;
using ViPathPtr = std::shared_ptr<CNfsViPath>;
using NfsDirPtr = std::shared_ptr<CNfsDir>;

// The directory of the path: from the nearest cached one whose session is
// alive (a dead one clears the whole cache), else from the share root, one
// LOOKUP per component below; each directory reached is cached. A root is
// never cached.
NfsDirPtr ResolveNfsDir(const ViPathPtr& path);
NfsDirPtr ResolveNfsParentDir(const ViPathPtr& path);
// The path's own entry; entries below it stay.
void InvalidateNfsDirCache(const ViPathPtr& path);

// Falls back to a new mount when the cached root fails. "Failed to check
// object existance. Path: [%1]".
bool IsNfsFileExist(const ViPathPtr& path);
std::shared_ptr<CNfsFileEx> OpenNfsFileByPath(const ViPathPtr& path, bool readOnly);
// CREATE, guarded (an existing file fails with status 17), mode 0755.
std::shared_ptr<CNfsFileEx> CreateNfsFileByPath(const ViPathPtr& path);
void DeleteNfsFileByPath(const ViPathPtr& path);
// Every missing directory of the path's path, mode 0755.
void CreateNfsDirByPath(const ViPathPtr& path);
void RenameNfsFileByPath(const ViPathPtr& source, const ViPathPtr& target);
std::uint64_t GetNfsFileSizeByPath(const ViPathPtr& path);
std::shared_ptr<CNfsItemInfo> GetNfsItemInfoByPath(const ViPathPtr& path);
// FSSTAT on a new mount of the share: total and available bytes, text "3".
std::shared_ptr<CNfsStorageInfo> GetNfsFreeSpace(const std::string& host, const std::string& mount);

// Each non-empty component between "/" and "\" opened in turn.
NfsDirPtr OpenNfsSubDirs(const NfsDirPtr& dir, const std::string& relative);
// LOOKUP from the root, component by component ("." for a root path); a
// missing component gives false at once. The cache is not used.
bool CheckNfsItemExists(const NfsDirPtr& root, const ViPathPtr& path);
// The directory of the last component; the missing ones are made (0755).
NfsDirPtr CreateNfsSubDirs(const NfsDirPtr& dir, const std::string& relative);
void RemoveNfsFile(const NfsDirPtr& dir, const std::string& relative);
void RemoveNfsDir(const NfsDirPtr& parent, const std::string& name);
// Files go while the tree is listed breadth first, then the directories,
// deepest first. An empty name empties the parent and keeps it.
void RemoveNfsDirRecursive(const NfsDirPtr& parent, const std::string& name);
void RenameNfsItem(const NfsDirPtr& sourceDir, const std::string& sourceName, const NfsDirPtr& targetDir,
                   const std::string& targetName);
void SetNfsItemAttrs(const NfsDirPtr& dir, const std::string& name, const std::shared_ptr<const CNfsItemAttrs>& attrs);
std::uint64_t GetNfsChildSize(const NfsDirPtr& dir, const std::string& name);
// Files and directories, at most `maxCount`; `end` once the listing is
// through. Returns the entries of the listing consumed. An item that fails
// is logged and skipped; a failure that gets the listing no further is raised.
std::uint64_t EnumerateNfsDir(const NfsDirPtr& dir, std::uint64_t maxCount,
                              std::list<std::shared_ptr<CNfsItemInfo>>& items, bool& end);

}  // namespace nfs
