// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"

namespace stglib::shared {
class IStgFile;
}
namespace stglib::tstg {
class CStgMetaCachesMemorySettings;
class IStgReader;
}  // namespace stglib::tstg

namespace stglib::tstg::bankcache {

class CBankCache;

// Makes every bank of one opened storage of the current format and wires it
// to the storage's bank cache (one record per bank, for good), the storage
// reader and a change set that reports to the cache. Read-only views get
// neither a record nor a reporting change set. No lock of its own: the banks
// pool and the metastore serialise its use.
class CBankFactory : public IBankFactory {
 public:
  // formatVersion: the storage format version of the storage. storedBanksInPart: the storage is
  // only read, and its stored banks are read in part (CBankCacheDataAccessor::ReadInPart).
  CBankFactory(shared::stg_version_t formatVersion, std::weak_ptr<shared::IStgFile> file,
               std::shared_ptr<CStgMetaCachesMemorySettings> limits, bool storedBanksInPart = false);

  std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t slot,
                                                  const std::shared_ptr<CBankSerializationBuf>& buffer,
                                                  const SBankLocation& location) override;
  std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t slot, const SSlotBankEntry& entry,
                                                  shared::stg_version_t formatVersion) override;
  std::shared_ptr<CBank> CreateBank() override;
  std::shared_ptr<CBank> CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>& snapshot) override;
  std::shared_ptr<IMetaFlushCondition> GetFlushCondition() override;

  const std::shared_ptr<CBankCache>& GetCache() const { return m_cache; }

 private:
  std::shared_ptr<IStgReader> m_reader;
  shared::stg_version_t m_formatVersion;
  std::shared_ptr<CBankCache> m_cache;
  bool m_storedBanksInPart;
};

}  // namespace stglib::tstg::bankcache
