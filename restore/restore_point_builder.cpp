// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/restore_point_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <strings.h>

#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "compression/digest_engine.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"
#include "logging/trace.h"
#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/run_state.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/host_file_facts.h"
#include "restore/storages_ahead.h"

namespace restore {

namespace {

std::string SourceDigestOf(const std::vector<std::string>& files) {
  std::string joined;
  for (const std::string& file : files) joined += file;
  const auto digest = alglib::calc::CalcMd5Digest(joined.data(), joined.size());
  std::string hex = util::bytes_to_hex(digest.data(), digest.size());
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

// Adds an archive key set and, before it, the archive key sets among its masters; each once per
// file, which also ends cycles of repair records.
void AddAuxiliaryKeySet(stglib::shared::IFileRestorePoint& restorePoint, const crypto::CKeySetCollection& keySets,
                        const crypto::keyset_ptr_t& keySet, stglib::shared::keyset_id_set_t& auxiliaryIds) {
  if (!auxiliaryIds.insert(keySet->GetId()).second) return;
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Adding auxiliary keyset: [%1]", keySet->ToString()));
  for (const auto& record : keySet->GetRepairRecords()) {
    const auto master = keySets.FindById(*record->GetMasterKeySetId());
    if (master && master->GetRole() == crypto::enArchiveRole)
      AddAuxiliaryKeySet(restorePoint, keySets, master, auxiliaryIds);
  }
  restorePoint.AddAuxiliaryKeySet(keySet);
  scope.finish_quietly();
}

}  // namespace

// Those the chain's key-set load already read from the file are taken as read, which spares
// reading its key-set vault again.
crypto::CKeySetCollection CRestorePointBuilder::ListStorageKeySets(const stglib::CStgPath& path,
                                                                   stglib::shared::IRestoreStg& storage) const {
  if (const auto keys = m_chainKeySets.lock()) {
    if (const auto retrieved = keys->FindRetrievedKeySets(path)) return *retrieved;
  }
  crypto::CKeySetCollection keySets;
  storage.EnumKeySets(keySets.GetList());
  return keySets;
}

void AttachLayerKeySets(stglib::shared::IFileRestorePoint& restorePoint, const crypto::CKeySetCollection& keySets,
                        stglib::shared::keyset_id_set_t& auxiliaryIds) {
  stglib::shared::keyset_id_set_t missing;
  restorePoint.GetMissingKeySetIds(missing);
  for (const auto& id : missing) {
    const crypto::keyset_ptr_t keySet = keySets.GetById(*id);
    for (const auto& record : keySet->GetRepairRecords()) {
      const auto master = keySets.FindById(*record->GetMasterKeySetId());
      if (!master) continue;
      if (master->GetRole() == crypto::enStorageRole) break;
      if (master->GetRole() == crypto::enArchiveRole) AddAuxiliaryKeySet(restorePoint, keySets, master, auxiliaryIds);
    }
    restorePoint.AddKeySet(keySet);
  }
}

CRestorePointBuilder::CRestorePointBuilder(std::vector<stglib::CStgItemPath> folders, std::vector<std::string> files,
                                           std::shared_ptr<stglib::cache::CStgsCache> cache,
                                           std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_folders(std::move(folders)),
      m_files(std::move(files)),
      m_view(std::move(cache), std::move(throttling)),
      m_sourceDigest(SourceDigestOf(m_files)) {}

CRestorePointBuilder::~CRestorePointBuilder() = default;

std::shared_ptr<CRestoreSnapshot> CRestorePointBuilder::Build() {
  logging::trace_t scope(logging::channels::stg(), "Building restore point.");
  // What was opened ahead and not taken closes when the build ends, as it fails or not.
  struct ahead_end_t {
    CRestorePointBuilder& builder;
    ~ahead_end_t() {
      builder.m_ahead.reset();
      builder.m_takenAhead.clear();
    }
  } aheadEnd{*this};
  try {
    LogConfig();
    auto snapshot = std::make_shared<CRestoreSnapshot>();
    std::vector<file_state_t> states(m_files.size());
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
      ApplyFolder(m_folders[i], i == 0, *snapshot, states);
      if (m_closeOlderStorages && i > 0) m_view.CloseStorage(m_folders[i].GetStgPath());
      if (AllFilesCompleted(*snapshot, states)) break;
      // Only a walk that goes on past its first folder opens ahead.
      if (i == 0 && m_openAhead) m_ahead = StartOpeningAhead();
    }
    VerifyBaseVersions(*snapshot, states);
    const std::vector<SRestorePointFileRef> archived = CollectArchivedFiles(*snapshot, states);
    if (!archived.empty()) GroundArchivedBlocks(archived);
    scope.finish_with_message("Restore point created.");
    return snapshot;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to build restore point.", e);
  }
}

void CRestorePointBuilder::LogConfig() const {
  const logging::channel_t& log = logging::channels::stg();
  log.trace("Restore consolidation config:");
  log.trace("Folders:");
  log.trace("{");
  {
    logging::indent_scope_t indent(log);
    for (const stglib::CStgItemPath& folder : m_folders) log.trace(folder.ToString());
  }
  log.trace("}");
  log.trace("Files to restore:");
  log.trace("{");
  {
    logging::indent_scope_t indent(log);
    for (const std::string& file : m_files) log.trace(file);
  }
  log.trace("}");
}

bool CRestorePointBuilder::AllFilesCompleted(const CRestoreSnapshot& snapshot,
                                             const std::vector<file_state_t>& states) const {
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    const auto point = snapshot.FindFile(m_files[i]);
    if (!point || !point->IsCompleted() || states[i].IsBelowPending()) return false;
  }
  return true;
}

void CRestorePointBuilder::VerifyBaseVersions(const CRestoreSnapshot& snapshot,
                                              std::vector<file_state_t>& states) const {
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    file_state_t& state = states[i];
    if (state.baseDigest.empty()) continue;
    const auto point = snapshot.FindFile(m_files[i]);
    // An incomplete file is refused by its callers with their own text.
    if (!point || !point->IsCompleted()) continue;
    // The run that made the rollback writes its patch before it ends the update of the full backup
    // below, so that update may still be under way, at any of its states: the patch holds every
    // block the run overwrote, and over such a full backup gives the point back whatever the
    // state. Any other layer must find below it the version it rests on.
    if (state.newestIsRunsOwnRollback && state.below && !state.below->IsFileSizeFinal()) {
      logging::channels::stg().info(util::str_format(
          "File [%1] of [%2] rests on the version [%3], which the update of the full backup its run broke off did "
          "not reach; the rollback's blocks cover what the update changed.",
          m_files[i], state.newestFolder, state.baseDigest));
      state.below.reset();
      continue;
    }
    std::string found = "none";
    if (state.below && state.below->IsCompleted())
      found = stglib::shared::CalcBaseVersionDigest(state.below->GetFileSize(), *state.below->GetDigests());
    state.below.reset();
    logging::channels::stg().info(util::str_format(
        "File [%1] of [%2] rests on the version [%3]; the other folders hold [%4].", m_files[i],
        state.newestFolder, state.baseDigest, found));
    if (strcasecmp(found.c_str(), state.baseDigest.c_str()) != 0)
      throw exc::runtime_exc_t(
          "The other files of the chain do not rebuild the version of [%1] that [%2] rests on: a file of the chain "
          "is missing, or one of them belongs to another chain.",
          m_files[i], state.newestFolder);
  }
}

