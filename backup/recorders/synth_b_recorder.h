// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_item_path.h"
#include "backup/recorders/b_recorder.h"

namespace cnt {
class CPropsDictionary;
}
namespace synch {
class CStopEvtsCompletionPort;
}
namespace io {
class CRepositoryThrottlingCtx;
class IInOut;
}  // namespace io
namespace stglib {
namespace cache {
class CStgsCache;
}
namespace shared {
class CFibSrcRestoreInfo;
class IFileRestorePoint;
}  // namespace shared
namespace tstg {
class IFib;
class IFibSummary;
class IFolder;
class IPatch;
class IStg;
struct SExtFibAttachSpec;
}  // namespace tstg
}  // namespace stglib

namespace backup {

class CSbFibRecordHandle;
struct SSynthTarget;

// The recorder of a synthetic backup: every run updates the full backup in the target folder in
// place, and an optional rollback folder (in the same or another storage) keeps what the run
// overwrites, as patches or as full copies marked with an undir record. Both storages are opened
// for write at construction through the storages cache, which every temporary recorder an
// operation makes shares; folders are opened anew by every operation. One caller at a time.
//
// A recorder that writes more than one item stands for one backup run, as its callers use it:
// every entry it puts into the rollback names it, so that the next run can undo whole what a run
// that broke off left (see RollBackBrokenRuns).
class CSynthBRecorder : public ISynthBRecorder {
 public:
  using throttling_ptr_t = std::shared_ptr<io::CRepositoryThrottlingCtx>;

  // `rollbackPath` empty: the backup keeps no rollback. `console` is not owned; it may be null.
  CSynthBRecorder(const stglib::CStgItemPath& targetPath, std::shared_ptr<stglib::CStgItemPath> rollbackPath,
                  std::shared_ptr<stglib::cache::CStgsCache> cache, io::IInOut* console, throttling_ptr_t throttling);
  ~CSynthBRecorder() override;
  CSynthBRecorder(const CSynthBRecorder&) = delete;
  CSynthBRecorder& operator=(const CSynthBRecorder&) = delete;

