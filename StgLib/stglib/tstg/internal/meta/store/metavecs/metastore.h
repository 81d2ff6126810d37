// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_snapshot.h"

namespace stglib::shared {
class IStgFile;
}
namespace crypto {
class CKeySetId;
}

namespace stglib::tstg {

class CAllocPos;
class CDumpIndent;
class CRuntimeStore;
class CSnapshotSlot;
class CStgFormat;
class IBankFactory;
class IMetaFlushCondition;

// Connects a storage's live metadata (the runtime store) with its two
// snapshot slots: at open it loads the newest sound slot and verifies the
// other against it; at every commit it writes the frozen store into both
// slots, one after the other, so that whatever write fails the storage
// opens at the old or the new state. Held by the metadata partition; one
// thread at a time.
class CMetaStore {
 public:
  using slots_t = std::vector<std::shared_ptr<CSnapshotSlot>>;

  CMetaStore(std::shared_ptr<CRuntimeStore> store, std::shared_ptr<IMetaFlushCondition> flushCondition, slots_t slots,
             std::string path, std::shared_ptr<shared::IStgFile> file);

  // The slots at the position (directly behind the format page); the
  // position ends behind the second slot. With delayed loading and two
  // sound slots of one version no bank is read, and a bank read later is read only up to its
  // last page in use when that passes its CRC (delayed loading is for read-only opens alone).
  static std::shared_ptr<CMetaStore> Load(const std::shared_ptr<CStgFormat>& format,
                                          const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                          bool delayedLoading);
  // Two empty slots and an empty store; nothing committed yet.
  static std::shared_ptr<CMetaStore> Format(const std::shared_ptr<CStgFormat>& format,
                                            const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos);
  // Two empty slots and a store holding a copy of the source's metadata.
  static std::shared_ptr<CMetaStore> FormatClone(const std::shared_ptr<CStgFormat>& format,
                                                 const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                                 const meta_snapshot_ptr_t& source);

  // keySet: the key set that encrypts the banks, or empty.
  void Commit(bool log, const std::string& reason, const std::shared_ptr<crypto::CKeySetId>& keySet);

  std::shared_ptr<CRuntimeStore> GetRuntimeStore() const { return m_store; }
  std::shared_ptr<IMetaFlushCondition> GetBankCache() const { return m_flushCondition; }
  bool IsFlushNeeded() const;
  const slots_t& GetSlots() const { return m_slots; }

  void Dump(const CDumpIndent& indent, std::ostream& out) const;
  std::uint64_t CollectMetaAreas(std::list<std::pair<std::uint64_t, std::uint64_t>>& areas) const;
  // "Metadata slot is corrupted." per corrupted slot.
  void CheckSlots(std::vector<std::string>& problems) const;

  // readOnly: the storage is only read (CSnapshotSlot::Open's readOnlyFileSize).
  static slots_t EnumerateSlots(const std::shared_ptr<CStgFormat>& format,
                                const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos, bool readOnly = false);
  static std::shared_ptr<CRuntimeStore> ChooseSnapshot(const slots_t& slots,
                                                       const std::shared_ptr<IBankFactory>& factory,
                                                       shared::IStgFile& file, bool delayedLoading);
  static std::shared_ptr<IBankFactory> CreateBankFactory(const std::shared_ptr<shared::IStgFile>& file,
                                                         const CStgFormat& format, bool banksInPart = false);

 private:
  std::shared_ptr<CRuntimeStore> m_store;
  std::shared_ptr<IMetaFlushCondition> m_flushCondition;
  slots_t m_slots;
  std::string m_path;
  std::shared_ptr<shared::IStgFile> m_file;
};

}  // namespace stglib::tstg