void RefuseUnfinishedRun(const std::string& path, const std::string& item) {
  throw exc::runtime_exc_t(
      "Backup file [%1] was left by a backup run that broke off before it completed [%2]: the file holds part of a "
      "restore point only. Restore an earlier point or a later one.",
      path, item);
}

std::vector<std::string> CRestorePointBuilder::FindUnfinishedRun(
    const stglib::CStgItemPath& folder, const std::shared_ptr<stglib::shared::IRestoreStg>& storage) const {
  if (!util::str_is_equal_no_case(util::fs_get_extension_lower(folder.GetStgPath().GetPath()), kIncrementalBackupExt))
    return {};
  const auto stg = std::dynamic_pointer_cast<stglib::tstg::IStg>(storage);
  return stg ? stglib::tstg::FindUnfinishedRunItems(*stg, folder.GetInnerPath()) : std::vector<std::string>();
}

namespace {

// A copy into a rollback comes whole before its run changes the item: one its run did not complete
// is no layer of the point.
bool IsUnfinishedRollbackCopy(const stglib::CStgPath& path, stglib::shared::IRestoreStg& storage,
                              const std::string& folderText, const std::string& itemName,
                              stglib::shared::IFileLayer& layer) {
  if (!util::str_is_equal_no_case(util::fs_get_extension_lower(path.GetPath()), kReverseIncrementalBackupExt) ||
      dynamic_cast<stglib::tstg::IIntFib*>(&layer) == nullptr)
    return false;
  const auto stg = dynamic_cast<stglib::tstg::IStg*>(&storage);
  const auto folder = stg ? stg->OpenFolder(folderText) : nullptr;
  const auto summary = folder ? folder->FindFib(itemName) : nullptr;
  return summary && !summary->IsUpdateCompleted();
}

}  // namespace

