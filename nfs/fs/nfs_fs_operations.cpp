// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_fs_operations.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/fs/nfs_dir_iterator.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_options.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/rpc_session.h"

namespace nfs {

namespace {

// Carries out file and directory operations on NFS shares, either by full path or relative to an
// opened directory. Path-based calls first resolve the containing directory, walking up to the
// nearest cached ancestor and then down again by LOOKUP, and then send the request on that
// directory's session. The directory cache is shared through the library context and guarded by
// its own lock, and deleting or renaming by path drops the old entry afterwards. Creation,
// recursive removal and listing build on the same directory objects and handles.
const logging::channel_t& OpsLog() { return logging::channels::nfs(); }

// The non-empty parts between "/" and "\".
std::vector<std::string> SplitComponents(const std::string& path) {
  // Both separators count and empty parts vanish: "/a//b\c" gives "a", "b" and "c", while "" and
  // "/" give no parts at all.
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      // Needed after the move, which leaves the string in an unspecified state.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The cache does not lock for itself here: callers take its lock around each access, and this
// helper keeps it for the insertion alone.
void PutIntoCache(CNfsDirCache& cache, const std::string& key, const NfsDirPtr& dir) {
  std::lock_guard<std::mutex> guard(cache.GetLock());
  cache.Put(key, dir);
}

// Handles by size, then by bytes: the walk needs only some strict order. GCC 12 sees an overlong
// memcmp in std::vector's own comparison of byte vectors (a false -Wstringop-overread).
struct handle_order_t {
  // Two empty handles compare as equivalent, and the emptiness test keeps memcmp away from the
  // data pointer of an empty vector. A 4-byte handle sorts before a 32-byte one whatever the bytes
  // are.
  bool operator()(const nfs_fh3& a, const nfs_fh3& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};

// The value is octal: full access for the owner, read and search for group and others. An NFSv3
// server applies the mode only if the flag beside it is set.
sattr3 Mode0755() {
  sattr3 attributes;
  attributes.set_mode = true;
  attributes.mode = 0755;
  return attributes;
}

}  // namespace

// Climbs from the path towards the root until a cached directory with a live session turns up,
// then opens the names passed on the way. For a/b/c with only "a" cached, the climb collects "b"
// and "c", starts from "a" and sends two LOOKUPs. Each directory opened is cached, so the next
// call for a sibling starts lower down.
NfsDirPtr ResolveNfsDir(const ViPathPtr& path) {
  const auto context = CNfsLibCtx::Instance();
  CNfsDirCache& cache = *context->GetDirCache();
  // Names below the starting directory, with the cache key of the path each leads to.
  std::deque<std::pair<std::string, std::string>> below;
  NfsDirPtr dir;
  ViPathPtr current = path;
  while (!current->IsRoot()) {
    const std::string key = current->ToString();
    NfsDirPtr cached;
    bool found = false;
    {
      // The lock covers the cache access alone, so other threads are not held up by the session
      // check or by the LOOKUPs further down.
      std::lock_guard<std::mutex> guard(cache.GetLock());
      found = cache.Get(key, cached);
    }
    if (found && cached) {
      if (cached->GetSession()->IsAlive()) {
        dir = cached;
        break;
      }
      // Everything opened on that session is dead too.
      std::lock_guard<std::mutex> guard(cache.GetLock());
      // After clearing, the climb goes on with this level treated as a miss, so the directory is
      // opened again from a higher one.
      cache.Clear();
    }
    std::string name;
    ViPathPtr parent = current->GetParent(name);
    // Climbing meets the deepest name first; adding at the front puts the names in the order in
    // which the descent needs them.
    below.emplace_front(name, key);
    current = parent;
  }
  // Reached without a directory if the path is a root itself or no live ancestor was cached. The
  // root is not put into the directory cache; with session caching on, the root cache keeps it.
  if (!dir)
    dir = context->IsSessionCacheEnabled() ? context->GetRootCache()->GetOrOpenRoot(*path)
                                           : OpenNfsRootDir(path->GetRoot());
  for (const auto& [name, key] : below) {
    dir = dir->OpenSubDir(name);
    PutIntoCache(cache, key, dir);
  }
  return dir;
}

NfsDirPtr ResolveNfsParentDir(const ViPathPtr& path) { return ResolveNfsDir(path->GetParent()); }

void InvalidateNfsDirCache(const ViPathPtr& path) {
  // The key must be built by ToString, just as in ResolveNfsDir, or the entry would not be found.
  CNfsDirCache& cache = *CNfsLibCtx::Instance()->GetDirCache();
  std::lock_guard<std::mutex> guard(cache.GetLock());
  cache.Remove(path->ToString());
}

// Walks the path one LOOKUP at a time from the given root, bypassing the directory cache, so the
// answer comes from the server. For a/b/c a missing "b" already gives false and "c" is not asked
// for. A root is checked by looking up "." in it.
bool CheckNfsItemExists(const NfsDirPtr& root, const ViPathPtr& path) {
  if (path->IsRoot()) return Nfs3Lookup(root->GetSession(), root->GetHandle(), ".").Exists();
  // Empty parts ("a//b") name nothing and are not looked up.
  const std::vector<std::string> parts = SplitComponents(path->GetPath());
  if (parts.empty()) return Nfs3Lookup(root->GetSession(), root->GetHandle(), ".").Exists();
  NfsDirPtr dir = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const LOOKUP3res result = Nfs3Lookup(dir->GetSession(), dir->GetHandle(), parts[i]);
    if (!result.Exists()) return false;
    if (i + 1 == parts.size()) return true;
    // The reply already holds the handle, so stepping down costs no second LOOKUP.
    dir = dir->MakeChildDir(result.object, parts[i]);
  }
  return true;
}

// Tries the cached root first. A failure there may be due to the old session, so it is only logged
// and the check is repeated on a fresh mount; a failure of that second attempt reaches the caller.
// A plain "does not exist" is an answer and not a failure, so it causes no retry.
bool IsNfsFileExist(const ViPathPtr& path) {
  try {
    const auto context = CNfsLibCtx::Instance();
    if (context->IsSessionCacheEnabled()) {
      try {
        return CheckNfsItemExists(context->GetRootCache()->GetOrOpenRoot(*path), path);
      } catch (const std::exception& e) {
        OpsLog().warning_exc("Failed to use cached session to check object existance. Path: [%1]", path->ToString(), e);
      }
    }
    return CheckNfsItemExists(OpenNfsRootDir(path->GetRoot()), path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check object existance. Path: [%1]", path->ToString(), e);
  }
}

std::shared_ptr<CNfsFileEx> OpenNfsFileByPath(const ViPathPtr& path, bool readOnly) {
  return CNfsFileEx::Create(path, readOnly, CNfsLibCtx::Instance()->IsSessionCacheEnabled());
}

std::shared_ptr<CNfsFileEx> CreateNfsFileByPath(const ViPathPtr& path) {
  const NfsDirPtr parent = ResolveNfsParentDir(path);
  const CREATE3res created = Nfs3CreateFile(parent->GetSession(), parent->GetHandle(), path->GetName());
  // NFSv3 lets a server leave the handle out of its CREATE reply. If it is there the file is
  // opened from it directly, otherwise the path is looked up again.
  if (created.obj.handle_follows && !created.obj.handle.empty())
    return CNfsFileEx::CreateByHandle(created.obj.handle, path, CNfsLibCtx::Instance()->IsSessionCacheEnabled());
  return OpenNfsFileByPath(path, false);
}

void DeleteNfsFileByPath(const ViPathPtr& path) {
  RemoveNfsFile(ResolveNfsParentDir(path), path->GetName());
  // Comes after the removal, so a failed delete leaves the cache as it was.
  InvalidateNfsDirCache(path);
}

// An empty relative path has no parts and returns the starting directory itself; RemoveNfsFile
// relies on this for names without a folder.
NfsDirPtr OpenNfsSubDirs(const NfsDirPtr& dir, const std::string& relative) {
  NfsDirPtr current = dir;
  for (const auto& part : SplitComponents(relative)) current = current->OpenSubDir(part);
  return current;
}

void RemoveNfsFile(const NfsDirPtr& dir, const std::string& relative) {
  try {
    logging::trace_fail_t scope(OpsLog(), util::str_format("Removing file %1", relative));
    // Splits at the last separator: "a/b/f.txt" gives the folder "a/b" and the name "f.txt". A
    // bare name leaves the folder empty, so the file is removed from dir itself.
    const std::size_t split = relative.find_last_of("/\\");
    const std::string folder = split == std::string::npos ? std::string() : relative.substr(0, split);
    const std::string name = split == std::string::npos ? relative : relative.substr(split + 1);
    const NfsDirPtr holder = OpenNfsSubDirs(dir, folder);
    Nfs3RemoveFile(holder->GetSession(), holder->GetHandle(), name);
    scope.finish_with_message(util::str_format("File %1 removed", relative));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove file %1", relative, e);
  }
}

std::uint64_t GetNfsChildSize(const NfsDirPtr& dir, const std::string& name) {
  const nfs_fh3 handle = Nfs3GetHandle(dir->GetSession(), dir->GetHandle(), name);
  return Nfs3GetAttr(dir->GetSession(), handle).size;
}

std::uint64_t GetNfsFileSizeByPath(const ViPathPtr& path) {
  return GetNfsChildSize(ResolveNfsParentDir(path), path->GetName());
}

std::shared_ptr<CNfsItemInfo> GetNfsItemInfoByPath(const ViPathPtr& path) {
  return ResolveNfsParentDir(path)->GetChildInfo(path->GetName());
}

// Works like "mkdir -p": parts that exist are entered, missing ones are created, and the deepest
// directory is returned. With "a" present, "a/b/c" creates "b" and "c". A failure midway leaves
// the directories made so far in place.
NfsDirPtr CreateNfsSubDirs(const NfsDirPtr& dir, const std::string& relative) {
  logging::trace_fail_t scope(OpsLog(), util::str_format("Creating directory %1/%2", dir->GetPath(), relative));
  NfsDirPtr current = dir;
  for (const auto& part : SplitComponents(relative)) {
    const LOOKUP3res found = Nfs3Lookup(current->GetSession(), current->GetHandle(), part);
    if (found.status == kNfs3Ok) {
      current = current->MakeChildDir(found.object, part);
    } else if (found.status == kNfs3ErrNoEnt) {
      const MKDIR3res made = Nfs3MkDir(current->GetSession(), current->GetHandle(), part, Mode0755());
      // As with CREATE, the reply may lack the handle; a LOOKUP of the new directory then supplies
      // it.
      current = made.obj.handle_follows && !made.obj.handle.empty() ? current->MakeChildDir(made.obj.handle, part)
                                                                    : current->OpenSubDir(part);
    } else {
      throw CNfsExc("Cannot check exist from LOOKUP3res", found.status);
    }
  }
  scope.finish_with_message(util::str_format("Directory %1 created", current->GetPath()));
  return current;
}

void CreateNfsDirByPath(const ViPathPtr& path) {
  CreateNfsSubDirs(ResolveNfsParentDir(path->GetRoot()), path->GetPath());
}

// RMDIR takes only an empty directory; one with contents is a job for RemoveNfsDirRecursive.
void RemoveNfsDir(const NfsDirPtr& parent, const std::string& name) {
  try {
    logging::trace_fail_t scope(OpsLog(), util::str_format("Removing directory %1/%2", parent->GetPath(), name));
    Nfs3RemoveDir(parent->GetSession(), parent->GetHandle(), name);
    scope.finish_with_message(util::str_format("Directory %1/%2 removed", parent->GetPath(), name));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove directory %1/%2", parent->GetPath(), name, e);
  }
}

// Works in two passes: a breadth-first walk deletes files as it meets them and notes the folders,
// then the folders are removed deepest first, since RMDIR refuses one that still has entries. With
// an empty name the contents of parent are removed and parent itself stays.
void RemoveNfsDirRecursive(const NfsDirPtr& parent, const std::string& name) {
  try {
    logging::trace_fail_t scope(OpsLog(),
                                util::str_format("Recursively remove directory %1/%2", parent->GetPath(), name));
    const auto& session = parent->GetSession();
    struct listing_t {
      ViPathPtr path;
      nfs_fh3 handle;
      std::unique_ptr<CNfs3DirIterator> iterator;
    };
    std::deque<listing_t> queue;
    // Keeps the order in which folders were first noted; the map beside it is sorted by handle and
    // cannot tell which folder lies deeper.
    std::vector<nfs_fh3> recorded;
    std::map<nfs_fh3, std::vector<std::string>, handle_order_t> subdirs;
    const auto record = [&](const nfs_fh3& handle) {
      if (subdirs.emplace(handle, std::vector<std::string>()).second) recorded.push_back(handle);
    };
    NfsDirPtr target = parent;
    if (!name.empty()) {
      target = parent->OpenSubDir(name);
      // Noted before the walk starts, so the target's own removal becomes the very last step of
      // the second pass.
      record(parent->GetHandle());
      subdirs[parent->GetHandle()].push_back(name);
    }
    queue.push_back({target->GetViPath(), target->GetHandle(),
                     std::make_unique<CNfs3DirIterator>(target->GetViPath(), target->GetHandle(), session)});
    // A server that lists a folder inside itself, or folders without end, would keep the walk
    // going for ever.
    std::set<nfs_fh3, handle_order_t> queued{target->GetHandle()};
    const std::uint64_t mostFolders = GetNfsOptions().NfsDirListingMaxEntries != 0
                                          ? GetNfsOptions().NfsDirListingMaxEntries
                                          : kDefaultNfsDirListingMaxEntries;
    while (!queue.empty()) {
      // This reference stays valid while subfolders are appended below, because push_back on a
      // deque does not move its elements. It ends with pop_front, hence the immediate continue.
      listing_t& front = queue.front();
      const std::optional<entryplus3> entry = front.iterator->NextEntry();
      if (!entry) {
        queue.pop_front();
        continue;
      }
      record(front.handle);
      if (Nfs3TypeToNfsType(entry->attributes.type) == ENfsItemType::Directory) {
        const ViPathPtr path = front.path->Append(entry->name);
        // A handle seen before means the same folder was reached twice. The starting folder is in
        // the set from the beginning, so a loop back to it is caught too.
        if (!queued.insert(entry->handle).second)
          throw exc::runtime_exc_t(
              "The NFS server lists the folder [%1] again inside [%2]: the removal would walk it without end.",
              path->GetDescription(), front.path->GetDescription());
        // The starting folder counts as well: with a limit of 3, two subfolders pass and a third
        // one throws. Files already deleted by then are not restored.
        if (queued.size() > mostFolders)
          throw exc::runtime_exc_t("The NFS folder [%1] holds more than %2 folders, the most one removal walks.",
                                   target->GetViPath()->GetDescription(), mostFolders);
        subdirs[front.handle].push_back(entry->name);
        queue.push_back({path, entry->handle, std::make_unique<CNfs3DirIterator>(path, entry->handle, session)});
      } else {
        // Everything that is not a directory goes this way, so a symbolic link is removed itself
        // and its target is not followed.
        Nfs3RemoveFile(session, front.handle, entry->name);
      }
    }
    // Parents are noted before their children, so the reverse order empties children first. If d
    // holds x and y, and x holds z, the notes read parent, d, x; going backwards removes z from x,
    // then x and y from d, then d from parent.
    for (auto at = recorded.rbegin(); at != recorded.rend(); ++at)
      for (const auto& subdir : subdirs[*at]) Nfs3RemoveDir(session, *at, subdir);
    scope.finish_with_message(util::str_format("Directory %1/%2 removed", parent->GetPath(), name));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to recursively remove directory %1/%2", parent->GetPath(), name, e);
  }
}

void RenameNfsItem(const NfsDirPtr& sourceDir, const std::string& sourceName, const NfsDirPtr& targetDir,
                   const std::string& targetName) {
  logging::trace_fail_t scope(OpsLog(), util::str_format("Renaming file %1/%2 to %3/%4", sourceDir->GetPath(), sourceName,
                                                      targetDir->GetPath(), targetName));
  // The request goes out on the source's session and carries both handles, so the two directories
  // must belong to the same server.
  Nfs3Rename(sourceDir->GetSession(), sourceDir->GetHandle(), sourceName, targetDir->GetHandle(), targetName);
  scope.finish_with_message(util::str_format("file %1/%2 renamed to %3/%4 ", sourceDir->GetPath(), sourceName,
                                             targetDir->GetPath(), targetName));
}

void RenameNfsFileByPath(const ViPathPtr& source, const ViPathPtr& target) {
  // Both parents are resolved before anything is renamed, so a missing target folder fails with
  // the source untouched.
  const NfsDirPtr sourceDir = ResolveNfsParentDir(source);
  const NfsDirPtr targetDir = ResolveNfsParentDir(target);
  RenameNfsItem(sourceDir, source->GetName(), targetDir, target->GetName());
  InvalidateNfsDirCache(source);
}

void SetNfsItemAttrs(const NfsDirPtr& dir, const std::string& name, const std::shared_ptr<const CNfsItemAttrs>& attrs) {
  logging::trace_fail_t scope(OpsLog(), util::str_format("Setting file attributes. File: %1/%2.", dir->GetPath(), name));
  // Attributes are set on a handle, not on a name, so the name is looked up first; a missing item
  // fails here before any change.
  const nfs_fh3 handle = Nfs3GetHandle(dir->GetSession(), dir->GetHandle(), name);
  Nfs3SetAttr(dir->GetSession(), handle, attrs->ToSattr3());
  scope.finish_quietly();
}

// Mounts the share anew on each call, whether or not session caching is on. The available figure
// is abytes, the space open to the calling user, which can be less than all the free space.
std::shared_ptr<CNfsStorageInfo> GetNfsFreeSpace(const std::string& host, const std::string& mount) {
  const NfsDirPtr root = OpenNfsRootDir(std::make_shared<CNfsViPath>(host, mount, "", 0));
  const FSSTAT3res stat = Nfs3GetFsStat(root->GetSession(), root->GetHandle());
  return CNfsStorageInfo::Make(stat.tbytes, stat.abytes, "3");
}

// Appends up to maxCount files and directories to the list, without clearing what it already
// holds. The end flag is set only when the listing itself runs out: stopping exactly at maxCount
// leaves it false even if nothing follows, and a maxCount of 0 reads nothing.
std::uint64_t EnumerateNfsDir(const NfsDirPtr& dir, std::uint64_t maxCount,
                              std::list<std::shared_ptr<CNfsItemInfo>>& items, bool& end) {
  // Kept as a separate pointer because IsFailed belongs to this class and cannot be asked through
  // the filtered iterator.
  const auto listing = std::make_shared<CNfs3DirIterator>(*dir);
  CNfsDirFilteredIterator iterator(
      listing, {std::make_shared<CNfsTypeFilter>(std::vector<ENfsItemType>{ENfsItemType::File,
                                                                           ENfsItemType::Directory})});
  iterator.Seek(0);
  end = false;
  std::uint64_t added = 0;
  while (added < maxCount) {
    // Compared in the handler: a failure that did not move the position would come back on every
    // turn, so it has to be thrown.
    const std::uint64_t before = iterator.GetPosition();
    try {
      const auto item = iterator.Next();
      if (!item) {
        end = true;
        break;
      }
      items.push_back(item);
      ++added;
    } catch (const std::exception& e) {
      // A failed batch ends the listing underneath: going on would report
      // the folder complete without the rest of its items. Entries skipped
      // before the failure move the position, so the loader is asked.
      if (iterator.GetPosition() == before || listing->IsFailed()) throw;
      // Only a failure limited to one entry gets here; it is logged and the listing continues with
      // the next entry.
      OpsLog().error_exc(e);
    }
  }
  // Counts entries of the whole listing, including those filtered out, so it can exceed the number
  // of items added: a symbolic link between two files adds two items but moves the position by
  // three.
  return iterator.GetPosition();
}

}  // namespace nfs
