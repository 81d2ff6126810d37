// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/synth_b_recorder.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/archived_fib_compile.h"
#include "backup/recorders/ext_fib_meta_import.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "restore/backup_chain.h"

namespace backup {

// Opens the target storage and, if a path was given, the rollback storage, then clones, compiles
// and imports FIBs into the target; the work itself goes to free functions that receive the
// SSynthTarget built by Target. A clone or a whole import first calls RollBackBrokenRuns, and may
// roll back a left-over entry of the item. An import in parts does not, and marks the item in an
// existing rollback as not kept instead. Rollback entries carry the run's id and a rising number
// from AsRunEntry.
CSynthBRecorder::CSynthBRecorder(const stglib::CStgItemPath& targetPath,
                                 std::shared_ptr<stglib::CStgItemPath> rollbackPath,
                                 std::shared_ptr<stglib::cache::CStgsCache> cache, io::IInOut* console,
                                 throttling_ptr_t throttling)
    : m_runId(util::guid_to_astr(util::guid_t::create_new())),
      m_targetPath(targetPath),
      m_rollbackPath(std::move(rollbackPath)),
      m_cache(std::move(cache)),
      m_throttling(std::move(throttling)),
      m_console(console) {
  if (!m_cache) throw exc::runtime_exc_t("The synthetic backup recorder was given no storages cache.");
  m_targetStg = stglib::OpenStorageForWrite(m_targetPath.GetStgPath(), m_cache, m_throttling);
  if (!m_rollbackPath) return;
  // Only noted here and left for RollbackStg to make, so building a recorder does not yet create a
  // storage at a path that has none.
  m_rollbackUnwritten = restore::IsUnwrittenStorage(m_rollbackPath->GetStgPath());
  if (m_rollbackUnwritten)
    logging::channels::bkp().info(util::str_format(
        "Rollback [%1] is no storage yet: the backup run that made it broke off before it wrote anything.",
        m_rollbackPath->GetStgPath().ToString()));
  else
    m_rollbackStg = stglib::OpenStorageForWrite(m_rollbackPath->GetStgPath(), m_cache, m_throttling);
}

// OpenRollbackFolder comes through here instead of reading m_rollbackStg, which stays empty until
// an unwritten rollback has been made.
const std::shared_ptr<stglib::tstg::IStg>& CSynthBRecorder::RollbackStg() {
  if (m_rollbackUnwritten) {
    // Made anew: its patches hold blocks of the full backup's size.
    m_rollbackStg = stglib::OpenStorageForWrite(m_rollbackPath->GetStgPath(), m_cache, m_throttling,
                                                m_targetStg->GetStdBlockSize());
    // Cleared only once the open has succeeded: if it throws, the flag stays set and the next call
    // tries again instead of returning an empty pointer.
    m_rollbackUnwritten = false;
  }
  return m_rollbackStg;
}

CSynthBRecorder::~CSynthBRecorder() = default;

std::shared_ptr<stglib::tstg::IFolder> CSynthBRecorder::OpenTargetFolder() {
  try {
    return m_targetStg->CreateFolder(m_targetPath.GetInnerPath());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open ksf folder in the specified storage for synthetic backup. Folder: [%1]",
                            m_targetPath.ToString(), e);
  }
}

std::shared_ptr<stglib::tstg::IFolder> CSynthBRecorder::OpenRollbackFolder() {
  // Null means that the recorder has no rollback; a failure to open one throws instead.
  if (!m_rollbackPath) return nullptr;
  try {
    return RollbackStg()->CreateFolder(m_rollbackPath->GetInnerPath());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to open rollback folder in the specified storage for synthetic backup. Folder: [%1]",
        m_rollbackPath ? m_rollbackPath->ToString() : std::string("<null>"), e);
  }
}

CSynthBRecorder::SFolders CSynthBRecorder::OpenFolders() {
  SFolders folders;
  folders.target = OpenTargetFolder();
  folders.rollback = OpenRollbackFolder();
  return folders;
}

// The temporary recorder shares the cache, console and throttling but has no rollback path. With
// `runEntries`, its entries take the id and numbering of that recorder, which is held by a plain
// pointer and so must outlive the temporary one.
std::shared_ptr<CSynthBRecorder> CSynthBRecorder::MakeTemporary(const stglib::CStgItemPath& targetPath,
                                                                CSynthBRecorder* runEntries) const {
  auto temporary = std::make_shared<CSynthBRecorder>(targetPath, nullptr, m_cache, m_console, m_throttling);
  temporary->m_entriesOf = runEntries;
  return temporary;
}

std::shared_ptr<cnt::CPropsDictionary> CSynthBRecorder::AsRunEntry(const cnt::CPropsDictionary* props) {
  if (m_entriesOf) return m_entriesOf->AsRunEntry(props);
  // The counter is raised before use, so entries of one run get distinct, rising numbers: with it
  // at 4, this entry gets 5 and the next 6.
  return stglib::shared::WithRunEntry(props, {m_runId, ++m_runEntries});
}

std::uint64_t CSynthBRecorder::GetStdBlockSize() { return m_targetStg->GetStdBlockSize(); }

bool CSynthBRecorder::TryGetFibSize(const std::string& name, std::uint64_t& size) {
  const std::shared_ptr<stglib::tstg::IFibSummary> summary = OpenTargetFolder()->FindFib(name);
  // A FIB that is absent or whose update did not complete counts as having no size, and `size` is
  // then left untouched.
  if (!summary || !summary->IsUpdateCompleted()) return false;
  size = summary->GetFibSize();
  return true;
}

SPrevBackupsAccessMode CSynthBRecorder::GetPrevBackupsAccessMode() {
  return SPrevBackupsAccessMode(SPrevBackupsAccessMode::EEnabled, false);
}