void CRestorePointBuilder::ApplyFolder(const stglib::CStgItemPath& folder, bool first, CRestoreSnapshot& snapshot,
                                       std::vector<file_state_t>& states) {
  try {
    const stglib::CStgPath& path = folder.GetStgPath();
    if (m_leaveOutUnfinished &&
        util::str_is_equal_no_case(util::fs_get_extension_lower(path.GetPath()), kIncrementalBackupExt) &&
        IsUnwrittenStorage(path)) {
      logging::channels::stg().warning(util::str_format(
          "Backup file [%1] was left by a backup run that broke off before it wrote anything: it is left out of the "
          "chain.",
          path.GetPath()));
      return;
    }
    const auto storage = OpenChainStorage(path);
    // An increment holds only what its run wrote before it broke off, the other items' older
    // versions behind it being no part of its point; a later run rests on the point before it.
    std::vector<std::string> unfinished = FindUnfinishedRun(folder, storage);
    if (!unfinished.empty() && (!first || m_leaveOutUnfinished)) {
      logging::channels::stg().warning(util::str_format(
          "Backup file [%1] was left by a backup run that broke off before it completed [%2]: it is left out of the "
          "chain.",
          path.GetPath(), unfinished.front()));
      return;
    }
    // A forced export takes unfinished items as they are.
    if (m_forceExport) unfinished.clear();
    const crypto::CKeySetCollection keySets = ListStorageKeySets(folder.GetStgPath(), *storage);
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      const std::string& name = m_files[i];
      file_state_t& state = states[i];
      auto point = snapshot.FindFile(name);
      if (point && point->IsCompleted() && !state.IsBelowPending()) continue;

      std::string folderText;
      std::string itemName;
      stglib::CStgItemPath(folder, name).SplitInnerPath(folderText, itemName);
      const auto layer = storage->TryGetFileLayer(folderText, itemName);
      if (layer && &folder != &m_folders.back() &&
          IsUnfinishedRollbackCopy(path, *storage, folderText, itemName, *layer)) {
        logging::channels::stg().trace(util::str_format(
            "File [%1] of [%2] is a copy that the backup run did not complete: the files after it hold the item as "
            "the point left it.",
            name, folder.ToString()));
        continue;
      }
      // An unfinished item of the run refuses itself when exported; the others are refused here.
      if (!unfinished.empty() &&
          !(layer && std::any_of(unfinished.begin(), unfinished.end(), [&](const std::string& item) {
              return strcasecmp(item.c_str(), itemName.c_str()) == 0;
            })))
        RefuseUnfinishedRun(path.GetPath(), unfinished.front());
      if (!layer) {
        logging::channels::stg().trace(util::str_format(
            "Folder [%1] does not contain nor file nor patches for it. File: [%2].", folder.ToString(), name));
        continue;
      }
      // Every point up to that rollback would take the later run's bytes where it kept none.
      if (dynamic_cast<stglib::tstg::IPatch*>(layer.get()) != nullptr &&
          stglib::shared::IsItemNotKeptByRun(layer->GetProps().get()))
        throw exc::runtime_exc_t(
            "File [%1] cannot be restored at this point: the backup run after [%2] replaced it without keeping its "
            "older version (the replicated file it names holds that run's bytes only). Restore a later point.",
            name, folder.ToString());
      if (point) {
        if (point->GetStdBlockSize() != layer->GetStdBlockSize())
          throw exc::runtime_exc_t(
              "The sizes of the standard snapshot block [%1] and standard storage block are different [%2].",
              util::to_str(point->GetStdBlockSize()), util::to_str(layer->GetStdBlockSize()));
        if (state.IsBelowPending()) {
          if (!state.below)
            state.below = std::make_shared<stglib::shared::CFileRestorePoint>(name, layer->GetSrcFileSize(),
                                                                              layer->GetStdBlockSize());
          // Later layers are always exported forced, in this build as in the one that wrote the file.
          layer->ExportFileBase(state.below, true);
        }
        if (point->IsCompleted()) continue;
      } else {
        const std::uint64_t size = layer->GetSrcFileSize();
        point = snapshot.AddFile(name, size, layer->GetStdBlockSize());
        logging::channels::stg().info(
            util::str_format("Creating file [%1] in snapshot. File size: [%2].", name, util::to_str(size)));
        const auto props = layer->GetProps();
        const bool patch = dynamic_cast<stglib::tstg::IPatch*>(layer.get()) != nullptr;
        if (patch && stglib::shared::IsItemAddedByRun(props.get()))
          throw exc::runtime_exc_t(
              "File [%1] is no file of the point that [%2] brings back: the backup run after that point added it.",
              name, folder.ToString());
        point->SetProps(props);
        // Only an increment or a rollback patch rests on the layers after it; a full file keeps
        // properties it may have had as one.
        if (dynamic_cast<stglib::tstg::IIncrement*>(layer.get()) != nullptr || patch)
          state.baseDigest = stglib::shared::FindBaseVersionDigest(props.get());
        state.newestFolder = folder.ToString();
        state.newestIsRunsOwnRollback =
            patch && !m_folders.empty() &&
            IsRunsOwnRollback(folder.GetStgPath().GetPath(), m_folders.back().GetStgPath().GetPath());
      }
      layer->ExportFileBase(point, state.exportedOnce || m_forceExport);
      state.exportedOnce = true;
      AttachLayerKeySets(*point, keySets, state.auxiliaryIds);
    }
    // The restore points now hold what this storage provides (descriptors and layers): its
    // metadata banks would only pile up, one storage's worth per file of a long chain.
    storage->ReleaseCachedMeta();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot apply patches stored in folder [%1].", folder.ToString(), e);
  }
}

