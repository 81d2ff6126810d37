// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stgs_cache_view.h"
#include "crypto/keyset_collection.h"
#include "restore/restore_snapshot.h"

namespace io {
class CRepositoryThrottlingCtx;
}
namespace stglib::cache {
class CStgsCache;
}

namespace restore {

class CChainKeySets;
class CStoragesAhead;

// A built file that still refers to blocks kept in archive backups.
struct SRestorePointFileRef {
  std::string name;
  // The archive key sets already given to the file's restore point.
  stglib::shared::keyset_id_set_t auxiliaryIds;
  std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint;
};

// Assembles the restore points of files from the layers a chain of backup files holds: one folder
// per backup file, the restore point's own file first and the full backup last. For each block the
// first folder that holds it wins. The walk stops at the first folder after which every file is
// completed, so older files of a long chain are not opened (but for the few opened ahead, with
// SetOpenAhead). Storages come read-only through a view of the caller's storages cache and stay open
// there. No lock: the caller's thread only.
class CRestorePointBuilder {
 public:
  // Opens nothing.
  CRestorePointBuilder(std::vector<stglib::CStgItemPath> folders, std::vector<std::string> files,
                       std::shared_ptr<stglib::cache::CStgsCache> cache,
                       std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  // The first layer of a file is exported forced only when this is set; later layers always are.
  void SetForceExport(bool force) { m_forceExport = force; }
  // Closes, in the caller's cache, the storage of every folder but the first once the folder is
  // applied: for a caller that builds all it needs in one pass, so that a long chain holds one
  // older storage open at a time. The restore points keep the layers they read from.
  void SetCloseOlderStorages(bool close) { m_closeOlderStorages = close; }
  // Opens the older folders' storages of the host file system on worker threads ahead of the
  // walk, a few at a time, each once its file's key sets are unlocked: for callers that restore.
  void SetOpenAhead(bool ahead) { m_openAhead = ahead; }
  // The folder of a forward increment that its run broke off in (see
  // StgLib/stglib/tstg/run_state.h), or that is no storage yet, is left out wherever it stands: for
  // a caller that builds on the previous backups of a new run. Otherwise such a folder is left out
  // behind the first, where a later point does not rest on it, and refused as the first.
  void SetLeaveOutUnfinishedRuns(bool leaveOut) { m_leaveOutUnfinished = leaveOut; }
  // The chain's key sets, as the chain's restore context refers to them: a storage opens once the
  // file's key sets are unlocked, and the key sets the load read from a file spare reading its
  // vault again. Without them, or once their holder gave them back, the storages open as they are
  // and the key sets are read from each storage.
  void SetChainKeySets(std::weak_ptr<CChainKeySets> keySets) { m_chainKeySets = std::move(keySets); }

  // A new snapshot with a restore point for each file some folder supplies. A file that no folder
  // supplies down to a full image is in it with IsCompleted false: callers that restore it must
  // refuse it. A file whose newest layer records the version it rests on (see
  // StgLib/stglib/shared/restorepoint/base_version.h) fails the build unless the older folders
  // rebuild that version.
  std::shared_ptr<CRestoreSnapshot> Build();

  ~CRestorePointBuilder();

  // The upper-case hexadecimal MD5 of the file names joined without separator.
  const std::string& GetSourceDigest() const { return m_sourceDigest; }

 private:
  struct file_state_t {
    stglib::shared::keyset_id_set_t auxiliaryIds;
    bool exportedOnce = false;
    // Set when the file's newest layer records the version it rests on: what the later
    // folders hold of the file is then built beside its restore point and compared at the end.
    std::string baseDigest;
    std::string newestFolder;
    // The newest layer is the rollback a synthetic run made over the chain's full backup, which
    // the run was still updating where the layers below are unfinished.
    bool newestIsRunsOwnRollback = false;
    std::shared_ptr<stglib::shared::IFileRestorePoint> below;

    bool IsBelowPending() const { return !baseDigest.empty() && (!below || !below->IsCompleted()); }
  };

  void LogConfig() const;
  bool AllFilesCompleted(const CRestoreSnapshot& snapshot, const std::vector<file_state_t>& states) const;
  // `first`: the folder of the restore point's own file.
  void ApplyFolder(const stglib::CStgItemPath& folder, bool first, CRestoreSnapshot& snapshot,
                   std::vector<file_state_t>& states);
  // For the folder of a forward increment, the items its run left unfinished (see
  // StgLib/stglib/tstg/run_state.h); empty for any other folder.
  std::vector<std::string> FindUnfinishedRun(const stglib::CStgItemPath& folder,
                                             const std::shared_ptr<stglib::shared::IRestoreStg>& storage) const;
  // Once the chain's key sets of the file are unlocked.
  std::shared_ptr<stglib::shared::IRestoreStg> OpenChainStorage(const stglib::CStgPath& path);
  // The storage opened by `open`, once the chain's key sets of its file are unlocked.
  template <typename open_t>
  std::shared_ptr<stglib::shared::IRestoreStg> OpenOnceUnlocked(const stglib::CStgPath& path, open_t open) const;
  // The key sets of the storage; some formats hold none.
  crypto::CKeySetCollection ListStorageKeySets(const stglib::CStgPath& path,
                                               stglib::shared::IRestoreStg& storage) const;
  std::unique_ptr<CStoragesAhead> StartOpeningAhead();
  void VerifyBaseVersions(const CRestoreSnapshot& snapshot, std::vector<file_state_t>& states) const;
  std::vector<SRestorePointFileRef> CollectArchivedFiles(const CRestoreSnapshot& snapshot,
                                                         const std::vector<file_state_t>& states) const;
  void GroundArchivedBlocks(const std::vector<SRestorePointFileRef>& refs);
  void ReplaceFromGroundStorage(const stglib::CStgPath& ground, const std::string& insideFolder,
                                std::vector<SRestorePointFileRef>& refs);

  std::vector<stglib::CStgItemPath> m_folders;
  std::vector<std::string> m_files;
  stglib::cache::CStgsCacheView m_view;
  bool m_forceExport = false;
  bool m_closeOlderStorages = false;
  bool m_openAhead = false;
  bool m_leaveOutUnfinished = false;
  // Read by the threads that open ahead; set before Build.
  std::weak_ptr<CChainKeySets> m_chainKeySets;
  std::string m_sourceDigest;
  // While Build runs with m_openAhead: the storages opened ahead, and which of them were taken.
  std::unique_ptr<CStoragesAhead> m_ahead;
  std::vector<bool> m_takenAhead;
};

// Refuses the forward increment at the path as a restore point: its run broke off before it
// completed the item.
[[noreturn]] void RefuseUnfinishedRun(const std::string& path, const std::string& item);

// Gives the restore point the key sets its blocks name and lacks, from the storage's key sets,
// each with the archive key sets among its masters as auxiliary key sets. "Keyset '%1' not
// found." when the storage does not hold one.
void AttachLayerKeySets(stglib::shared::IFileRestorePoint& restorePoint, const crypto::CKeySetCollection& keySets,
                        stglib::shared::keyset_id_set_t& auxiliaryIds);

}  // namespace restore
