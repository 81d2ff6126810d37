// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache_data_accessor.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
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

// A bank read in part: first the header page and the pages a small storage fills, in one read; the
// rest up to the last page in use only when more are in use. Past half the bank it is read whole:
// what is left to spare is small.
constexpr std::uint64_t kFirstPartRead = 16 * kMetaPageSize;
constexpr std::uint64_t kLongestPartRead = (1 + kBankPageCount / 2) * kMetaPageSize;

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
  if (m_inPart) {
    if (auto bank = ReloadInPart(m_diskOffsets.front())) {
      LogRecordEvent(perf::kEvtBankReloadExit, m_recordId);
      return bank;
    }
  }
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

// A new bank is all zeros, and pages are taken lowest first: the free pages after a bank's last page
// in use hold zeros until pages before them are freed again. The bank's CRC can be extended over
// zeros without reading them: what was read is accepted only when the CRC so extended is the
// declared one, so every byte a reader sees is checked as before. An encrypted bank's image covers
// every page: ReloadEncryptedInPart checks it whole. Null for a bank whose pages in use reach too
// far, or one that fails the check for any reason: the caller then reads it whole and reports any
// damage as it always did. Bytes of free pages past the last used one are not looked at.
std::shared_ptr<CBankSerializationBuf> CBankCacheDataAccessor::ReloadInPart(std::uint64_t offset) {
  try {
    if (m_bankSize < kMetaPageSize) return nullptr;
    auto block = std::make_shared<CBankRawBuf>(m_bankSize, CBankRawBuf::kZeroed);
    const std::uint64_t first = std::min(m_bankSize, kFirstPartRead);
    m_reader->Read(offset, block->GetData(), first);
    SBankHeader header;
    std::memcpy(&header, block->GetData(), sizeof(header));
    if (!IsPageCountValid(header)) return nullptr;
    if (IsHdrEncrypted(header)) return ReloadEncryptedInPart(offset, block, header);
    std::uint64_t used = 0;
    for (std::uint32_t i = 0; i < kBankPageCount; ++i)
      if (header.freeFlags[i] == 0) used = i + 1;
    const std::uint64_t length = kMetaPageSize * (1 + used);
    if (length > kLongestPartRead || length > m_bankSize) return nullptr;
    if (length > first) m_reader->Read(offset + first, block->GetData() + first, length - first);
    const std::uint64_t read = std::max(first, length);
    LogRecordEvent(perf::kEvtBankCrcEnter, m_recordId);
    const std::uint32_t crc = ExtendBankCrcWithZeros(
        m_formatVersion, CalcBankCrc(m_formatVersion, block->GetData(), read), m_bankSize - read);
    LogRecordEvent(perf::kEvtBankCrcExit, m_recordId);
    if (crc != m_declaredCrc) return nullptr;
    if (!m_hdrPage) m_hdrPage = std::make_shared<CBankHdrPage>(m_formatVersion, block->GetData());
    return CBankSerializationBuf::Make(m_formatVersion, block);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An encrypted bank of a storage that is only read: its header page and pages in use are read and
// kept where they lie, the rest of its stored form only passes through a small buffer for the CRC,
// and only the pages in use are decrypted. The bank's other pages are never touched (they read as
// zeros). Null when the header does not allow it or anything fails: the caller then reads the
// bank whole and reports any damage or missing key set as it always did.
std::shared_ptr<CBankSerializationBuf> CBankCacheDataAccessor::ReloadEncryptedInPart(
    std::uint64_t offset, const std::shared_ptr<CBankRawBuf>& block, const SBankHeader& header) {
  try {
    if (m_bankSize < kFirstPartRead) return nullptr;
    const std::uint64_t kept = CBankSerializationBuf::UsedEncryptedLength(m_formatVersion, m_bankSize, header);
    if (kept == 0 || kept > m_bankSize) return nullptr;
    if (kept > kFirstPartRead)
      m_reader->Read(offset + kFirstPartRead, block->GetData() + kFirstPartRead, kept - kFirstPartRead);
    const std::uint64_t inBlock = std::max(kept, kFirstPartRead);
    LogRecordEvent(perf::kEvtBankCrcEnter, m_recordId);
    std::uint32_t crc = UpdateBankCrc(m_formatVersion, 0, block->GetData(), inBlock);
    constexpr std::uint64_t kPassedThrough = 256 * 1024;
    std::vector<std::uint8_t> passing(static_cast<std::size_t>(std::min(kPassedThrough, m_bankSize - inBlock)));
    for (std::uint64_t at = inBlock; at < m_bankSize;) {
      const std::uint64_t piece = std::min<std::uint64_t>(passing.size(), m_bankSize - at);
      m_reader->Read(offset + at, passing.data(), piece);
      crc = UpdateBankCrc(m_formatVersion, crc, passing.data(), piece);
      at += piece;
    }
    LogRecordEvent(perf::kEvtBankCrcExit, m_recordId);
    if (crc != m_declaredCrc) return nullptr;
    // Pages of the first read past the pages in use hold cipher text of pages not in use.
    if (kept < kFirstPartRead) std::memset(block->GetData() + kept, 0, kFirstPartRead - kept);
    std::shared_ptr<CBankHdrPage> hdrPage =
        m_hdrPage ? nullptr : std::make_shared<CBankHdrPage>(m_formatVersion, block->GetData());
    if (!CBankSerializationBuf::DecryptUsedPagesInPlace(m_formatVersion, *block, true)) return nullptr;
    if (hdrPage) m_hdrPage = std::move(hdrPage);
    return CBankSerializationBuf::Make(m_formatVersion, block);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace stglib::tstg::bankcache
