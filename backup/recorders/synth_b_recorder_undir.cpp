// SPDX-License-Identifier: GPL-3.0-or-later
// Rolling a backup folder back from its rollback folder, and patching files of it from restore
// points: both rewrite FIBs through the ordinary backup start with a restore point as the source.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_meta_flusher.h"
#include "backup/recorders/sb_fib_record_handle.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/str_helpers.h"
#include "io/area/filler_area.h"
#include "io/block/crypto_policy.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"
#include "restore/file_restore_stream.h"
#include "restore/restore_point_builder.h"
#include "restore/restore_snapshot.h"

namespace backup {

namespace {

const logging::channel_t& undir_log() { return logging::channels::bkp(); }

void check_stop(const synch::CStopEvtsCompletionPort& stops) {
  if (!stops.GetPort()->is_failed()) return;
  undir_log().info("Transform command should be terminated : throwing stop exception.");
  stops.GetPort()->throw_if_failed();
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The encryption the point's version was stored with: the key set every data block of it is
// under (the asked policy, when it names that key set), or none, which stores each block as it
// comes, a plain one plain and an encrypted one under its key set (a block that is cut or padded
// keeps its key set too). A version whose blocks are plain, or under more than one key set, or
// some plain and some not, thus goes back as it was; one wholly under a key set also gains no
// plain block from anything that hands one over.
io::block::crypto_policy_t StoredEncryption(stglib::shared::IFileRestorePoint& point,
                                            const io::block::crypto_policy_t& asked) {
  const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> descriptors = point.GetBlockDescriptors();
  std::shared_ptr<crypto::CKeySetId> keySet;
  for (std::uint64_t id = 0; descriptors && id < descriptors->GetCount(); ++id) {
    if (!descriptors->IsSet(id)) continue;
    const stglib::shared::SBlockRestoreDescriptor& descriptor = descriptors->GetDescriptor(id);
    if (!descriptor.IsInitialized() || descriptor.IsSparse()) continue;
    const std::shared_ptr<crypto::CKeySetId> own = descriptor.GetKeySetId();
    if (!own || (keySet && !keySet->Equals(*own))) return io::block::crypto_policy_t();
    keySet = own;
  }
  if (!keySet) return io::block::crypto_policy_t();
  if (asked.GetType() == io::block::crypto_policy_t::enCrypt &&
      crypto::CKeySetId::EqualsShared(*keySet, asked.GetKeySetIdPtr()))
    return asked;
  return io::block::crypto_policy_t(true, keySet, true);
}

}  // namespace

// A rollback that is no storage yet holds nothing to roll back: its run broke off before it
// changed the full backup. It is left as it is, which chain discovery leaves out.
bool CSynthBRecorder::IsNothingToRollBack() const {
  if (!m_rollbackUnwritten) return false;
  undir_log().info(util::str_format(
      "Rollback [%1] was never written: the backup run that made it broke off before it changed [%2], so there is "
      "nothing to roll back.",
      m_rollbackPath->GetStgPath().ToString(), m_targetPath.ToString()));
  return true;
}

void CSynthBRecorder::Undir(const options_ptr_t& options) {
  if (!m_rollbackPath) {
    OpenTargetFolder()->DeleteItems();
    return;
  }
  if (IsNothingToRollBack()) return;
  std::vector<SUndirItem> items;
  {
    logging::trace_t scope(undir_log(), "Enumerating items should be rolled back.");
    const SFolders folders = OpenFolders();
    EnumUndirItems(folders.target, folders.rollback, items);
    scope.finish_with_message("Items enumerated.");
  }
  if (!items.empty()) ApplyUndirItems(items, options);
}

void CSynthBRecorder::EnumUndirItems(const std::shared_ptr<stglib::tstg::IFolder>& target,
                                     const std::shared_ptr<stglib::tstg::IFolder>& rollback,
                                     std::vector<SUndirItem>& items, bool logged) {
  // The next run looks at what a run left without the repair's account of it.
  const auto info = [&](const std::string& text) {
    if (logged) undir_log().info(text);
  };
  const auto trace = [&](const std::string& text) {
    if (logged) undir_log().trace(text);
  };
  info(util::str_format("Processing folder '%1'.", rollback->GetPath().GetInnerPath()));
  std::vector<stglib::tstg::SStgItemInfo> listed;
  rollback->EnumItems(listed);
  for (const stglib::tstg::SStgItemInfo& item : listed) {
    switch (item.kind) {
      case kFolderItem:
        EnumUndirItems(target->GetSubfolder(item.name), rollback->GetSubfolder(item.name), items, logged);
        break;
      case kExtFibItem:
        // Only the record an import kept names a run; any other external FIB there is none of
        // the rollback's entries.
        if (stglib::shared::SRunEntry mark;
            stglib::shared::FindRunEntry(EntryProps(*rollback, item.name, item.kind).get(), mark)) {
          trace(util::str_format("Item [%1] should be rolled back from its kept record.", item.name));
          items.push_back({target->GetPath(), rollback->GetPath(), item.name, item.kind});
        }
        break;
      case kIntFibItem: {
        const auto summary = std::dynamic_pointer_cast<stglib::tstg::CIntFibSummary>(rollback->FindFib(item.name));
        if (!summary) {
          if (logged)
            undir_log().warning("Internal FIB [%1] was enumerated but there is no metadata associated with object.",
                                item.name);
        } else if (summary->HasUndirInfo()) {
          trace(util::str_format("Item [%1] should be rolled back from full backup.", item.name));
          items.push_back({target->GetPath(), rollback->GetPath(), item.name, item.kind});
        } else {
          trace(util::str_format(
              "There is no undir metadata for the internal FIB [%1] in rollback. FIB will be skipped.", item.name));
        }
        break;
      }
      case kPatchItem: {
        if (stglib::shared::IsItemAddedByRun(EntryProps(*rollback, item.name, item.kind).get())) {
          trace(util::str_format("Item [%1] was added by the run and should be deleted.", item.name));
          items.push_back({target->GetPath(), rollback->GetPath(), item.name, item.kind});
          break;
        }
        const auto summary = target->FindFib(item.name);
        if (!summary) {
          if (logged) undir_log().warning("There is a patch for the FIB [%1], but FIB was not found.", item.name);
          break;
        }
        // A patch in its FIB's own storage links the FIB's old blocks; reading them back and
        // writing them over the FIB restores it as a patch in another storage does.
        if (summary->IsIntFib() && stglib::tstg::IsInSameStorage(target, rollback))
          trace(util::str_format("FIB [%1] and patch stored in the same storage.", item.name));
        trace(util::str_format("Item [%1] should be rolled back from patch.", item.name));
        items.push_back({target->GetPath(), rollback->GetPath(), item.name, item.kind});
        break;
      }
      default:
        break;
    }
  }
}

void CSynthBRecorder::ApplyUndirItems(const std::vector<SUndirItem>& items, const options_ptr_t& options) {
  for (const SUndirItem& item : items) {
    const auto rollback = RollbackStg()->CreateFolder(item.rollbackFolder.GetInnerPath());
    const std::int32_t kind = item.kind != 0 ? item.kind : KindOf(*rollback, item.name);
    const auto props = EntryProps(*rollback, item.name, kind);
    stglib::shared::SRunEntry mark;
    const bool keptRecord = kind == kExtFibItem && stglib::shared::FindRunEntry(props.get(), mark);
    const bool patch = kind == kPatchItem;
    if (patch && stglib::shared::IsItemNotKeptByRun(props.get())) {
      // Its mark stays: the point the rollback brings back goes on refusing the item.
      undir_log().warning(
          "Item [%1] of [%2] cannot be rolled back: the backup run kept no older version of it in [%3]. The point "
          "before that run refuses the item.",
          item.name, item.targetFolder.ToString(), item.rollbackFolder.ToString());
      continue;
    }
    if (patch && stglib::shared::IsItemAddedByRun(props.get())) {
      // The older point had no such item: it goes from the full backup.
      const auto target = m_targetStg->CreateFolder(item.targetFolder.GetInnerPath());
      if (target->IsContainItem(item.name)) {
        undir_log().info(util::str_format("Deleting item [%1], which the rolled back run added.", item.name));
        target->Delete(item.name);
      }
    } else if (keptRecord) {
      // An import replaced the record: the older one comes back, naming the older replica.
      std::uint64_t size = 0;
      std::shared_ptr<cnt::CPropsDictionary> props;
      std::shared_ptr<digest::digests_array_t> digests;
      rollback->ExportExtFibMeta(item.name, size, props, digests);
      const auto kept = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(rollback->FindFib(item.name));
      const auto identity = kept ? kept->GetExtFibIdentity() : nullptr;
      undir_log().info(util::str_format("Item [%1] is rolled back to the record of its replicated file [%2].",
                                        item.name, identity ? identity->ToString() : std::string("<null>")));
      m_targetStg->CreateFolder(item.targetFolder.GetInnerPath())
          ->ImportExtFibMeta(item.name, identity, stglib::shared::WithoutLayerMarks(props.get()), size, digests);
      stglib::tstg::GetMetaFlusher(*m_targetStg)->Flush(false, "External FIB record rolled back");
    } else {
      const auto temporary = MakeTemporary(item.targetFolder);
      temporary->m_rollsBack = true;
      temporary->Patch({item.rollbackFolder}, {item.name}, options);
    }
    // The item is back at the point its rollback kept, so the rollback no longer stands for a run:
    // left there it would be laid over the item again, a patch of a version the item no longer
    // is, and a later run would take it for a repair never made. Deleted only once the item's
    // own storage holds it rolled back: a failure before leaves the rollback to repeat. A kept
    // record goes without its replica, which the item names again.
    const auto kept = RollbackStg()->CreateFolder(item.rollbackFolder.GetInnerPath());
    if (!kept->IsContainItem(item.name)) continue;
    if (keptRecord)
      kept->EraseExtFibMeta(item.name);
    else
      kept->Delete(item.name);
  }
}

std::int32_t CSynthBRecorder::KindOf(stglib::tstg::IFolder& folder, const std::string& name) {
  if (!folder.IsContainItem(name)) return 0;
  std::vector<stglib::tstg::SStgItemInfo> items;
  folder.EnumItems(items);
  for (const stglib::tstg::SStgItemInfo& item : items)
    if (util::str_is_equal_no_case(item.name, name)) return item.kind;
  return 0;
}

bool CSynthBRecorder::IsAddedByRun(stglib::tstg::IFolder& rollback, const std::string& name) {
  return KindOf(rollback, name) == kPatchItem && stglib::shared::IsItemAddedByRun(EntryProps(rollback, name).get());
}

bool CSynthBRecorder::IsNotKept(stglib::tstg::IFolder& rollback, const std::string& name) {
  return KindOf(rollback, name) == kPatchItem && stglib::shared::IsItemNotKeptByRun(EntryProps(rollback, name).get());
}

std::shared_ptr<cnt::CPropsDictionary> CSynthBRecorder::EntryProps(stglib::tstg::IFolder& rollback,
                                                                   const std::string& name, std::int32_t kind) {
  if (kind == 0) kind = KindOf(rollback, name);
  if (kind == kExtFibItem) {
    // From the record: opening the FIB would open its replica, which may be gone.
    std::uint64_t size = 0;
    std::shared_ptr<cnt::CPropsDictionary> props;
    std::shared_ptr<digest::digests_array_t> digests;
    rollback.ExportExtFibMeta(name, size, props, digests);
    return props;
  }
  if (kind != kIntFibItem && kind != kPatchItem) return nullptr;
  const auto layer = rollback.TryOpenFileLayer(name, true);
  return layer ? layer->GetProps() : nullptr;
}

void CSynthBRecorder::RollBackBrokenRuns(const options_ptr_t& options) {
  if (m_brokenRunsChecked || !m_rollbackPath || m_rollbackUnwritten || m_entriesOf) return;
  // What one run left: its entries, the ordinal of each, whether its item is unfinished (not in
  // the full backup, or its update not completed), and whether an object of this process holds it.
  struct left_t {
    SUndirItem item;
    std::uint64_t ordinal = 0;
    bool unfinished = false;
    bool open = false;
  };
  std::map<std::string, std::vector<left_t>> runs;
  {
    const SFolders folders = OpenFolders();
    std::vector<SUndirItem> entries;
    EnumUndirItems(folders.target, folders.rollback, entries, false);
    for (SUndirItem& entry : entries) {
      const auto target = m_targetStg->CreateFolder(entry.targetFolder.GetInnerPath());
      const auto rollback = RollbackStg()->CreateFolder(entry.rollbackFolder.GetInnerPath());
      stglib::shared::SRunEntry mark;
      // Entries of older writers name no run: the start of their item deals with them.
      if (!stglib::shared::FindRunEntry(EntryProps(*rollback, entry.name, entry.kind).get(), mark) ||
          mark.runId == m_runId)
        continue;
      left_t left;
      left.ordinal = mark.ordinal;
      left.open = target->IsItemOpen(entry.name) || rollback->IsItemOpen(entry.name);
      const summary_ptr_t summary = target->IsContainItem(entry.name) ? target->FindFib(entry.name) : nullptr;
      left.unfinished = !summary || !summary->IsUpdateCompleted();
      left.item = std::move(entry);
      runs[mark.runId].push_back(std::move(left));
    }
  }
  for (auto& [run, left] : runs) {
    // An ended run's rollback is another file, and a run that names more than one entry stands
    // for a whole run: either tells a broken one. A lone finished entry may be a run of its own
    // that wrote one item only, or this run's, made by another recorder: it stays.
    const bool broken =
        std::any_of(left.begin(), left.end(), [](const left_t& one) { return one.unfinished || one.ordinal >= 2; });
    if (!broken) continue;
    const std::string rollback = m_rollbackPath->ToString();
    if (std::any_of(left.begin(), left.end(), [](const left_t& one) { return one.open; })) {
      undir_log().warning(util::str_format(
          "Rollback [%1] holds items that backup run [%2] left, some of them in use: they are left as they are.",
          rollback, run));
      continue;
    }
    // What shows the run broke off goes last: a cut in between leaves the rest to the run after.
    std::sort(left.begin(), left.end(), [](const left_t& a, const left_t& b) {
      return std::make_pair(a.unfinished, a.ordinal) < std::make_pair(b.unfinished, b.ordinal);
    });
    std::vector<SUndirItem> items;
    for (const left_t& one : left) items.push_back(one.item);
    undir_log().warning(util::str_format(
        "Rollback [%1] holds [%2] items that backup run [%3] left when it broke off: they are rolled back to the point "
        "the rollback keeps before this run writes. [Fix backup] procedure was not performed prior to backup.",
        rollback, items.size(), run));
    try {
      ApplyUndirItems(items, options);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg(
          "The items that backup run [%1] left in rollback [%2] when it broke off cannot be rolled back. Roll the run "
          "back ([Fix backup]) before the next run.",
          run, rollback, e);
    }
  }
  // Done once the rollback holds no broken run's entries: a failure is tried again by the next write.
  m_brokenRunsChecked = true;
}

void CSynthBRecorder::UndirItems(const options_ptr_t& options, const std::vector<std::string>& names) {
  if (!m_rollbackPath) {
    for (const std::string& name : names) OpenTargetFolder()->Delete(name);
    return;
  }
  if (IsNothingToRollBack()) return;
  std::vector<SUndirItem> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back({m_targetPath, *m_rollbackPath, name});
  ApplyUndirItems(items, options);
}

void CSynthBRecorder::Patch(const std::vector<stglib::CStgItemPath>& srcFolders, const std::vector<std::string>& names,
                            const options_ptr_t& options) {
  const synch::CStopEvtsCompletionPort stops;
  undir_log().trace("Patch source folders:");
  undir_log().trace("{");
  for (const auto& folder : srcFolders) undir_log().trace("    " + folder.ToString());
  undir_log().trace("}");
  undir_log().trace("Patched files:");
  undir_log().trace("{");
  for (const auto& name : names) undir_log().trace("    " + name);
  undir_log().trace("}");
  restore::CRestorePointBuilder builder(srcFolders, names, m_cache, m_throttling);
  builder.SetForceExport(options && options->ForceExport);
  const std::shared_ptr<restore::CRestoreSnapshot> snapshot = builder.Build();
  for (const std::string& name : names) {
    check_stop(stops);
    const auto point = snapshot->FindFile(name);
    if (!point) {
      undir_log().trace(util::str_format("File [%1] has no patches.", name));
      continue;
    }
    PatchFile(name, point, options, stops);
  }
}

void CSynthBRecorder::PatchFile(const std::string& name,
                                const std::shared_ptr<stglib::shared::IFileRestorePoint>& restorePoint,
                                const options_ptr_t& options, const synch::CStopEvtsCompletionPort& stops) {
  const bool full = restorePoint->IsCompleted();
  try {
    logging::trace_t scope(undir_log(),
                           util::str_format("Patching file [%1]. Is full restore: [%2].", name, bool_text(full)));
    options_ptr_t rewrite = options;
    if (m_rollsBack) {
      // The options are of the item the caller backs up: another item rolled back under them
      // would gain its encryption (plain blocks of a plain item under a key set, which its older
      // points would then need) or lose it.
      rewrite =
          std::make_shared<stglib::tstg::SFibRecordOptions>(options ? *options : stglib::tstg::SFibRecordOptions());
      rewrite->CryptoPolicy = StoredEncryption(*restorePoint, rewrite->CryptoPolicy);
      undir_log().info(util::str_format("File [%1] is rolled back under the encryption its version was stored with. %2.",
                                        name, rewrite->CryptoPolicy.ToString()));
    }
    const std::shared_ptr<CSbFibRecordHandle> handle = StartPatchedFile(name, restorePoint, rewrite);
    if (!restorePoint->IsFileSizeFinal()) {
      undir_log().info(
          "FIB will not be shrunk after patch operation because upper layer size is not final. Possibly the increment "
          "was not completed.");
      handle->SetKeepFibSize();
    }
    const std::shared_ptr<io::area::area_write_dev_t> recorder = handle->GetAreaWriter();
    restore::CFileRestoreStream stream(restorePoint);
    if (options && options->DelayLoad) stream.EnableDelayLoad();
    // Without a console (a temporary recorder of a service) there is no one to show it to.
    std::unique_ptr<progress::cout_progress_t> progress;
    if (m_console != nullptr)
      progress = std::make_unique<progress::cout_progress_t>(stream.GetFileSize(), false, m_console);
    while (const io::area::area_ptr_t area = stream.ReadArea()) {
      check_stop(stops);
      recorder->ProcessArea(area);
      if (progress) progress->Advance(area->GetLength());
    }
    const auto props = restorePoint->GetProps();
    if (!props) throw exc::runtime_exc_t("Custom item properties is not specified for the item.");
    // A rollback patch's own marks (the version it rests on) are no properties of the file; a copy
    // into a run's rollback is an entry of that run.
    const auto own = stglib::shared::WithoutLayerMarks(props.get());
    handle->SetProps(m_entriesOf ? AsRunEntry(own.get()) : own);
    recorder->Finalize(std::make_shared<synch::completion_port_t>());
    scope.finish_with_message(util::str_format("File [%1] successfully processed.", name));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to patch file [%1]. Is full restore: [%2].", name, bool_text(full), e);
  }
}

std::shared_ptr<CSbFibRecordHandle> CSynthBRecorder::StartPatchedFile(
    const std::string& name, const std::shared_ptr<stglib::shared::IFileRestorePoint>& point,
    const options_ptr_t& options) {
  SFolders folders = OpenFolders();
  summary_ptr_t summary = folders.target->FindFib(name);
  if (summary) {
    undir_log().trace(
        util::str_format("FIB [%1] was found. Is external FIB: [%2].", name, bool_text(!summary->IsIntFib())));
    if (summary->IsIntFib()) return StartIntFib(folders, name, options);
    const auto undir = point->IsCompleted() ? point->GetFibSrcRestoreInfo() : nullptr;
    stglib::shared::SRunEntry copiedBy;
    if (undir && !undir->HasUndirMeta() && stglib::shared::FindRunEntry(point->GetProps().get(), copiedBy)) {
      // A run's full copy of an internal FIB, which an import of external metadata replaced (its
      // copies of external FIBs name their replica): the item comes back as the internal FIB it
      // was, and the record of the replica goes, not the replica.
      undir_log().info(util::str_format(
          "FIB [%1] comes back as the internal FIB that the rollback keeps a copy of: the record of its replicated "
          "file is erased.",
          name));
      summary.reset();  // it holds the record
      folders.target->EraseExtFibMeta(name);
      return StartIntFib(folders, name, options);
    }
    const auto ext = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(summary);
    if (!ext) {
      throw exc::runtime_exc_t(
          "Patched FIB was declared as external FIB. However, there is no corresponding metadata for this object.");
    }
    const auto caps = ext->GetExtFibCaps();
    if (!caps || !caps->supported) {
      undir_log().info("FIB does not support random access. Full restore is required.");
      if (!point->IsCompleted()) {
        throw exc::runtime_exc_t(
            "Full restore of the FIB [%1] is required. Restore snapshot does not contain full copy of the item.", name);
      }
    }
    stglib::tstg::SExtFibAttachSpec spec;
    spec.importMode = 0;
    spec.identity = ext->GetExtFibIdentity();
    spec.fileSize = point->GetFileSize();
    return StartExtFib(folders, name, spec, options);
  }
  undir_log().info(util::str_format("There is no FIB [%1]. Full backup is required.", name));
  if (point->IsCompleted()) {
    const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> undir = point->GetFibSrcRestoreInfo();
    if (undir) {
      undir_log().info(
          util::str_format("Undir information was found for the FIB: [%1]. Details: [%2].", name, undir->Describe()));
      if (undir->HasUndirMeta()) {
        stglib::tstg::SExtFibAttachSpec spec;
        spec.importMode = 0;
        spec.identity = undir->GetUndirMeta();
        spec.fileSize = point->GetFileSize();
        return StartExtFib(folders, name, spec, options);
      }
    }
    return StartIntFib(folders, name, options);
  }
  if (!options || !options->ForceExport)
    throw exc::runtime_exc_t("The FIB [%1] does not exist. Rollback from partial backup is impossible.", name);
  undir_log().warning(
      "FIB being patched doesn't exist, and the restore point provided is not completed. All unmapped blocks will be "
      "replaced with sparse.");
  const std::shared_ptr<CSbFibRecordHandle> handle = StartIntFib(folders, name, options);
  const std::shared_ptr<IFibRecorder> recorder = handle->GetRecorder();
  recorder->ProcessArea(
      std::make_shared<io::area::CFillerArea>(true, 0, 0, point->GetFileSize(), recorder->GetStdBlockSize()));
  return handle;
}

}  // namespace backup
