// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/trad_b_recorder.h"

#include <strings.h>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/sb_fib_record_handle.h"
#include "backup/recorders/tb_fib_increment_recorder.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/area/filler_area.h"
#include "io/digest/digests_array.h"
#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "restore/restore_point_builder.h"
#include "restore/restore_snapshot.h"

namespace backup {

namespace {

// Decides for each item of a backup session whether it becomes an increment or a full backup, and
// returns the handle that records it. The recorder's constructor opens the target storage and sets
// up a holder that reads the previous backups at first need and keeps the result.
// StartFibRecording then prepares the folder and goes on with or without that statistic: the first
// way makes a full backup of an item the chain does not know, the second does so only when the
// chain is empty.
const logging::channel_t& trad_log() { return logging::channels::stg(); }

// Digests of the empty array an increment without the previous backups' state starts from.
constexpr std::uint64_t kNoPrevDigestSize = 16;

}  // namespace

// Quotes each path and puts semicolons between them, as in "a";"b"; an empty chain gives an empty
// text. The result goes into error messages.
std::string ChainToString(const std::vector<stglib::CStgItemPath>& chain) {
  std::string text;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i != 0) text += ";";
    text += '"';
    text += chain[i].ToString();
    text += '"';
  }
  return text;
}

// Neither of "Disk" and "DISK" is less than the other, so as keys they are one item.
bool CTbTimePointStat::no_case_less_t::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Each requested name ends in one of three ways: an entry with digests and size when its point is
// complete, an empty entry when the chain has no such file, or, when the point is incomplete, an
// exception that abandons the whole statistic.
CTbTimePointStat::CTbTimePointStat(const std::vector<stglib::CStgItemPath>& chain,
                                   const std::vector<std::string>& itemNames,
                                   const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                                   const throttling_ptr_t& throttling, bool forceExport) {
  try {
    logging::trace_t scope(trad_log(), "Gathering backup statistic for the items should be backed up.");
    restore::CRestorePointBuilder builder(chain, itemNames, cache, throttling);
    builder.SetForceExport(forceExport);
    // A run that broke off left a file that holds part of its point: the new one rests on the
    // point before it.
    builder.SetLeaveOutUnfinishedRuns(true);
    const std::shared_ptr<restore::CRestoreSnapshot> snapshot = builder.Build();
    std::uint64_t blockSize = 0;
    // Stays unset when the snapshot has no block size, so that TryGetStdBlockSize answers false
    // rather than reporting 0.
    if (snapshot->TryGetStdBlockSize(blockSize)) m_blockSize = std::make_shared<std::uint64_t>(blockSize);
    for (const std::string& name : itemNames) {
      const std::shared_ptr<stglib::shared::IFileRestorePoint> point = snapshot->FindFile(name);
      if (!point) {
        trad_log().info(util::str_format("Item [%1] was not backed up early.", name));
        // The empty entry records that the name was looked for and not found. A name with no entry
        // was never asked for, which GetItemStat can report as an error.
        m_items.erase(name);
        m_items.emplace(name, nullptr);
        continue;
      }
      if (!point->IsCompleted())
        throw exc::runtime_exc_t(
            util::str_format("Item [%1] either was not backed up successfully or restore chain is corrupted.", name));
      auto stat = std::make_shared<CTbItemStat>();
      stat->itemName = name;
      stat->digests = point->GetDigests();
      stat->fileSize = point->GetFileSize();
      // A later spelling of the same name replaces the entry, key included.
      m_items.erase(name);
      m_items.emplace(name, std::move(stat));
    }
    scope.finish_with_message("Statistic gathered.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to compile statistic for the previous restore point. Backups chain: [%1].",
                            ChainToString(chain), e);
  }
}

// With mustExist set, a null result means that the item has no earlier backup; without it, null
// may also mean that the name was not among those gathered.
std::shared_ptr<CTbItemStat> CTbTimePointStat::GetItemStat(const std::string& name, bool mustExist) const {
  const auto found = m_items.find(name);
  if (found != m_items.end()) return found->second;
  if (mustExist)
    throw exc::runtime_exc_t(util::str_format("The backup statistic for the item [%1] was not cached early.", name));
  return nullptr;
}

bool CTbTimePointStat::TryGetStdBlockSize(std::uint64_t& size) const {
  if (!m_blockSize) return false;
  size = *m_blockSize;
  return true;
}

CTbTimePointStatHolder::CTbTimePointStatHolder(std::vector<stglib::CStgItemPath> chain,
                                               std::vector<std::string> itemNames,
                                               std::shared_ptr<stglib::cache::CStgsCache> cache,
                                               CTbTimePointStat::throttling_ptr_t throttling, bool forceExport)
    : m_chain(std::move(chain)),
      m_itemNames(std::move(itemNames)),
      m_throttling(std::move(throttling)),
      m_cache(std::move(cache)),
      m_forceExport(forceExport) {}