// The chain's key-set load may still be deriving this file's keys, and opening the storage may
// already decrypt metadata under any key set of the file's own. Blocks wait for their own key sets
// when they are restored.
template <typename open_t>
std::shared_ptr<stglib::shared::IRestoreStg> CRestorePointBuilder::OpenOnceUnlocked(const stglib::CStgPath& path,
                                                                                    open_t open) const {
  std::exception_ptr keysFailure;
  if (const auto keys = m_chainKeySets.lock()) keysFailure = keys->UnlockBeforeOpen(path);
  std::shared_ptr<stglib::shared::IRestoreStg> storage;
  try {
    storage = open();
  } catch (...) {
    // Without its keys the file's metadata cannot be read: the reason is the unlocking's.
    if (keysFailure) std::rethrow_exception(keysFailure);
    throw;
  }
  if (!storage) throw exc::runtime_exc_t("Storage [%1] was not opened.", path.ToString());
  return storage;
}

namespace {

// Opening a storage whose metadata is encrypted reads and checks a bank of its own and decrypts its
// pages in use: a few at a time keep a long chain's build short, while the metadata held ahead stays
// those pages of a few banks (eight went no faster than six).
constexpr std::size_t kMostOpensAhead = 6;

}  // namespace

std::unique_ptr<CStoragesAhead> CRestorePointBuilder::StartOpeningAhead() {
  std::vector<stglib::CStgPath> paths;
  // The first folder's storage is the one the caller has just opened or will find cached; other
  // back-ends keep opening one storage at a time.
  for (std::size_t i = 1; i < m_folders.size(); ++i) {
    const stglib::CStgPath& path = m_folders[i].GetStgPath();
    if (!path.IsHostFs() || m_view.IsCached(path) || path == m_folders[0].GetStgPath() ||
        std::find(paths.begin(), paths.end(), path) != paths.end())
      continue;
    paths.push_back(path);
  }
  if (paths.empty()) return nullptr;
  const std::size_t processors = hostfacts::UsableProcessors();
  const std::size_t workers = std::min(kMostOpensAhead, std::max<std::size_t>(processors, 2) - 1);
  m_takenAhead.assign(paths.size(), false);
  return std::make_unique<CStoragesAhead>(
      std::move(paths),
      [this](const stglib::CStgPath& path) { return OpenOnceUnlocked(path, [&] { return m_view.OpenAside(path); }); },
      workers, workers);
}

std::shared_ptr<stglib::shared::IRestoreStg> CRestorePointBuilder::OpenChainStorage(const stglib::CStgPath& path) {
  if (m_ahead) {
    const std::size_t index = m_ahead->Find(path);
    if (index != CStoragesAhead::npos && !m_takenAhead[index]) {
      m_takenAhead[index] = true;
      auto storage = m_ahead->Take(index);
      m_view.Adopt(path, storage);
      return storage;
    }
  }
  return OpenOnceUnlocked(path, [&] { return m_view.GetStorage(path); });
}

