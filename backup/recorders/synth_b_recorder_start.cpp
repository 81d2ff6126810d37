// SPDX-License-Identifier: GPL-3.0-or-later
// How one item of a synthetic backup run starts: a full backup, an update in place with or
// without a rollback patch, or a full copy into the rollback folder followed by a full backup.
#include <functional>
#include "StgLib/stglib/recorder/fib_recorder.h"

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_meta_flusher.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/rollback_flush_sink.h"
#include "backup/recorders/sb_fib_record_handle.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/area/filler_area.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace backup {

namespace {

const logging::channel_t& start_log() { return logging::channels::bkp(); }

std::string ext_path_text(const std::shared_ptr<stglib::shared::CExtFibIdentity>& identity) {
  return identity ? identity->ToString() : std::string("<null>");
}

}  // namespace

std::shared_ptr<IFibRecordHandle> CSynthBRecorder::StartFibRecording(const SFibRecordingItem& item, bool) {
  const options_ptr_t options = item.CopyOptions();
  RollBackBrokenRuns(options);
  SFolders folders = OpenFolders();
  if (RollBackLeftOver(folders, item.name, options)) folders = OpenFolders();
  if (folders.rollback && IsNotKept(*folders.rollback, item.name)) {
    // Nothing this run could keep would give that point its item back; its refusal stays.
    start_log().info(util::str_format(
        "Item [%1] is backed up without rollback: rollback [%2] keeps no older version of it to add to.", item.name,
        folders.rollback->GetPath().ToString()));
    folders.rollback = nullptr;
  }
  const std::shared_ptr<CSbFibRecordHandle> handle = item.IsExtFib()
                                                         ? StartExtFib(folders, item.name, *item.extFib, options)
                                                         : StartIntFib(folders, item.name, options);
  handle->SetSourceSize(item.itemSize);
  return handle;
}

bool CSynthBRecorder::RollBackLeftOver(SFolders& folders, const std::string& name, const options_ptr_t& options) {
  if (!folders.rollback || !folders.rollback->FindPatch(name)) return false;
  stglib::shared::SRunEntry mark;
  const bool marked = stglib::shared::FindRunEntry(EntryProps(*folders.rollback, name).get(), mark);
  if (marked && mark.runId == m_runId) return false;
  // Nothing brings back an item whose older version a run could not keep.
  if (IsNotKept(*folders.rollback, name)) return false;
  // A full copy of an older writer is the copy-then-full start's to deal with: it keeps a
  // completed one and copies an interrupted one again. A run's completed copy, or the record an
  // import of it kept, is that run's entry: the item goes back to it, whatever this run makes of
  // it.
  switch (KindOf(*folders.rollback, name)) {
    case kPatchItem:
      break;
    case kIntFibItem: {
      const auto copy = std::dynamic_pointer_cast<stglib::tstg::CIntFibSummary>(folders.rollback->FindFib(name));
      if (!marked || !copy || !copy->IsUpdateCompleted() || !copy->HasUndirInfo()) return false;
      break;
    }
    case kExtFibItem:
      if (!marked) return false;
      break;
    default:
      return false;
  }
  // A patch found is a broken run's: an ended run's rollback is another file. Kept, it would take
  // this run's saved blocks over those it keeps of the older point, and that run's blocks would
  // stay in the full backup wherever this run's source hands nothing over: the item goes back to
  // the older point first.
  start_log().warning("Found patch for the FIB [%1]. [Fix backup] procedure was not performed prior to backup.", name);
  const std::string rollback = folders.rollback->GetPath().ToString();
  try {
    start_log().info(util::str_format(
        "Item [%1] is rolled back to the point that rollback [%2] keeps before it is backed up: the backup run that "
        "wrote the rollback broke off before it ended.",
        name, rollback));
    ApplyUndirItems({SUndirItem{folders.target->GetPath(), folders.rollback->GetPath(), name}}, options);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Item [%1] of [%2] cannot be backed up: the backup run that wrote rollback [%3] broke off, and rolling the "
        "item back failed. Roll the run back ([Fix backup]) before the next run.",
        name, folders.target->GetPath().ToString(), rollback, e);
  }
  return true;
}

void CSynthBRecorder::NoteItemAdded(SFolders& folders, const std::string& name, const options_ptr_t& options) {
  // A full copy of the name there (a copy-on-write run broke off after it deleted the FIB) says
  // the older point had the item.
  if (!folders.rollback || folders.rollback->FindPatch(name)) return;
  // Committed before the item is made: a cut in between leaves a mark and no item, which the
  // rollback of the run clears.
  WriteRollbackMark(folders, name, stglib::shared::ItemAddedByRunProps(), options);
}