// The chain is read at the first call, and later calls share the result. If the reading throws,
// nothing is kept and the next call tries again.
std::shared_ptr<CTbTimePointStat> CTbTimePointStatHolder::GetTimePointStat() {
  if (!m_stat) m_stat = std::make_shared<CTbTimePointStat>(m_chain, m_itemNames, m_cache, m_throttling, m_forceExport);
  return m_stat;
}

CTradBRecorder::CTradBRecorder(const std::vector<stglib::CStgItemPath>& chain, const stglib::CStgItemPath& target,
                               const std::vector<std::string>& itemNames, const SPrevBackupsAccessMode& accessMode,
                               std::shared_ptr<stglib::cache::CStgsCache> cache, const throttling_ptr_t& throttling)
    : m_accessMode(accessMode), m_target(target), m_cache(std::move(cache)), m_runItems(itemNames) {
  try {
    if (!m_cache) throw exc::runtime_exc_t("The traditional backup recorder was given no storages cache.");
    logging::trace_t scope(trad_log(),
                           util::str_format("Starting traditional session with target \"%1\" ( access mode to previous "
                                            "backups : '%2' ).",
                                            m_target.ToString(), m_accessMode.ToString()));
    // Creating the holder reads nothing yet: with access to the previous backups disabled, the
    // session starts without building their statistic.
    m_statHolder =
        std::make_shared<CTbTimePointStatHolder>(chain, itemNames, m_cache, throttling, m_accessMode.GetForceExport());
    m_targetStg = stglib::OpenStorageForWrite(m_target.GetStgPath(), m_cache, throttling);
    CheckStdBlockSize();
    scope.finish_with_message("Session initialized.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize backup session with target \"%1\". Previous backups: \"%2\".",
                            m_target.ToString(), ChainToString(chain), e);
  }
}

CTradBRecorder::~CTradBRecorder() = default;

// Refuses a target whose block size differs from the chain's, such as 1 MB against 512 KB: digests
// are kept one per block, so those of another block size would not match the new blocks. With
// access enabled this is what first builds the statistic, so a chain that cannot be read fails the
// session at its start.
void CTradBRecorder::CheckStdBlockSize() {
  if (!m_accessMode.IsEnabled()) {
    trad_log().info("Skipping std. block size check.");
    return;
  }
  std::uint64_t previous = 0;
  if (!m_statHolder->GetTimePointStat()->TryGetStdBlockSize(previous)) return;
  const std::uint64_t own = m_targetStg->GetStdBlockSize();
  if (own != previous)
    throw exc::runtime_exc_t(util::str_format(
        "The sizes of the default block in increment storage and previous backups are different. Size of the "
        "block in increment backup: \"%1\", in previous backups: \"%2\".",
        own, previous));
}

std::uint64_t CTradBRecorder::GetStdBlockSize() { return m_targetStg->GetStdBlockSize(); }

// Builds the statistic whatever the access mode. False, with size untouched, means that the item
// has no earlier backup; a name outside the session's item list throws.
bool CTradBRecorder::TryGetFibSize(const std::string& name, std::uint64_t& size) {
  const std::shared_ptr<CTbItemStat> stat = m_statHolder->GetTimePointStat()->GetItemStat(name, true);
  if (!stat) return false;
  size = stat->fileSize;
  return true;
}

std::shared_ptr<IFibRecordHandle> CTradBRecorder::StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) {
  try {
    trad_log().info(util::str_format("Starting traditional backup of the item \"%1\".", item.name));
    // Refused before CreateFolder, so that an unsupported item does not cause a folder to be made.
    if (item.IsExtFib()) throw exc::exc_base_t("Traditional backup does not support external fibs (2).");
    const folder_ptr_t folder = m_targetStg->CreateFolder(m_target.GetInnerPath());
    if (folder->IsContainItem(item.name)) {
      if (!item.options.UpdateExisting)
        throw exc::exc_base_t("The specified item was already backed up or backup was not completed.");
      trad_log().warning(
          "The specified item was already backed up or backup was not completed, but existing item update is "
          "permitted by backup options.");
    }
    // The mode decides together with ctkAvailable, so items of one session may go different ways.
    if (m_accessMode.MayAccessPrevBackups(ctkAvailable)) return StartIncrementWithPrevBackups(folder, item);
    return StartIncrementWithoutPrevBackups(folder, item);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to start traditional backup of the item \"%1\". Path to incremental backup: "
        "\"%2\".",
        item.name, m_target.ToString(), e);
  }
}

