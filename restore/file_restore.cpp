// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/file_restore.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <string_view>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/tstg/run_state.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "disks/disk_blocks_writer.h"
#include "fs/path_factory.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/block/compression_spec.h"
#include "io/cnt/props_dictionary.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/progress.h"
#include "logging/trace.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore_stream.h"
#include "restore/restore_point_builder.h"
#include "restore/restore_snapshot.h"
#include "restore/rp_spec.h"
#include "restore/vhd_item_restore.h"
#include "restore/vhdx_item_restore.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace restore {

namespace {

constexpr const char* kItemTypeProperty = "itemType";
constexpr const char* kMemFileBase = "temp";
constexpr const char* kVhdItemType = "consolidatedVhd";
constexpr const char* kVhdxItemType = "vhdx";

// Item types come from the backup's own text; this one in any case.
bool IsVhdItemType(const std::string& type) {
  const std::string_view wanted(kVhdItemType);
  return type.size() == wanted.size() &&
         std::equal(type.begin(), type.end(), wanted.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::shared_ptr<io::CRepositoryThrottlingCtx> UnlimitedThrottling() {
  return std::make_shared<io::CRepositoryThrottlingCtx>();
}

bool TryGetItemType(const cnt::CPropsDictionary& props, std::string& type) {
  if (props.TryGetMbs(kItemTypeProperty, type)) return true;
  std::wstring wide;
  if (!props.TryGetWcs(kItemTypeProperty, wide)) return false;
  type = util::wstr_to_utf8_safe(wide);
  return true;
}

std::uint64_t RestoredLength(const io::area::area_write_dev_t& writer) {
  if (const auto* file = dynamic_cast<const fslib::seq_fileblocks_writer_t*>(&writer))
    return file->GetRestoredLength();
  if (const auto* disk = dynamic_cast<const disklib::disk_blocks_writer_t*>(&writer)) return disk->GetRestoredEnd();
  return 0;
}

std::string PreparedKey(const std::string& folder, const std::string& name) { return folder + '\n' + name; }

std::vector<stglib::CStgItemPath> ChainItemPaths(const SChainRestoreContext& context, const std::string& folder) {
  std::vector<stglib::CStgItemPath> itemPaths;
  for (const stglib::CStgPath& path : context.storagePaths) itemPaths.emplace_back(path, folder);
  return itemPaths;
}

std::shared_ptr<IFileRestoreStream> TakePreparedStream(const SChainRestoreContext& context,
                                                       const stglib::CKolvafsLink& item) {
  if (!context.prepared) return nullptr;
  const auto found = context.prepared->find(PreparedKey(item.folder, item.name));
  if (found == context.prepared->end()) return nullptr;
  const auto point = found->second;
  // Taken once: its descriptors and layers go with the restore of the file.
  context.prepared->erase(found);
  auto stream = std::make_shared<CFileRestoreStream>(point);
  stream->SetChainKeySets(context.keySets);
  return stream;
}

// A forward increment may leave out a file its run found unchanged, but one that holds no item of
// the machine at all is the storage of a run that broke off before it wrote any: the older files of
// the chain would give their own version of the file as this point's. Items of other folders (the
// source a clone of the run took its item from) are no items of the machine's point.
void CheckRequestedIncrementWasWritten(const SChainRestoreContext& context, const stglib::CKolvafsLink& item) {
  if (!context.cache || context.storagePaths.size() < 2) return;
  const stglib::CStgPath& requested = context.storagePaths.front();
  if (!util::str_is_equal_no_case(util::fs_get_extension_lower(requested.GetPath()), kIncrementalBackupExt)) return;
  const std::vector<stglib::stg_open_ticket_ptr_t> tickets{std::make_shared<stglib::SStgOpenTicket>(requested, true)};
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  context.cache->TakeCachedStorages(tickets, misses);
  const auto storage = std::dynamic_pointer_cast<stglib::tstg::IStg>(tickets.front()->readResult);
  if (!misses.empty() || !storage) return;
  std::string folderText;
  std::string itemName;
  stglib::CStgItemPath(stglib::CStgItemPath(requested, item.folder), item.name).SplitInnerPath(folderText, itemName);
  if (storage->TryGetFileLayer(folderText, itemName)) return;
  std::vector<stglib::tstg::SStgItemInfo> items;
  storage->EnumStgItems(items);
  constexpr std::int32_t kFolderKind = 1;
  const stglib::shared::split_path_t machine =
      stglib::shared::SplitStgPath(stglib::CStgItemPath(requested, item.folder).GetInnerPath());
  if (std::any_of(items.begin(), items.end(), [&](const stglib::tstg::SStgItemInfo& listed) {
        return listed.kind != kFolderKind &&
               stglib::shared::StgPathStartsWith(stglib::shared::SplitStgPath(listed.name), machine);
      }))
    return;
  throw exc::runtime_exc_t(
      "Backup file [%1] holds no backed-up item: the backup run that wrote it broke off before it wrote [%2], and "
      "the older files of the chain hold only earlier versions of it.",
      requested.GetPath(), item.name);
}

}  // namespace

void PrepareChainRestore(const SChainRestoreContext& context, const std::vector<stglib::CKolvafsLink>& items) {
  if (!context.prepared) return;
  std::map<std::string, std::vector<std::string>> namesByFolder;
  for (const stglib::CKolvafsLink& item : items) namesByFolder[item.folder].push_back(item.name);
  for (const auto& [folder, names] : namesByFolder) {
    try {
      CRestorePointBuilder builder(ChainItemPaths(context, folder), names, context.cache, UnlimitedThrottling());
      builder.SetCloseOlderStorages(true);
      builder.SetOpenAhead(true);
      builder.SetChainKeySets(context.keySets);
      const std::shared_ptr<CRestoreSnapshot> snapshot = builder.Build();
      for (const std::string& name : names) {
        if (auto point = snapshot->FindFile(name)) (*context.prepared)[PreparedKey(folder, name)] = std::move(point);
      }
    } catch (const std::exception& e) {
      logging::channels::cli().warning_exc(
          "Cannot build the restore points of folder [%1] ahead; each file builds its own.", folder, e);
    }
  }
}

SChainRestoreContext OpenChainRestoreContext(const std::vector<stglib::CStgPath>& storagePaths,
                                             const std::shared_ptr<CChainKeySets>& keySets) {
  SChainRestoreContext context;
  context.cache = std::make_shared<stglib::cache::CStgsCache>();
  context.storagePaths = storagePaths;
  context.keySets = keySets;
  // Only the requested storage opens here; the others open through the cache when a restore
  // point first reaches them. Opening loads a storage's directory (megabytes of metadata banks),
  // and a listing or a restore from a recent increment needs few of a long chain's storages.
  std::vector<stglib::stg_open_ticket_ptr_t> tickets;
  if (!storagePaths.empty()) tickets.push_back(std::make_shared<stglib::SStgOpenTicket>(storagePaths.front(), true));
  try {
    stglib::OpenStoragesBatch(UnlimitedThrottling(), tickets, context.cache->GetFilesCache(),
                              context.cache->GetConnectionsCache());
  } catch (const stglib::tstg::CTStgNotInitExc& e) {
    RethrowUnwrittenStorage(storagePaths.front().GetPath(), e);
  } catch (const exc::runtime_exc_t&) {
    for (const stglib::CStgPath& path : storagePaths) {
      const std::string text = path.GetPath();
      if (text.find('"') != std::string::npos)
        std::cerr << "Invalid file name: [" << text << "]. File name cannot contain quotes.\n";
    }
    throw;
  }
  for (const auto& ticket : tickets)
    context.cache->AddStorage(ticket->path, stglib::cache::SCachedStg{ticket->readResult, ticket->writeResult});
  return context;
}

namespace {

constexpr std::int32_t kPatchKind = 4;

// The storage as the context's cache holds it, opened there read-only when it holds none.
std::shared_ptr<stglib::shared::IRestoreStg> ChainStorage(const SChainRestoreContext& context,
                                                         const stglib::CStgPath& path) {
  const std::vector<stglib::stg_open_ticket_ptr_t> tickets{std::make_shared<stglib::SStgOpenTicket>(path, true)};
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  context.cache->TakeCachedStorages(tickets, misses);
  if (!misses.empty()) {
    stglib::OpenStoragesBatch(UnlimitedThrottling(), misses, context.cache->GetFilesCache(),
                              context.cache->GetConnectionsCache());
    for (const auto& ticket : misses)
      context.cache->AddStorage(ticket->path, stglib::cache::SCachedStg{ticket->readResult, ticket->writeResult});
  }
  return tickets.front()->readResult;
}

// The listed patches of a rollback that only mark an item its run added to the full backup.
std::set<std::string> ItemsAddedByRun(stglib::tstg::IStg& rollback,
                                      const std::vector<stglib::tstg::SStgItemInfo>& listed) {
  std::set<std::string> added;
  for (const stglib::tstg::SStgItemInfo& item : listed) {
    if (item.kind != kPatchKind) continue;
    const std::string::size_type slash = item.name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : item.name.substr(0, slash);
    const std::string name = slash == std::string::npos ? item.name : item.name.substr(slash + 1);
    const auto layer = rollback.TryGetFileLayer(folder, name);
    if (layer && stglib::shared::IsItemAddedByRun(layer->GetProps().get())) added.insert(item.name);
  }
  return added;
}

// The rollback's entries name the runs that wrote them: such runs mark each item they add.
bool NamesItsRuns(stglib::tstg::IStg& rollback, const std::vector<stglib::tstg::SStgItemInfo>& listed) {
  constexpr std::int32_t kIntFibKind = 3;
  for (const stglib::tstg::SStgItemInfo& item : listed) {
    if (item.kind != kPatchKind && item.kind != kIntFibKind) continue;
    const std::string::size_type slash = item.name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : item.name.substr(0, slash);
    const std::string name = slash == std::string::npos ? item.name : item.name.substr(slash + 1);
    const auto layer = rollback.TryGetFileLayer(folder, name);
    stglib::shared::SRunEntry entry;
    if (layer && stglib::shared::FindRunEntry(layer->GetProps().get(), entry)) return true;
  }
  return false;
}

// A forward increment holds a point of a folder only once the run that wrote it ended: listed, the
// items its run did not reach would come from the older files.
void CheckRequestedRunsEnded(const stglib::CStgPath& path, stglib::tstg::IStg& storage,
                             const std::vector<stglib::tstg::SStgItemInfo>& listed) {
  if (!util::str_is_equal_no_case(util::fs_get_extension_lower(path.GetPath()), kIncrementalBackupExt)) return;
  std::set<std::string> folders;
  for (const stglib::tstg::SStgItemInfo& item : listed) {
    const std::string::size_type slash = item.name.find_last_of('/');
    folders.insert(slash == std::string::npos ? std::string() : item.name.substr(0, slash));
  }
  for (const std::string& folder : folders) {
    const std::vector<std::string> unfinished = stglib::tstg::FindUnfinishedRunItems(storage, folder);
    if (!unfinished.empty()) RefuseUnfinishedRun(path.GetPath(), unfinished.front());
  }
}

}  // namespace

bool ListRequestedStorageItems(const SChainRestoreContext& context, std::vector<stglib::tstg::SStgItemInfo>& items) {
  if (!context.cache || context.storagePaths.empty()) return false;
  const std::vector<stglib::stg_open_ticket_ptr_t> tickets{
      std::make_shared<stglib::SStgOpenTicket>(context.storagePaths.front(), true)};
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  context.cache->TakeCachedStorages(tickets, misses);
  if (!misses.empty()) return false;
  const auto storage = std::dynamic_pointer_cast<stglib::tstg::IStg>(tickets.front()->readResult);
  if (!storage) return false;
  std::vector<stglib::tstg::SStgItemInfo> listed;
  storage->EnumStgItems(listed);
  CheckRequestedRunsEnded(context.storagePaths.front(), *storage, listed);
  // An item the run after the point added is no item of the point.
  std::set<std::string> added = ItemsAddedByRun(*storage, listed);
  // A full backup behind the rollback of its own run, which broke off: the rollback holds only the
  // files the run reached, the full backup every file of the point.
  if (context.storagePaths.size() == 2 &&
      IsRunsOwnRollback(context.storagePaths.front().GetPath(), context.storagePaths.back().GetPath())) {
    const auto full = std::dynamic_pointer_cast<stglib::tstg::IStg>(ChainStorage(context, context.storagePaths.back()));
    if (!full) return false;
    listed.clear();
    full->EnumStgItems(listed);
  } else if (context.storagePaths.size() > 1 &&
             util::str_is_equal_no_case(util::fs_get_extension_lower(context.storagePaths.front().GetPath()),
                                        kReverseIncrementalBackupExt) &&
             NamesItsRuns(*storage, listed)) {
    // A run after the point that did not back an item up left no entry of it in its rollback: the
    // files after the point hold the item as the point had it. What those runs added, they marked.
    std::set<std::string> names;
    for (const stglib::tstg::SStgItemInfo& item : listed) names.insert(item.name);
    for (std::size_t i = 1; i < context.storagePaths.size(); ++i) {
      const auto later = std::dynamic_pointer_cast<stglib::tstg::IStg>(ChainStorage(context, context.storagePaths[i]));
      // A storage of another format holds no run's entries to add.
      if (!later) continue;
      std::vector<stglib::tstg::SStgItemInfo> items;
      later->EnumStgItems(items);
      if (util::str_is_equal_no_case(util::fs_get_extension_lower(context.storagePaths[i].GetPath()),
                                     kReverseIncrementalBackupExt)) {
        const std::set<std::string> more = ItemsAddedByRun(*later, items);
        added.insert(more.begin(), more.end());
      }
      for (stglib::tstg::SStgItemInfo& item : items)
        if (names.insert(item.name).second) listed.push_back(std::move(item));
    }
  }
  std::erase_if(listed, [&](const stglib::tstg::SStgItemInfo& item) { return added.count(item.name) != 0; });
  items = std::move(listed);
  return true;
}

void RestoreFileFromLocalBackup(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                const std::string& targetPath, io::IInOut* console, SFileRestoreProgress* outcome) {
  const std::string& kfsLink = item.name;
  SFileRestoreProgress unused;
  SFileRestoreProgress& record = outcome ? *outcome : unused;
  record = SFileRestoreProgress();
  try {
    logging::trace_t scope(logging::channels::cli(), "Restoring file from local backup::");
    CheckRequestedIncrementWasWritten(context, item);
    std::shared_ptr<IFileRestoreStream> stream = TakePreparedStream(context, item);
    if (!stream) {
      const auto spec = std::make_shared<CRPSpec>(ChainItemPaths(context, item.folder));
      stream = CreateFileRestoreStreamCached(kfsLink, spec, context.cache, UnlimitedThrottling(), context.keySets);
    }
    // A restore point the chain does not supply down to a full image would be written with holes
    // where its older blocks belong and look restored.
    if (!stream->IsCompleted())
      throw exc::runtime_exc_t(
          "The backup chain does not hold file [%1] down to a full backup: its restore point is incomplete.", kfsLink);

    // Without a console (a restore into memory for a caller that shows nothing) nothing is drawn.
    const auto progress = progress::create_progress(stream->GetFileSize(), console ? 2 : 0, true, console);
    const auto writer = CreateItemTargetWriter(targetPath, *stream);
    record.targetCreated = true;
    record.fileSize = stream->GetFileSize();

    auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
    cfg->SetCompression(io::block::kCompressionNone);
    auto keySets = std::make_shared<crypto::CKeySetCollection>();
    // Chain files may still be unlocking: their key sets are there ahead of their keys, which a
    // block under one waits for before it reaches the pipeline.
    if (const auto chainKeySets = context.keySets.lock()) chainKeySets->AppendKeySetsToCome(*keySets);
    CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets->GetList());
    cfg->SetKeySets(keySets);
    cfg->EnableOrdering();
    // A stored block damaged in the backup file that neither decryption nor decompression refuses
    // (an uncompressed one never is) is caught by its digest on the workers, before it is written.
    cfg->EnableDigestsVerification();
    // Runs the stream leaves out are checked by the writer: only runs the target holds are stepped
    // over, so a run of blocks the chain lacks fails the file instead of leaving a hole.
    ConnectHeldRunCheck(*stream, *writer, *cfg);
    try {
      alglib::transmission::RunFileTransmission(stream, writer, cfg, progress);
    } catch (const std::exception&) {
      // The pipeline's threads are done with the writer once the run has returned, also a failed one.
      record.restoredBytes = RestoredLength(*writer);
      throw;
    }
    record.restoredBytes = RestoredLength(*writer);
    scope.finish_with_message("File restored::");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to restore file from local backup:: KFS link: [%1]:: Target file: [%2]::", kfsLink,
                          targetPath, e);
  }
}