void CSynthBRecorder::WriteRollbackMark(SFolders& folders, const std::string& name,
                                        const std::shared_ptr<cnt::CPropsDictionary>& marks,
                                        const options_ptr_t& options) {
  const auto none = std::make_shared<stglib::tstg::CIntFibSummary>(name, 0, true, false);
  const std::shared_ptr<stglib::tstg::IPatch> mark = folders.rollback->BeginPatchWrite(
      name, none, options ? options : std::make_shared<stglib::tstg::SFibRecordOptions>());
  mark->SetProps(AsRunEntry(marks.get()));
  mark->Complete();
}

void CSynthBRecorder::KeepBeforeImport(SFolders& folders, const SFibRecordingItem& item, const options_ptr_t& options) {
  const std::string& name = item.name;
  // An entry there already (a copy a run made before it broke off, the mark of an item whose
  // older version is gone) stands for the older point; a copy not completed is made again.
  if (folders.rollback->IsContainItem(name)) {
    if (KindOf(*folders.rollback, name) != kIntFibItem) return;
    if (const summary_ptr_t copy = folders.rollback->FindFib(name); copy->IsUpdateCompleted()) {
      MarkCopyForRollback(folders, copy, stglib::shared::CFibSrcRestoreInfo::Create());
      return;
    }
    start_log().warning("FIB [%1] was not fully copied to the patch in the last backup session", name);
    folders.rollback->Delete(name);
  }
  const summary_ptr_t summary = folders.target->FindFib(name);
  if (!summary) {
    NoteItemAdded(folders, name, options);
    return;
  }
  if (summary->IsIntFib()) {
    CopyIntFibToRollback(folders, name, options);
    return;
  }
  const auto ext = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(summary);
  const std::shared_ptr<stglib::shared::CExtFibIdentity> older = ext ? ext->GetExtFibIdentity() : nullptr;
  std::shared_ptr<stglib::shared::CExtFibIdentity> newer = item.IsExtFib() ? item.extFib->identity : nullptr;
  if (!newer) {
    newer = std::make_shared<stglib::shared::CExtFibIdentity>();
    stglib::shared::SetRelativePath(*newer, name);
  }
  if (!older || older->ToString() == newer->ToString()) {
    // The job has rewritten that replica: the older bytes its record describes are gone.
    start_log().warning(util::str_format(
        "The older version of external FIB [%1] cannot be kept in rollback [%2]: its replicated file [%3] holds "
        "this run's bytes. The points before this run refuse the item.",
        name, folders.rollback->GetPath().ToString(), ext_path_text(older)));
    WriteRollbackMark(folders, name, stglib::shared::ItemNotKeptByRunProps(), options);
    return;
  }
  // Another replica: the older one, which the record names, keeps the older bytes.
  std::uint64_t size = 0;
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  folders.target->ExportExtFibMeta(name, size, props, digests);
  start_log().info(util::str_format("Keeping the record of external FIB [%1] (replicated file [%2]) in rollback [%3].",
                                    name, ext_path_text(older), folders.rollback->GetPath().ToString()));
  folders.rollback->ImportExtFibMeta(name, older, AsRunEntry(props.get()), size, digests);
  stglib::tstg::GetMetaFlusher(*RollbackStg())->Flush(false, "External FIB record kept");
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::MakePatchedHandle(
    SFolders& folders, const summary_ptr_t& summary, const options_ptr_t& options, bool sameStorage,
    const std::function<std::shared_ptr<stglib::tstg::IFib>()>& beginFibWrite) {
  // The patch is made and committed before the FIB's update is marked as running: a crash in
  // between must leave either an untouched FIB or one whose patch the rollback finds.
  const std::shared_ptr<stglib::tstg::IPatch> patch =
      folders.rollback->BeginPatchWrite(summary->GetName(), summary, options);
  start_log().info("Copying item custom properties to the patch.");
  const auto current =
      std::dynamic_pointer_cast<stglib::tstg::IFib>(folders.target->TryOpenFileLayer(summary->GetName(), true));
  if (!current) throw exc::runtime_exc_t("FIB [%1] cannot be opened to read its properties.", summary->GetName());
  // What the FIB's properties say of a layer it was patched from is no property of the file.
  patch->SetProps(AsRunEntry(stglib::shared::WithoutLayerMarks(current->GetProps().get()).get()));
  m_patches[summary->GetName()] = patch;
  const std::shared_ptr<stglib::tstg::IFib> fib = beginFibWrite();
  const auto handle = CSbFibRecordHandle::Create(fib, patch, sameStorage, folders.target->GetStgStdBlockSize());
  // One commit of the target storage makes both the FIB's new blocks and its patch durable only
  // when they share it; else the patch must commit first.
  if (!sameStorage) handle->HoldWhileRecording(std::make_shared<CRollbackPatchFlushRegistration>(m_targetStg, patch));
  return handle;
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartIntFib(SFolders& folders, const std::string& name,
                                                                 const options_ptr_t& options) {
  try {
    const summary_ptr_t summary = folders.target->FindFib(name);
    if (!summary) {
      start_log().info(util::str_format("FIB [%1] was not found. Full backup will be started.", name));
      NoteItemAdded(folders, name, options);
      return StartFullBackup(folders, name, options);
    }
    if (!summary->IsIntFib()) throw exc::runtime_exc_t("FIB [%1] is not an internal FIB.", name);
    if (options->CopyOnWrite) {
      start_log().trace(
          util::str_format("FIB [%1] should be copied to the rollback (copy on write flag is signaled).", name));
      return StartIntFibCopyThenFull(folders, name, options);
    }
    if (folders.rollback) {
      if (folders.rollback->FindPatch(name))
        start_log().warning("Found patch for the FIB [%1]. [Fix backup] procedure was not performed prior to backup.",
                            name);
      start_log().info(util::str_format("Incremental backup of the FIB [%1] will be performed with rollbacks.", name));
      const bool sameStorage = stglib::tstg::IsInSameStorage(folders.target, folders.rollback);
      return MakePatchedHandle(folders, summary, options, sameStorage,
                               [&] { return folders.target->BeginIntFIBWrite(name, nullptr, options); });
    }
    start_log().info(util::str_format("Incremental backup of the FIB [%1] will be performed without rollbacks.", name));
    const std::shared_ptr<stglib::tstg::IIntFib> fib = folders.target->BeginIntFIBWrite(name, nullptr, options);
    return CSbFibRecordHandle::Create(fib, true, folders.target->GetStgStdBlockSize());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start synthetic backup of the internal FIB [%1].", name, e);
  }
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartFullBackup(SFolders& folders, const std::string& name,
                                                                     const options_ptr_t& options) {
  try {
    logging::trace_t scope(start_log(), util::str_format("Starting FIB [%1] full backup.", name));
    const bool existed = folders.target->IsContainItem(name);
    const std::shared_ptr<stglib::tstg::IIntFib> fib = folders.target->BeginIntFIBWrite(name, nullptr, options);
    const auto handle = CSbFibRecordHandle::Create(fib, false, folders.target->GetStgStdBlockSize());
    if (options->InitialSize != 0 && !existed) {
      start_log().info(util::str_format("Filling FIB [%1] with sparse area of size [%2].", name, options->InitialSize));
      handle->GetAreaWriter()->ProcessArea(
          std::make_shared<io::area::CFillerArea>(true, 0, 0, options->InitialSize, fib->GetStdBlockSize()));
      fib->Flush();
    }
    scope.finish_ok();
    return handle;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start FIB [%1] full backup.", name, e);
  }
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartIntFibCopyThenFull(SFolders& folders, const std::string& name,
                                                                             const options_ptr_t& options) {
  if (folders.rollback) {
    const summary_ptr_t copy = folders.rollback->FindFib(name);
    if (!copy) {
      CopyIntFibToRollback(folders, name, options);
    } else if (copy->IsUpdateCompleted()) {
      start_log().warning(
          "FIB [%1] was already copied to the patch.[Fix backup] procedure was not called prior to backup.", name);
      MarkCopyForRollback(folders, copy, stglib::shared::CFibSrcRestoreInfo::Create());
    } else {
      start_log().warning("FIB [%1] was not fully copied to the patch in the last backup session", name);
      folders.rollback->Delete(name);
      CopyIntFibToRollback(folders, name, options);
    }
  }
  start_log().info(util::str_format("Deleting FIB [%1].", name));
  folders.target->Delete(name);
  return StartFullBackup(folders, name, options);
}

void CSynthBRecorder::MarkCopyForRollback(SFolders& folders, const summary_ptr_t& copy,
                                          const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& record) {
  // A run cut between completing the copy and marking it leaves a copy the rollback would skip,
  // and this run is about to delete the FIB it copies.
  const auto internal = std::dynamic_pointer_cast<stglib::tstg::CIntFibSummary>(copy);
  if (internal && !internal->HasUndirInfo()) folders.rollback->SetIntFibUndirInfo(copy->GetName(), record);
}

void CSynthBRecorder::CopyToRollback(SFolders& folders, const std::string& name, const options_ptr_t& options) {
  MakeTemporary(folders.rollback->GetPath(), this)->Patch({folders.target->GetPath()}, {name}, options);
  // The copy changed the rollback folder's record.
  folders.rollback = OpenRollbackFolder();
}

void CSynthBRecorder::CopyIntFibToRollback(SFolders& folders, const std::string& name, const options_ptr_t& options) {
  try {
    logging::trace_t scope(start_log(), util::str_format("Making backup copy of the internal FIB: [%1].", name));
    CopyToRollback(folders, name, options);
    folders.rollback->SetIntFibUndirInfo(name, stglib::shared::CFibSrcRestoreInfo::Create());
    scope.finish_with_message("Copy completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy internal FIB from full backup to rollback. FIB: [%1].", name, e);
  }
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartExtFib(SFolders& folders, const std::string& name,
                                                                 const stglib::tstg::SExtFibAttachSpec& spec,
                                                                 const options_ptr_t& options) {
  try {
    const std::uint64_t blockSize = folders.target->GetStgStdBlockSize();
    const summary_ptr_t summary = folders.target->FindFib(name);
    if (!summary) {
      start_log().info(util::str_format("External FIB [%1] was not found. Full backup will be started.", name));
      NoteItemAdded(folders, name, options);
      return CSbFibRecordHandle::Create(folders.target->BeginExtFIBWrite(name, spec), false, blockSize);
    }
    start_log().info(util::str_format("External FIB [%1] was found. FIB size: [%2].", name, summary->GetFibSize()));
    const auto ext = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(summary);
    if (!ext) throw exc::runtime_exc_t("FIB [%1] is not an external FIB.", name);
    const auto caps = ext->GetExtFibCaps();
    if (!caps || !caps->supported) {
      start_log().trace("External FIB does not support random access.");
      return StartExtFibCopyThenFull(folders, name, spec, summary, options);
    }
    if (folders.rollback) {
      start_log().info(
          util::str_format("Incremental backup of the external FIB [%1] will be performed with rollbacks.", name));
      if (folders.rollback->FindPatch(name))
        start_log().warning("Found patch for the FIB [%1]. [Fix backup] procedure was not performed prior to backup.",
                            name);
      return MakePatchedHandle(folders, summary, options, false,
                               [&] { return folders.target->BeginExtFIBWrite(name, spec); });
    }
    start_log().info(
        util::str_format("Incremental backup of the external FIB [%1] will be performed without rollbacks.", name));
    return CSbFibRecordHandle::Create(folders.target->BeginExtFIBWrite(name, spec), true, blockSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start synthetic backup of the external FIB [%1]", name, e);
  }
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartExtFibCopyThenFull(
    SFolders& folders, const std::string& name, const stglib::tstg::SExtFibAttachSpec& spec,
    const summary_ptr_t& summary, const options_ptr_t& options) {
  start_log().info(util::str_format("External FIB [%1] does not support random read/write access.", name));
  if (folders.rollback) {
    const summary_ptr_t copy = folders.rollback->FindFib(name);
    if (!copy) {
      CopyExtFibToRollback(folders, name, summary, options);
    } else if (copy->IsUpdateCompleted()) {
      start_log().warning(
          "FIB [%1] was already copied to the patch.[Fix backup] procedure was not called prior to backup.", name);
      const auto ext = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(summary);
      const auto identity = ext ? ext->GetExtFibIdentity() : nullptr;
      MarkCopyForRollback(folders, copy,
                          std::make_shared<stglib::shared::CFibSrcRestoreInfo>(identity ? identity->Clone() : nullptr));
    } else {
      start_log().warning("FIB [%1] was not fully copied to the patch in the last backup session", name);
      folders.rollback->Delete(name);
      CopyExtFibToRollback(folders, name, summary, options);
    }
  }
  start_log().info(util::str_format("Deleting FIB [%1].", name));
  folders.target->Delete(name);
  return CSbFibRecordHandle::Create(folders.target->BeginExtFIBWrite(name, spec), false,
                                    folders.target->GetStgStdBlockSize());
}

void CSynthBRecorder::CopyExtFibToRollback(SFolders& folders, const std::string& name, const summary_ptr_t& summary,
                                           const options_ptr_t& options) {
  const auto ext = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(summary);
  const std::shared_ptr<stglib::shared::CExtFibIdentity> identity = ext ? ext->GetExtFibIdentity() : nullptr;
  try {
    logging::trace_t scope(start_log(),
                           util::str_format("Making backup copy of the external FIB. FIB: [%1]. replicated "
                                            "file: [%2].",
                                            name, ext_path_text(identity)));
    CopyToRollback(folders, name, options);
    folders.rollback->SetIntFibUndirInfo(
        name, std::make_shared<stglib::shared::CFibSrcRestoreInfo>(identity ? identity->Clone() : nullptr));
    scope.finish_with_message("Copy completed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to copy external FIB from full backup to rollback. FIB: [%1]. replicated file object: [%2].", name,
        ext_path_text(identity), e);
  }
}

}  // namespace backup
