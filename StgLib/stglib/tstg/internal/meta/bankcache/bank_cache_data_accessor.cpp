// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache_data_accessor.h"

#include <list>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "logging/channels.h"

namespace stglib::tstg::bankcache {

namespace {

void LogRecordEvent(std::int32_t id, std::uint64_t recordId) {
  if (perf::IsPerfEventEnabled(id)) perf::LogPerfEvent(id, perf::CPerfEventArg(recordId));
}

}  // namespace

CBankCacheDataAccessor::CBankCacheDataAccessor(std::shared_ptr<IStgReader> reader,
                                               const std::shared_ptr<CBankSerializationBuf>& buffer,
                                               std::uint64_t offset, bool stored, std::uint32_t crc,
                                               shared::stg_version_t formatVersion, std::shared_ptr<CBankCache> cache,
                                               std::uint64_t recordId)
    : m_reader(std::move(reader)),
      m_cache(std::move(cache)),
      m_recordId(recordId),
      m_bankSize(GetSerializedSize(formatVersion)),
      m_formatVersion(formatVersion) {
  if (buffer) {
    const auto& raw = buffer->GetRawBuf();
    // A buffer too short for a header page is refused before it is copied.
    CBankSerializationBuf::CheckSerializedSize(raw->GetSize(), buffer->GetVersion());
    auto header = std::make_shared<CBankHdrPage>(buffer->GetVersion(), raw->GetData());
    m_bankSize = raw->GetSize();
    CheckPageCount(*header->GetPage());
    m_hdrPage = std::move(header);
  }
  if (stored) {
    m_diskOffsets.push_back(offset);
    m_declaredCrc = crc;
    m_stored = 1;
  }
}

const SBankHeader* CBankCacheDataAccessor::GetHdrPage() {
  EnsureHeaderPage();
  return m_hdrPage->GetPage();
}

void CBankCacheDataAccessor::GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) {
  EnsureHeaderPage();
  offset = 0;
  size = kMetaPageSize;
}

page_ro_ptr_t CBankCacheDataAccessor::GetPage(std::int32_t pageIndex) {
  const auto pages = GetCachedEntry()->GetPages();
  return page_ro_ptr_t(pages, pages->GetPage(pageIndex).get());
}

void CBankCacheDataAccessor::GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) {
  GetCachedEntry()->GetPages()->GetPageLocation(pageIndex, offset, size);
}

std::shared_ptr<CBankSerializationBuf> CBankCacheDataAccessor::GetSerializationBuf() {
  const auto entry = GetCachedEntry();
  EnsureHeaderPage();
  const auto buffer = entry->GetSerializationBuf();
  buffer->SetHdrPage(*m_hdrPage->GetPage());
  return buffer;
}

SBankHeader* CBankCacheDataAccessor::GetHdrPageRW() {
  EnsureHeaderPage();
  return m_hdrPage->GetPageRW();
}

page_rw_ptr_t CBankCacheDataAccessor::GetPageRW(std::int32_t pageIndex) {
  const auto pages = GetCachedEntry()->GetPages();
  return page_rw_ptr_t(pages, pages->GetPageRW(pageIndex).get());
}

void CBankCacheDataAccessor::UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>& locations,
                                                 std::uint32_t crc) {
  std::list<std::uint64_t> offsets;
  locations->GetOffsets(offsets);
  m_declaredCrc = crc;
  m_diskOffsets.assign(offsets.begin(), offsets.end());
  m_stored = 1;
}

std::shared_ptr<SBankCacheEntry> CBankCacheDataAccessor::GetCachedEntry() {
  std::shared_ptr<SBankCacheEntry> entry = m_cache->Lookup(m_recordId);
  if (!entry) entry = m_cache->PutBank(m_recordId, Reload(), false);
  return entry;
}

void CBankCacheDataAccessor::EnsureHeaderPage() {
  if (m_hdrPage) return;
  m_cache->PutBank(m_recordId, Reload(), false);
}

std::shared_ptr<CBankSerializationBuf> CBankCacheDataAccessor::Reload() {
  if (m_stored == 0) throw exc::runtime_exc_t("Unable to load bank into cache. Bank was not stored in storage.");
  if (m_diskOffsets.empty())
    throw exc::runtime_exc_t(
        "Unable to load bank into cache. Bank was stored in storage but no links were provided for reload.");
  LogRecordEvent(perf::kEvtBankReloadEnter, m_recordId);
  auto block = std::make_shared<CBankRawBuf>(m_bankSize);
  bool accepted = false;
  for (const std::uint64_t offset : m_diskOffsets) {
    try {
      m_reader->Read(offset, block->GetData(), m_bankSize);
    } catch (const CMetaCorruptedExc& e) {
      // A copy the file no longer holds; a failing read still ends the reload.
      logging::channels::stg().warning_exc("Bank copy cannot be read. Bank offset: [%1].", offset, e);
      continue;
    }
    std::shared_ptr<CBankHdrPage> candidate;
    if (!m_hdrPage) {
      candidate = std::make_shared<CBankHdrPage>(m_formatVersion, block->GetData());
      if (!IsPageCountValid(*candidate->GetPage())) {
        logging::channels::stg().warning("Bank header is corrupted. Bank offset: [%1].", offset);
        continue;
      }
    }
    LogRecordEvent(perf::kEvtBankCrcEnter, m_recordId);
    const std::uint32_t crc = CalcBankCrc(m_formatVersion, block->GetData(), m_bankSize);
    LogRecordEvent(perf::kEvtBankCrcExit, m_recordId);
    if (crc == m_declaredCrc) {
      if (candidate) m_hdrPage = std::move(candidate);
      accepted = true;
      break;
    }
    logging::channels::stg().warning("Declared and actual bank's CRCs are different. Bank offset: [%1].", offset);
  }
  LogRecordEvent(perf::kEvtBankReloadExit, m_recordId);
  if (!accepted)
    throw CMetaCorruptedExc(
        "Failed to reload metadata bank. Declared and actual CRC are different for all bank snapshots.");
  return CBankSerializationBuf::Make(m_formatVersion, block);
}

}  // namespace stglib::tstg::bankcache
