// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/controlled_bank_changes.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/readonly_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace stglib::tstg::bankcache {

// Builds banks by joining a cache record id, a data accessor and a change set. Accessor and change
// set get the same id and the same m_cache, so loaded pages and reported changes meet in one cache
// record. Loaded, stored and new banks differ in whether a buffer is at hand and whether a disk
// copy exists to reload from. A read-only bank is made from a snapshot and takes no id.
CBankFactory::CBankFactory(shared::stg_version_t formatVersion, std::weak_ptr<shared::IStgFile> file,
                           std::shared_ptr<CStgMetaCachesMemorySettings> limits, bool storedBanksInPart)
    : m_formatVersion(formatVersion), m_storedBanksInPart(storedBanksInPart) {
  m_cache = std::make_shared<CBankCache>(std::move(limits));
  m_reader = std::make_shared<CStgReader>(std::move(file));
  logging::channels::stg().info("Prepared dynamic load bank factory, using bank cache.");
}

std::shared_ptr<CBankSnapshot> CBankFactory::CreateLoadedBank(std::uint64_t slot,
                                                              const std::shared_ptr<CBankSerializationBuf>& buffer,
                                                              const SBankLocation& location) {
  const std::uint64_t id = m_cache->AllocRecord();
  // The accessor below takes its own header page from this buffer, so a header request needs no
  // reload whatever becomes of the record.
  m_cache->OfferLoadedBank(id, buffer);
  auto data = std::make_shared<CBankCacheDataAccessor>(m_reader, buffer, location.offset, true, location.crc,
                                                       buffer->GetVersion(), m_cache, id);
  auto changes = std::make_shared<CControlledBankChanges>(id, m_cache);
  return std::make_shared<CBankSnapshot>(slot, std::move(data), std::move(changes), location);
}

std::shared_ptr<CBankSnapshot> CBankFactory::CreateStoredBank(std::uint64_t slot, const SSlotBankEntry& entry,
                                                              shared::stg_version_t formatVersion) {
  const std::uint64_t id = m_cache->AllocRecord();
  // With a null buffer the accessor's constructor reads nothing; the first header or page request
  // reloads the bank from entry.offset and checks it against entry.crc.
  auto data = std::make_shared<CBankCacheDataAccessor>(m_reader, nullptr, std::uint64_t{entry.offset}, true,
                                                       std::uint32_t{entry.crc}, formatVersion, m_cache, id);
  // Must come before the accessor is handed on, because the first reload already looks at this
  // flag.
  if (m_storedBanksInPart) data->ReadInPart();
  auto changes = std::make_shared<CControlledBankChanges>(id, m_cache);
  return std::make_shared<CBankSnapshot>(slot, std::move(data), std::move(changes), entry);
}

std::shared_ptr<CBank> CBankFactory::CreateBank() {
  const std::uint64_t id = m_cache->AllocRecord();
  std::shared_ptr<CBankCacheDataAccessor> data;
  try {
    const auto buffer = CBankSerializationBuf::CreateEmpty(m_formatVersion);
    m_cache->PutBank(id, buffer, true);
    // As stored is false, the zero offset and CRC are ignored. Until UpdateDiskLocations is
    // called, a page request that misses the cache throws in Reload.
    data = std::make_shared<CBankCacheDataAccessor>(m_reader, buffer, 0, false, 0, m_formatVersion, m_cache, id);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create dynamic bank mapper for new bank, cache table id: [%1].", id, e);
  }
  auto changes = std::make_shared<CControlledBankChanges>(id, m_cache);
  return std::make_shared<CBank>(std::move(data), std::move(changes), std::make_shared<CBankDiskLocations>());
}

std::shared_ptr<CBank> CBankFactory::CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>& snapshot) {
  CReadonlyDataAccessorFactory accessors(m_formatVersion);
  // The plain CBankChanges has no sink, so page changes marked on this bank are not reported to
  // the cache.
  return CBank::CreateViaAccessorFactory(*snapshot, accessors, std::make_shared<CBankChanges>(),
                                         std::make_shared<CBankDiskLocations>());
}

// The cache itself is the condition; the returned pointer shares its ownership.
std::shared_ptr<IMetaFlushCondition> CBankFactory::GetFlushCondition() { return m_cache; }

}  // namespace stglib::tstg::bankcache
