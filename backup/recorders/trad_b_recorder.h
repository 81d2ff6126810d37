// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_item_path.h"
#include "backup/recorders/b_recorder.h"

namespace io {
class CRepositoryThrottlingCtx;
}
namespace stglib {
namespace cache {
class CStgsCache;
}
namespace tstg {
class IFolder;
class IIncrement;
class IStg;
}  // namespace tstg
}  // namespace stglib

namespace backup {

struct CTbItemStat;

// What the previous backups of a chain know of the items one session backs up: gathered once
// from the chain's restore point. Names are compared without regard to case; an empty entry
// means the previous backups do not hold the item.
class CTbTimePointStat {
 public:
  using throttling_ptr_t = std::shared_ptr<io::CRepositoryThrottlingCtx>;

  // Builds the restore point of the chain (newest first) and reads each named item from it.
  CTbTimePointStat(const std::vector<stglib::CStgItemPath>& chain, const std::vector<std::string>& itemNames,
                   const std::shared_ptr<stglib::cache::CStgsCache>& cache, const throttling_ptr_t& throttling,
                   bool forceExport);

  // A name the session did not name: empty, or "... was not cached early." when it must exist.
  std::shared_ptr<CTbItemStat> GetItemStat(const std::string& name, bool mustExist) const;
  // False, leaving size alone, when the chain holds no file.
  bool TryGetStdBlockSize(std::uint64_t& size) const;

 private:
  struct no_case_less_t {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::map<std::string, std::shared_ptr<CTbItemStat>, no_case_less_t> m_items;
  std::shared_ptr<std::uint64_t> m_blockSize;
};

// Gathers the statistic on first demand; a failed gathering is tried again at the next demand.
class CTbTimePointStatHolder {
 public:
  CTbTimePointStatHolder(std::vector<stglib::CStgItemPath> chain, std::vector<std::string> itemNames,
                         std::shared_ptr<stglib::cache::CStgsCache> cache,
                         CTbTimePointStat::throttling_ptr_t throttling, bool forceExport);

  std::shared_ptr<CTbTimePointStat> GetTimePointStat();
  bool IsChainEmpty() const { return m_chain.empty(); }

 private:
  std::vector<stglib::CStgItemPath> m_chain;
  std::vector<std::string> m_itemNames;
  CTbTimePointStat::throttling_ptr_t m_throttling;
  std::shared_ptr<CTbTimePointStat> m_stat;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  bool m_forceExport;
};

// The recorder of a forward-chain run: each item goes into a new increment storage, as an
// increment against the previous backups where the access mode allows reading them, else as an
// increment without their state, or as a full FIB where they cannot help. The target storage
// opens for write at construction; nothing is completed or closed by the recorder itself.
// One caller at a time.
class CTradBRecorder final : public IBRecorder {
 public:
  using throttling_ptr_t = CTbTimePointStat::throttling_ptr_t;

  // `chain`: the previous backups' folders, newest first (may be empty). Fails when the target
  // cannot be opened or, in mode "enabled", its block size differs from the previous backups'.
  CTradBRecorder(const std::vector<stglib::CStgItemPath>& chain, const stglib::CStgItemPath& target,
                 const std::vector<std::string>& itemNames, const SPrevBackupsAccessMode& accessMode,
                 std::shared_ptr<stglib::cache::CStgsCache> cache, const throttling_ptr_t& throttling);
  ~CTradBRecorder();
  CTradBRecorder(const CTradBRecorder&) = delete;
  CTradBRecorder& operator=(const CTradBRecorder&) = delete;

  std::uint64_t GetStdBlockSize() override;
  // From the previous backups, whatever the access mode.
  bool TryGetFibSize(const std::string& name, std::uint64_t& size) override;
  std::shared_ptr<IFibRecordHandle> StartFibRecording(const SFibRecordingItem& item, bool ctkAvailable) override;
  // External FIBs are refused.
  void ImportExtFibMeta(const SFibRecordingItem& item, const std::shared_ptr<cnt::CPropsDictionary>& props,
                        std::uint64_t fibSize, const std::shared_ptr<digest::digests_array_t>& digests) override;
  std::shared_ptr<IFibMetaImportHandle> BeginExtFibMetaImport(const std::string& name) override;
  SPrevBackupsAccessMode GetPrevBackupsAccessMode() override { return m_accessMode; }
  // The source lies in the target storage itself; an existing target item is always refused.
  std::shared_ptr<IFibCloneHandle> CloneFib(const SFibRecordingItem& item, const stglib::CStgItemPath& srcFolder,
                                            const std::string& srcName) override;

 private:
  using folder_ptr_t = std::shared_ptr<stglib::tstg::IFolder>;

  void CheckStdBlockSize();
  std::shared_ptr<IFibRecordHandle> StartFibFullBackup(const folder_ptr_t& folder, const SFibRecordingItem& item);
  std::shared_ptr<IFibRecordHandle> StartIncrementWithPrevBackups(const folder_ptr_t& folder,
                                                                  const SFibRecordingItem& item);
  std::shared_ptr<IFibRecordHandle> StartIncrementWithoutPrevBackups(const folder_ptr_t& folder,
                                                                     const SFibRecordingItem& item);
  std::shared_ptr<IFibRecordHandle> StartIncrement(const std::shared_ptr<CTbItemStat>& stat,
                                                   std::shared_ptr<stglib::tstg::IIncrement> increment,
                                                   const SFibRecordingItem& item,
                                                   const std::string& baseVersionDigest = {});

  // Released in reverse order: cache, target location, target storage, statistic holder.
  SPrevBackupsAccessMode m_accessMode;
  std::shared_ptr<CTbTimePointStatHolder> m_statHolder;
  std::shared_ptr<stglib::tstg::IStg> m_targetStg;
  stglib::CStgItemPath m_target;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  // The session's items, which every item it writes names: the file holds a whole point only once
  // each of them is there and completed.
  std::vector<std::string> m_runItems;
};

// The locations as one text: each in double quotes, joined by ";".
std::string ChainToString(const std::vector<stglib::CStgItemPath>& chain);

}  // namespace backup