  std::uint64_t GetStdBlockSize() override;
  bool TryGetFibSize(const std::string& name, std::uint64_t& size) override;
  std::shared_ptr<IFibRecordHandle> StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) override;
  void ImportExtFibMeta(const SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>& props,
                        std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>& digests) override;
  std::shared_ptr<IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) override;
  // Mode "enabled", force export clear.
  SPrevBackupsAccessMode GetPrevBackupsAccessMode() override;
  std::shared_ptr<IFibCloneHandle> CloneFib(const SFibRecordingItem& item, const stglib::CStgItemPath& srcFolder,
                                            const std::string& srcName) override;

  void Undir(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) override;
  void UndirItems(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                  const std::vector<std::string>& names) override;
  void Patch(const std::vector<stglib::CStgItemPath>& srcFolders, const std::vector<std::string>& names,
             const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options) override;
  void CompileArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                          const SFibRecordingItem& item) override;
  void CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& srcFolders, const std::string& srcName,
                              const SFibRecordingItem& item) override;

 private:
  // One entry of a rollback: the target folder's item is patched from the rollback folder.
  struct SUndirItem {
    stglib::CStgItemPath targetFolder;
    stglib::CStgItemPath rollbackFolder;
    std::string name;
    // The rollback item's kind when the enumeration knows it (KindOf), else 0.
    std::int32_t kind = 0;
  };
  // The folders one operation works on; the rollback folder is empty without a rollback.
  struct SFolders {
    std::shared_ptr<stglib::tstg::IFolder> target;
    std::shared_ptr<stglib::tstg::IFolder> rollback;
  };
  using options_ptr_t = std::shared_ptr<stglib::tstg::SFibRecordOptions>;
  using summary_ptr_t = std::shared_ptr<stglib::tstg::IFibSummary>;

  SFolders OpenFolders();
  std::shared_ptr<stglib::tstg::IFolder> OpenTargetFolder();
  std::shared_ptr<stglib::tstg::IFolder> OpenRollbackFolder();
  // The rollback storage, opened for write now if it was not.
  const std::shared_ptr<stglib::tstg::IStg>& RollbackStg();
  // A recorder of the folder without rollback, sharing this one's cache, console and throttling.
  // With `runEntries`, what it writes is an entry of this run's rollback and carries its mark.
  std::shared_ptr<CSynthBRecorder> MakeTemporary(const stglib::CStgItemPath& targetPath,
                                                 CSynthBRecorder* runEntries = nullptr) const;
  // What the clone, the metadata import and the compilations work on.
  SSynthTarget Target();

  // Backup start (synth_b_recorder_start.cpp).
  std::shared_ptr<CSbFibRecordHandle> StartIntFib(SFolders& folders, const std::string& name,
                                                  const options_ptr_t& options);
  std::shared_ptr<CSbFibRecordHandle> StartFullBackup(SFolders& folders, const std::string& name,
                                                      const options_ptr_t& options);
  std::shared_ptr<CSbFibRecordHandle> StartIntFibCopyThenFull(SFolders& folders, const std::string& name,
                                                              const options_ptr_t& options);
  void CopyIntFibToRollback(SFolders& folders, const std::string& name, const options_ptr_t& options);
  std::shared_ptr<CSbFibRecordHandle> StartExtFib(SFolders& folders, const std::string& name,
                                                  const stglib::tstg::SExtFibAttachSpec& spec,
                                                  const options_ptr_t& options);
  std::shared_ptr<CSbFibRecordHandle> StartExtFibCopyThenFull(SFolders& folders, const std::string& name,
                                                              const stglib::tstg::SExtFibAttachSpec& spec,
                                                              const summary_ptr_t& summary,
                                                              const options_ptr_t& options);
  void CopyExtFibToRollback(SFolders& folders, const std::string& name, const summary_ptr_t& summary,
                            const options_ptr_t& options);
  // Gives a completed copy in the rollback folder the undir record it lacks.
  void MarkCopyForRollback(SFolders& folders, const summary_ptr_t& copy,
                           const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& record);
  // Copies the target folder's FIB into the rollback folder through a temporary recorder's patch.
  void CopyToRollback(SFolders& folders, const std::string& name, const options_ptr_t& options);
  // The rollback holds a mark of the name that no later write may replace: the item's older
  // version is gone.
  static bool IsNotKept(stglib::tstg::IFolder& rollback, const std::string& name);
  // Before an item the run adds to the full backup is made there: a patch of its name in the
  // rollback that marks it as added, so the older point neither lists nor restores it, and rolling
  // the run back deletes it.
  void NoteItemAdded(SFolders& folders, const std::string& name, const options_ptr_t& options);
  // Rolls the item back first when the rollback keeps a patch of it (or the mark of its addition)
  // from a run that broke off; true when it did, and the folders are then to be opened anew.
  bool RollBackLeftOver(SFolders& folders, const std::string& name, const options_ptr_t& options);
  // Once, before the recorder's first write with a rollback: what a run that broke off left in the
  // rollback, its entries told apart by the run they name, goes back to the point the rollback
  // keeps, whether this run backs those items up or not, each item under its own encryption
  // (synth_b_recorder_undir.cpp).
  void RollBackBrokenRuns(const options_ptr_t& options);
  // The properties with the mark of this run's next rollback entry.
  std::shared_ptr<cnt::CPropsDictionary> AsRunEntry(const cnt::CPropsDictionary* props);
  // What the import keeps of the item before it replaces it (synth_b_recorder_start.cpp).
  void KeepBeforeImport(SFolders& folders, const SFibRecordingItem& item, const options_ptr_t& options);
  // A patch of the name in the rollback that holds no block and carries the marks: the item is
  // the run's addition, or one whose older version the run could not keep.
  void WriteRollbackMark(SFolders& folders, const std::string& name,
                         const std::shared_ptr<cnt::CPropsDictionary>& marks, const options_ptr_t& options);
  // The FIB's update with its old blocks saved into a patch of the rollback folder; the FIB is
  // opened for write by the callback once the patch is durable.
  std::shared_ptr<CSbFibRecordHandle> MakePatchedHandle(
      SFolders& folders, const summary_ptr_t& summary, const options_ptr_t& options, bool sameStorage,
      const std::function<std::shared_ptr<stglib::tstg::IFib>()>& beginFibWrite);

  // Rollback and patching (synth_b_recorder_undir.cpp).
  // `logged`: with the repair's account of each entry.
  void EnumUndirItems(const std::shared_ptr<stglib::tstg::IFolder>& target,
                      const std::shared_ptr<stglib::tstg::IFolder>& rollback, std::vector<SUndirItem>& items,
                      bool logged = true);
  // `options` start each item's rewrite, but for their encryption: an item goes back under the one
  // its rolled-back version was stored with (PatchFile).
  void ApplyUndirItems(const std::vector<SUndirItem>& items, const options_ptr_t& options);
  // The rollback's item of the name marks an item the run added.
  static bool IsAddedByRun(stglib::tstg::IFolder& rollback, const std::string& name);
  // The kinds a folder's listing gives its items.
  static constexpr std::int32_t kFolderItem = 1;
  static constexpr std::int32_t kExtFibItem = 2;
  static constexpr std::int32_t kIntFibItem = 3;
  static constexpr std::int32_t kPatchItem = 4;
  // One of the kinds above (5 an increment); 0 without an item of the name.
  static std::int32_t KindOf(stglib::tstg::IFolder& folder, const std::string& name);
  // The properties of the rollback's item of the name, without opening a replica.
  // `kind` 0: looked up.
  static std::shared_ptr<cnt::CPropsDictionary> EntryProps(stglib::tstg::IFolder& rollback, const std::string& name,
                                                           std::int32_t kind = 0);
  bool IsNothingToRollBack() const;
  void PatchFile(const std::string& name, const std::shared_ptr<stglib::shared::IFileRestorePoint>& restorePoint,
                 const options_ptr_t& options, const synch::CStopEvtsCompletionPort& stops);
  std::shared_ptr<CSbFibRecordHandle> StartPatchedFile(const std::string& name,
                                                       const std::shared_ptr<stglib::shared::IFileRestorePoint>& point,
                                                       const options_ptr_t& options);

  // What a rollback entry of this run is named by, and how many it has begun.
  std::string m_runId;
  std::uint64_t m_runEntries = 0;
  bool m_brokenRunsChecked = false;
  // A temporary recorder that copies into this run's rollback gives the copy the run's mark.
  CSynthBRecorder* m_entriesOf = nullptr;
  // A temporary recorder that rolls items back rewrites each under the encryption its rolled-back
  // version was stored with, not under the options it is given: those are of whatever item the
  // caller backs up.
  bool m_rollsBack = false;
  // The patches this run's record handles write, while they do.
  std::map<std::string, std::weak_ptr<stglib::tstg::IPatch>> m_patches;
  stglib::CStgItemPath m_targetPath;
  std::shared_ptr<stglib::tstg::IStg> m_targetStg;
  std::shared_ptr<stglib::CStgItemPath> m_rollbackPath;
  std::shared_ptr<stglib::tstg::IStg> m_rollbackStg;
  // The rollback is no storage yet: the run that made it broke off before it wrote anything, so
  // the full backup is as the point left it. Opened (and so formatted) by the first operation
  // that writes into it; a rollback of the run finds nothing to do.
  bool m_rollbackUnwritten = false;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  throttling_ptr_t m_throttling;
  io::IInOut* m_console;
};

}  // namespace backup