void RestoreFileFromLocalBackup(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                const std::string& targetPath, const std::shared_ptr<io::IInOut>& console) {
  RestoreFileFromLocalBackup(context, item, targetPath, console.get());
}

fslib::mem_slot_buf_ptr_t RestoreFileToMemory(const SChainRestoreContext& context, const stglib::CKolvafsLink& item,
                                              io::IInOut* console) {
  fslib::memory_slots_t& slots = fslib::memory_slots_t::Instance();
  std::string name;
  do {
    name = slots.MakeUniqueName(kMemFileBase);
  } while (slots.Exists(name));
  try {
    RestoreFileFromLocalBackup(context, item, fslib::MakeMemFsPath(name), console);
    fslib::mem_slot_buf_ptr_t content = slots.Get(name);
    slots.Remove(name);
    return content;
  } catch (...) {
    slots.Remove(name);
    throw;
  }
}

std::shared_ptr<io::area::area_write_dev_t> CreateItemTargetWriter(const std::string& targetPath,
                                                                   IFileRestoreStream& stream) {
  if (const auto props = stream.GetBackupMeta()) {
    props->LogProperties();
    std::string type;
    const bool typed = TryGetItemType(*props, type);
    if (typed && IsVhdItemType(type) && IsVhdItemRestoreEnabled()) return CreateVhdItemTargetWriter(targetPath, stream);
    if (typed && type == kVhdxItemType && IsVhdItemRestoreEnabled()) return CreateVhdxItemTargetWriter(targetPath, stream);
    if (typed)
      logging::channels::cli().warning("Unsupported format of the backed up item: '%1'.", type);
    else
      logging::channels::cli().info("Format of the backed up item is unknown.");
  }
  return CreateTargetWriter(targetPath, stream);
}

std::shared_ptr<fslib::seq_fileblocks_writer_t> CreateTargetWriter(const std::string& targetPath,
                                                                   IFileRestoreStream& stream) {
  const std::uint64_t size = stream.GetFileSize();
  const logging::channel_t& log = logging::channels::cli();
  log.info(util::str_format("Source FIB size: [%1]::", util::to_str(size)));
  const auto fs = fslib::GetFsOperations(targetPath, std::make_shared<io::CNetworkTrottlingCtx>());
  auto file = fs->CreateNewFile(targetPath, size, true);
  log.info("Target file opened::");
  auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(std::move(file));
  writer->SetExpectedEnd(size);
  return writer;
}

}  // namespace restore