std::vector<SRestorePointFileRef> CRestorePointBuilder::CollectArchivedFiles(
    const CRestoreSnapshot& snapshot, const std::vector<file_state_t>& states) const {
  try {
    std::vector<SRestorePointFileRef> refs;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      const auto point = snapshot.FindFile(m_files[i]);
      if (!point) continue;
      const std::uint64_t archived = point->GetArchBlocksNum();
      logging::channels::stg().info(
          util::str_format("File '%1' has '%2' archived blocks", m_files[i], util::to_str(archived)));
      if (archived != 0) refs.push_back(SRestorePointFileRef{m_files[i], states[i].auxiliaryIds, point});
    }
    return refs;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to filter disks with archived blocks.", e);
  }
}

void CRestorePointBuilder::GroundArchivedBlocks(const std::vector<SRestorePointFileRef>& refs) {
  std::set<util::guid_t> archives;
  for (const stglib::CStgItemPath& folder : m_folders) {
    const util::guid_t& archive = folder.GetStgPath().GetExtentLocation().GetArchiveId();
    if (!archive.is_null()) archives.insert(archive);
  }
  std::vector<stglib::CStgPath> grounds;
  const auto context = stglib::CStgLibContext::Get();
  for (const util::guid_t& archive : archives) {
    std::vector<stglib::CStgPath> paths;
    if (context->GetArchStgPaths(archive, paths)) grounds.insert(grounds.end(), paths.begin(), paths.end());
  }

  const auto sum = [&refs](std::uint64_t& count, std::uint64_t& size) {
    count = 0;
    size = 0;
    for (const SRestorePointFileRef& ref : refs) {
      count += ref.restorePoint->GetArchBlocksNum();
      size += ref.restorePoint->GetArchBlocksTotalSize();
    }
  };
  std::uint64_t countBefore = 0;
  std::uint64_t sizeBefore = 0;
  sum(countBefore, sizeBefore);
  std::uint64_t countAfter = countBefore;
  std::uint64_t sizeAfter = sizeBefore;
  if (!grounds.empty()) {
    const logging::channel_t& log = logging::channels::stg();
    log.info("Ground storages:");
    for (const stglib::CStgPath& ground : grounds) log.info(2, " - " + ground.GetEffectivePath());
    if (m_folders.empty())
      throw exc::runtime_exc_t("Cannot get inside folder path : there is no layers for restore point");
    const std::string insideFolder = m_folders.back().GetInnerPath();
    std::vector<SRestorePointFileRef> work = refs;
    for (const stglib::CStgPath& ground : grounds) {
      if (work.empty()) break;
      ReplaceFromGroundStorage(ground, insideFolder, work);
      work.erase(
          std::remove_if(work.begin(), work.end(),
                         [](const SRestorePointFileRef& ref) { return ref.restorePoint->GetArchBlocksNum() == 0; }),
          work.end());
    }
    sum(countAfter, sizeAfter);
  }

  logging::channels::stg().info(util::str_format(
      "Archived blocks before grounding - '%1', after - '%2', total size before - '%3', after - '%4', source digest "
      "'%5'",
      util::to_str(countBefore), util::to_str(countAfter), util::to_str(sizeBefore), util::to_str(sizeAfter),
      m_sourceDigest));
  // This program never initialises the context's console output: the notification then has no
  // reader, and asking for it would fail the whole restore.
  if (context->IsInitialized()) {
    if (const auto multiplexor = context->GetCoutMultiplexor())
      multiplexor->WriteAsyncNotification(
          util::str_format("archgr: %1, %2, %3", util::to_str(sizeBefore), util::to_str(sizeAfter), m_sourceDigest),
          io::kConsoleNotification);
  }
}

void CRestorePointBuilder::ReplaceFromGroundStorage(const stglib::CStgPath& ground, const std::string& insideFolder,
                                                    std::vector<SRestorePointFileRef>& refs) {
  try {
    logging::trace_t scope(
        logging::channels::stg(),
        util::str_format("Replacing references to archived blocks with blocks from '%1'.", ground.GetEffectivePath()));
    const auto storage = OpenChainStorage(ground);
    const crypto::CKeySetCollection keySets = ListStorageKeySets(ground, *storage);
    for (SRestorePointFileRef& ref : refs) {
      std::string folder;
      std::string name;
      stglib::shared::SplitFolderAndName(stglib::shared::JoinFolderAndName(insideFolder, ref.name), folder, name);
      const auto layer = storage->TryGetFileLayer(folder, name);
      if (!layer || ref.restorePoint->GetStdBlockSize() != layer->GetStdBlockSize()) continue;
      layer->ReplaceArchBlocksByGroundBlocks(ref.restorePoint);
      AttachLayerKeySets(*ref.restorePoint, keySets, ref.auxiliaryIds);
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to replace references to archived blocks on blocks from storage '%1'.",
                            ground.GetEffectivePath(), e);
  }
}

}  // namespace restore