// The callbacks capture this recorder, so the returned value must not be used after it is gone.
// Folders are opened when a callback runs, not here, so building the value does not make an
// unwritten rollback; `hasRollback` follows the path and is true for such a rollback too.
SSynthTarget CSynthBRecorder::Target() {
  SSynthTarget target;
  target.storage = m_targetStg;
  target.openFolder = [this] { return OpenTargetFolder(); };
  target.hasRollback = m_rollbackPath != nullptr;
  target.openRollbackFolder = [this] { return OpenRollbackFolder(); };
  target.asRollbackEntry = [this](const cnt::CPropsDictionary* props) { return AsRunEntry(props); };
  target.cache = m_cache;
  target.openParams = m_throttling;
  return target;
}

void CSynthBRecorder::ImportExtFibMeta(const SFibRecordingItem& item,
                                       const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                                       const std::shared_ptr<digest::digests_array_t>& digests) {
  const options_ptr_t options = item.CopyOptions();
  RollBackBrokenRuns(options);
  if (m_rollbackPath) {
    try {
      SFolders folders = OpenFolders();
      // After a roll-back the folders are opened again, so that KeepBeforeImport works on the
      // state it left and not through folders opened before it.
      if (RollBackLeftOver(folders, item.name, options)) folders = OpenFolders();
      KeepBeforeImport(folders, item, options);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to import FIB [%1] metadata. FIB size: [%2]. Digests count: [%3].", item.name,
                              fibSize, digests ? digests->GetCount() : 0, e);
    }
  }
  ImportSynthExtFibMeta(Target(), item, props, fibSize, digests);
}

std::shared_ptr<IFibMetaImportHandle> CSynthBRecorder::BeginExtFibMetaImport(const std::string& name) {
  // No roll-back of a broken run here: without the item's record options the blocks it would write
  // back might not be stored as their items ask. The next start, clone or import does it.
  if (m_rollbackPath && !m_rollbackUnwritten) {
    try {
      SFolders folders = OpenFolders();
      // The parts rewrite the digests of a replica the job has rewritten in place: its older
      // bytes are gone, and a point before this run must refuse the item rather than give them.
      if (!IsNotKept(*folders.rollback, name) && !IsAddedByRun(*folders.rollback, name)) {
        const auto own = m_patches.find(name);
        // m_patches does not keep patches alive: one that has been released locks to null and is
        // treated like an item without a patch of this recorder.
        const std::shared_ptr<stglib::tstg::IPatch> patch = own == m_patches.end() ? nullptr : own->second.lock();
        if (patch) {
          // A patch still in use is marked through its own object; replacing the entry, as below,
          // is for items without one.
          patch->SetProps(stglib::shared::WithItemNotKeptByRun(patch->GetProps().get()));
        } else {
          if (folders.rollback->IsContainItem(name)) {
            stglib::shared::SRunEntry mark;
            // An entry with no run mark counts as another run's. For example, a closed entry with
            // this run's id and number 3 is deleted and replaced by the mark, while one with a
            // different id, or none, makes the import throw.
            const bool ours =
                stglib::shared::FindRunEntry(EntryProps(*folders.rollback, name).get(), mark) && mark.runId == m_runId;
            // Another run's entry keeps the item's older version: the item goes back to it first.
            if (!ours)
              throw exc::runtime_exc_t(
                  "Rollback [%1] keeps an older version of [%2] that a backup run left when it broke off: roll the run "
                  "back ([Fix backup]) before importing the metadata in parts.",
                  folders.rollback->GetPath().ToString(), name);
            if (folders.rollback->IsItemOpen(name))
              throw exc::runtime_exc_t(
                  "The metadata of FIB [%1] cannot be imported in parts: its rollback entry in [%2] is open. Finish "
                  "the backup that writes it first.",
                  name, folders.rollback->GetPath().ToString());
            // Comes after both checks, so a refused import leaves the entry as it was.
            folders.rollback->Delete(name);
          }
          WriteRollbackMark(folders, name, stglib::shared::ItemNotKeptByRunProps(), nullptr);
        }
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to start external FIB [%1] metadata import.", name, e);
    }
  }
  // If the mark could not be written, the exception has left before this line, so no part is
  // imported while the rollback still seems to keep the older version.
  return BeginSynthExtFibMetaImport(Target(), name);
}

std::shared_ptr<IFibCloneHandle> CSynthBRecorder::CloneFib(const SFibRecordingItem& item,
                                                           const stglib::CStgItemPath& sourceFolder,
                                                           const std::string& sourceName) {
  const options_ptr_t options = item.CopyOptions();
  RollBackBrokenRuns(options);
  if (m_rollbackPath && !item.IsExtFib()) {
    try {
      SFolders folders = OpenFolders();
      // The result is not needed, unlike in ImportExtFibMeta: these folders are dropped here, and
      // CloneSynthFib is given callbacks that open them anew.
      RollBackLeftOver(folders, item.name, options);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to clone backup item [%1].", sourceName, e);
    }
  }
  return CloneSynthFib(Target(), item, sourceFolder, sourceName);
}

void CSynthBRecorder::CompileArchivedFib(const std::vector<stglib::CStgItemPath>& sourceFolders,
                                         const std::string& sourceFileName, const SFibRecordingItem& item) {
  // The qualifier is needed to reach the free function: an unqualified name would find this member
  // first, whose parameters do not fit. The same holds for CompileFullArchivedFib.
  backup::CompileArchivedFib(Target(), sourceFolders, sourceFileName, item);
}

void CSynthBRecorder::CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& sourceFolders,
                                             const std::string& sourceFileName, const SFibRecordingItem& item) {
  backup::CompileFullArchivedFib(Target(), sourceFolders, sourceFileName, item);
}

}  // namespace backup