// An item new to the chain gets a full backup in the same folder, so one session may hold both
// increments and full items.
std::shared_ptr<IFibRecordHandle> CTradBRecorder::StartIncrementWithPrevBackups(const folder_ptr_t& folder,
                                                                                const SFibRecordingItem& item) {
  const std::shared_ptr<CTbItemStat> stat = m_statHolder->GetTimePointStat()->GetItemStat(item.name, true);
  if (!stat) {
    trad_log().info("The item was not backed up early. Full backup is required.");
    return StartFibFullBackup(folder, item);
  }
  trad_log().info("Starting incremental backup with access to the previous backups.");
  // Without digests the text stays empty, and the handle then adds no base version mark to the
  // increment.
  const std::string base =
      stat->digests ? stglib::shared::CalcBaseVersionDigest(stat->fileSize, *stat->digests) : std::string();
  return StartIncrement(stat, folder->BeginIncrementWrite(item.name, item.CopyOptions()), item, base);
}

// Only the chain as a whole is tested for emptiness; the item itself is not looked up, because
// that would read the previous backups.
std::shared_ptr<IFibRecordHandle> CTradBRecorder::StartIncrementWithoutPrevBackups(const folder_ptr_t& folder,
                                                                                   const SFibRecordingItem& item) {
  if (m_statHolder->IsChainEmpty()) {
    trad_log().info("The previous backups list is empty: full backup is required.");
    return StartFibFullBackup(folder, item);
  }
  trad_log().info("Starting incremental backup without previous backup state check.");
  const std::shared_ptr<stglib::tstg::IIncrement> increment =
      folder->BeginIncrementWrite(item.name, item.CopyOptions());
  auto stat = std::make_shared<CTbItemStat>();
  stat->itemName = item.name;
  // An array without digests and a size of 0 take the place of the unread state, since the handle
  // refuses a null statistic and gives this array out from GetDigests.
  stat->digests = std::make_shared<digest::digests_array_t>(kNoPrevDigestSize, 0);
  stat->fileSize = 0;
  // No base fingerprint is passed, because it is computed from the digests and size that were not
  // read.
  return StartIncrement(stat, increment, item);
}

std::shared_ptr<IFibRecordHandle> CTradBRecorder::StartIncrement(const std::shared_ptr<CTbItemStat>& stat,
                                                                 std::shared_ptr<stglib::tstg::IIncrement> increment,
                                                                 const SFibRecordingItem& item,
                                                                 const std::string& baseVersionDigest) {
  const auto handle =
      std::make_shared<CTbFibIncrementRecordHandle>(stat, std::move(increment), baseVersionDigest, m_runItems);
  // Sets a lower bound for the increment's end: a 10 GB item of which only the first block is
  // written is still completed at 10 GB.
  handle->SetSourceSize(item.itemSize);
  return handle;
}

std::shared_ptr<IFibRecordHandle> CTradBRecorder::StartFibFullBackup(const folder_ptr_t& folder,
                                                                     const SFibRecordingItem& item) {
  try {
    logging::trace_t scope(trad_log(), util::str_format("Starting FIB [%1] full backup.", item.name));
    const std::shared_ptr<stglib::tstg::SFibRecordOptions> options = item.CopyOptions();
    // Asked before the write begins, since beginning it may itself put the item into the folder,
    // and a new item would then look like an old one.
    const bool existed = folder->IsContainItem(item.name);
    const std::shared_ptr<stglib::tstg::IIntFib> fib = folder->BeginIntFIBWrite(item.name, nullptr, options);
    const auto handle = CSbFibRecordHandle::Create(fib, false, m_targetStg->GetStdBlockSize());
    handle->SetSourceSize(item.itemSize);
    handle->SetRunItems(m_runItems);
    // A new item with an initial size of, say, 10 GB is first covered by one sparse area from 0 to
    // 10 GB, before the caller gets the handle. An item that was already there is not filled, so
    // that the sparse area does not replace blocks it holds.
    if (options->InitialSize > 0 && !existed) {
      trad_log().info(
          util::str_format("Filling FIB [%1] with sparse area of size [%2].", item.name, options->InitialSize));
      handle->GetAreaWriter()->ProcessArea(io::area::CFillerArea::CreateSparseShared(
          0, 0, options->InitialSize, handle->GetStdBlockSize(), io::area::area_ext_info_t()));
      fib->Flush();
    }
    scope.finish_ok();
    return handle;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start FIB [%1] full backup.", item.name, e);
  }
}

// Throws whatever the arguments, in line with the refusal of external FIBs in StartFibRecording.
void CTradBRecorder::ImportExtFibMeta(const SFibRecordingItem&, const std::shared_ptr<cnt::CPropsDictionary>&,
                                      std::uint64_t, const std::shared_ptr<digest::digests_array_t>&) {
  throw exc::exc_base_t("Traditional backup does not support external fibs.");
}

std::shared_ptr<IFibMetaImportHandle> CTradBRecorder::BeginExtFibMetaImport(const std::string&) {
  throw exc::exc_base_t("Traditional backup does not support external fibs.");
}

}  // namespace backup
