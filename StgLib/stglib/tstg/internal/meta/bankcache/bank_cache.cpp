// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"

#include <algorithm>
#include <limits>

#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "core/exc/exceptions.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/util/process.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg::bankcache {

// --- Entry ------------------------------------------------------------------

SBankCacheEntry::SBankCacheEntry(std::shared_ptr<CBankSerializationBuf> bankBuffer, bool isDirty,
                                 std::uint64_t accessStamp)
    : buffer(std::move(bankBuffer)), dirty(isDirty ? 1 : 0), stamp(accessStamp) {}

std::shared_ptr<CBankSerializationBuf> SBankCacheEntry::GetSerializationBuf() { return buffer; }

// The view is made once and kept, so later calls share it. The entry's own reference counts one,
// which is what IsPinned relies on to tell outside holders apart.
std::shared_ptr<IBankDataAccessor> SBankCacheEntry::GetPages() {
  if (!pages) {
    if (!buffer) throw exc::runtime_exc_t("Cached bank buffer is already destroyed");
    pages = buffer->ToPlainPages();
  }
  return pages;
}

bool SBankCacheEntry::IsPinned() const { return pages && pages.use_count() > 1; }

// --- Cache ------------------------------------------------------------------

CBankCache::CBankCache(std::shared_ptr<CStgMetaCachesMemorySettings> limits)
    : CBankCache(std::move(limits), &util::get_tick_ms) {}

// Members are initialised in the order the class declares them: the four limits are read before
// m_limits takes over the pointer. Declaring m_limits ahead of them would leave them reading a
// moved-from, null pointer.
CBankCache::CBankCache(std::shared_ptr<CStgMetaCachesMemorySettings> limits, clock_t clock)
    : m_cleanLimit(limits->GetCleanBanksLimit()),
      m_dirtyLimit(limits->GetDirtyBanksLimit()),
      m_overallLimit(limits->GetOverallBanksLimit()),
      m_extraMaximum(limits->GetBanksGrowthLimit()),
      m_limits(std::move(limits)),
      m_clock(std::move(clock)) {
  logging::channels::stg().info("Initialized bank cache.");
  // Construction counts as the first signal, so a flush needed within the first minute already
  // raises the limits.
  m_lastFlushSignal = m_clock();
  LogLimits();
  m_limits->SetDedupeDisabled(false);
  // Last: a constructor that throws has no destructor to count the cache out again.
  m_limits->CountLiveCache(1);
}

CBankCache::~CBankCache() {
  m_limits->CountHeldBanks(-static_cast<std::int64_t>(m_cleanCount), -static_cast<std::int64_t>(m_dirtyCount));
  m_limits->CountLiveCache(-1);
}

// Each change of m_cleanCount goes through here, so the shared total moves by the same amount and
// the destructor can take back exactly what was added. The signed detour lets a negative count
// lower the unsigned total: 5 and -2 give 3.
void CBankCache::AddClean(std::int64_t count) {
  m_cleanCount = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_cleanCount) + count);
  m_limits->CountHeldBanks(count, 0);
}

void CBankCache::AddDirty(std::int64_t count) {
  m_dirtyCount = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_dirtyCount) + count);
  m_limits->CountHeldBanks(0, count);
}

// Only the first change since the bank was last clean moves it between the counts. The record must
// hold a bank: an empty one also has dirty 0, and the move would take off a clean bank that was
// never counted.
void CBankCache::OnBankChanged(std::uint64_t recordId, std::int32_t) {
  CheckRecordId(recordId);
  SBankCacheEntry& entry = *m_records[recordId];
  if (entry.dirty == 0) {
    AddClean(-1);
    AddDirty(1);
    entry.dirty = 1;
  }
}

void CBankCache::OnBankCleared(std::uint64_t recordId) {
  CheckRecordId(recordId);
  SBankCacheEntry& entry = *m_records[recordId];
  if (entry.dirty == 1) {
    AddDirty(-1);
    AddClean(1);
    entry.dirty = 0;
  }
  // A bank turned clean can push the clean count over the limit, and it may itself be evicted here
  // if nobody views it.
  if (ExcessToEvict() != 0) EvictCleanBanks();
}

// Not a plain query: a call that returns true also records the time, so asking again a few
// milliseconds later counts as a frequent flush and raises the limits.
bool CBankCache::IsFlushNeeded() {
  if (m_dirtyCount <= m_dirtyLimit) return false;
  const auto& channel = logging::channels::stg();
  channel.info("Banks cache flush is needed and should be performed soon.");
  // For example, a last signal at 0xFFFFFF00 and a reading of 0x100 are 0x200, or 512 ms, apart.
  // Two signals in the same tick are not taken as frequent.
  const std::uint32_t now = m_clock();
  // The clock wraps: an earlier reading than the last signal is a wrap, and
  // the unsigned difference is still the time between them.
  if (now != m_lastFlushSignal && static_cast<std::uint32_t>(now - m_lastFlushSignal) <= kFrequentFlushMs) {
    channel.warning("Bank cache is flushing too frequently. Memory limit will be increased.");
    // With a growth limit of 8, two frequent flushes raise each limit by 4, and the third finds 8
    // granted and switches deduplication off instead.
    if (m_extraGranted < m_extraMaximum) {
      m_cleanLimit += kLimitsStep;
      m_dirtyLimit += kLimitsStep;
      m_overallLimit += kLimitsStep;
      m_extraGranted += kLimitsStep;
    } else {
      channel.warning("Bank cache is stalling.");
      m_limits->SetDedupeDisabled(true);
    }
    LogLimits();
  }
  m_lastFlushSignal = now;
  return true;
}

// The record starts as an empty entry, not a null pointer, so other methods can dereference it
// unchecked. The vector and the counter grow together, which makes the returned id the record's
// index.
std::uint64_t CBankCache::AllocRecord() {
  m_records.push_back(std::make_shared<SBankCacheEntry>());
  return m_recordCount++;
}

void CBankCache::CheckRecordId(std::uint64_t recordId) const {
  if (recordId >= m_records.size())
    throw exc::runtime_exc_t("Requested cache record id [%1] is out of cache bounds. Current cache size: [%2] records.",
                             recordId, static_cast<std::uint64_t>(m_records.size()));
}

// A miss stamps the record too. PutBank does not advance the counter, so a bank put right after
// its miss carries the stamp of that access.
std::shared_ptr<SBankCacheEntry> CBankCache::Lookup(std::uint64_t recordId) {
  CheckRecordId(recordId);
  ++m_accessCounter;
  if (m_accessCounter == std::numeric_limits<std::uint64_t>::max()) {
    logging::channels::stg().warning("Bank cache access counter overflow. Counters reset will be performed.");
    // Banks loaded before the reset all tie at 0, so their order of use is lost, but they still
    // rank older than anything accessed from now on.
    for (const auto& record : m_records) record->stamp = 0;
    m_accessCounter = 1;
  }
  const auto& entry = m_records[recordId];
  entry->stamp = m_accessCounter;
  // True when the low 15 bits are zero, that is on every 32768th access.
  if ((m_accessCounter & kStatsSampleMask) == 0 && perf::IsPerfLogEnabled()) LogStats();
  if (entry->buffer) return entry;
  ++m_missCounter;
  return nullptr;
}

std::shared_ptr<SBankCacheEntry> CBankCache::PutBank(std::uint64_t recordId,
                                                     std::shared_ptr<CBankSerializationBuf> buffer, bool dirty) {
  CheckRecordId(recordId);
  // Eviction runs before the new bank is counted, so the cache may end one over: with a clean
  // limit of 10 and the overall limit exceeded, 10 clean banks become 11, and the next put evicts
  // one first.
  if (ExcessToEvict() != 0) {
    EvictCleanBanks();
    CheckRecordId(recordId);
  }
  auto& record = m_records[recordId];
  // Tested after the eviction, which may have emptied this very record and taken its bank off the
  // count.
  if (!record->buffer) {
    if (dirty)
      AddDirty(1);
    else
      AddClean(1);
  }
  // A new entry replaces the old one, so whoever still holds the old entry keeps its buffer and
  // pages unchanged.
  record = std::make_shared<SBankCacheEntry>(std::move(buffer), dirty, m_accessCounter);
  return record;
}

// Unlike PutBank, this never evicts to make room: without a free slot the cache simply does not
// keep the buffer.
void CBankCache::OfferLoadedBank(std::uint64_t recordId, std::shared_ptr<CBankSerializationBuf> buffer) {
  if (GetFreeCleanSlots() == 0) return;
  CheckRecordId(recordId);
  auto& record = m_records[recordId];
  if (!record->buffer) AddClean(1);
  record = std::make_shared<SBankCacheEntry>(std::move(buffer), false, m_accessCounter);
}

bool CBankCache::IsRecordLoaded(std::uint64_t recordId) const {
  CheckRecordId(recordId);
  return m_records[recordId]->buffer != nullptr;
}

// Example: shared limit 16, all of it held by the process, a floor of 4, this cache raised by 4
// and holding 6. Its own room is 20 - 6 = 14, the process's 0, the floor's 8 - 6 = 2, so the
// result is min(14, max(0, 2)) = 2.
std::uint64_t CBankCache::GetFreeCleanSlots() const {
  const auto room = [](std::uint64_t held, std::uint64_t limit) { return held < limit ? limit - held : 0; };
  // The raise is this cache's own: the process's room is measured against the shared limit only.
  const std::uint64_t own = room(m_cleanCount, m_cleanLimit);
  const std::uint64_t process = room(m_limits->GetHeldCleanBanks(), m_limits->GetCleanBanksLimit());
  const std::uint64_t floor = room(m_cleanCount, m_limits->GetCleanBanksFloor() + m_extraGranted);
  return std::min(own, std::max(process, floor));
}

void CBankCache::EvictIfNeeded() {
  if (ExcessToEvict() != 0) EvictCleanBanks();
}

std::uint64_t CBankCache::ReleaseCleanBanks() {
  std::uint64_t released = 0;
  for (const auto& record : m_records) {
    SBankCacheEntry& entry = *record;
    if (!entry.buffer || entry.dirty != 0 || entry.IsPinned()) continue;
    entry.buffer.reset();
    entry.pages.reset();
    ++released;
  }
  // Pinned and dirty banks were skipped, so only the banks really dropped leave the count.
  AddClean(-static_cast<std::int64_t>(released));
  return released;
}

// With limits 10 clean and 20 overall, 12 clean and 3 dirty give 0, as 15 fits overall. With 9
// dirty the total is 21 and the result is 2: all clean banks above the clean limit, not just the
// one above the overall limit.
std::uint64_t CBankCache::Excess(std::uint64_t clean, std::uint64_t dirty, std::uint64_t cleanLimit,
                                 std::uint64_t overallLimit) {
  return clean > cleanLimit && clean + dirty > overallLimit ? clean - cleanLimit : 0;
}

std::uint64_t CBankCache::ExcessToEvict() const {
  const std::uint64_t own = Excess(m_cleanCount, m_dirtyCount, m_cleanLimit, m_overallLimit);
  // The raise is this cache's own: the process's totals are measured against the shared limits only,
  // and the raise goes onto the floor, so that a lone storage keeps all it was raised by.
  const std::uint64_t process = Excess(m_limits->GetHeldCleanBanks(), m_limits->GetHeldDirtyBanks(),
                                       m_limits->GetCleanBanksLimit(), m_limits->GetOverallBanksLimit());
  if (process == 0) return own;
  const std::uint64_t aboveFloor = Excess(m_cleanCount, m_dirtyCount, m_limits->GetCleanBanksFloor() + m_extraGranted,
                                          m_limits->GetOverallBanksFloor() + m_extraGranted);
  // A process 5 over and a cache 3 above its floor give 3: no more than the process needs, and
  // never below the floor. The cache's own excess applies regardless, hence the max.
  return std::max(own, std::min(process, aboveFloor));
}

// Only the contents of records are dropped; the records stay in place, so ids remain valid and the
// next Lookup reports a miss.
void CBankCache::EvictCleanBanks() {
  // Of the banks other storages hold, this cache can give back only its own.
  const std::uint64_t excess = ExcessToEvict();
  // Called on every bank put while the process is over: no scan when nothing can go.
  if (excess == 0 || m_cleanCount == 0) return;
  m_evictionCandidates.clear();
  for (std::uint64_t id = 0; id < m_records.size(); ++id) {
    const SBankCacheEntry& entry = *m_records[id];
    // A viewed bank stays: its holder must keep reading the one copy that
    // later writes go to.
    if (entry.buffer && entry.dirty == 0 && !entry.IsPinned()) m_evictionCandidates.emplace_back(id, entry.stamp);
  }
  // Viewed banks are not candidates, so fewer may go than asked: an excess of 5 with 3 candidates
  // evicts 3, and the rest waits for a later call.
  const std::uint64_t count = std::min<std::uint64_t>(excess, m_evictionCandidates.size());
  // Only the first count candidates need ordering; the smallest stamps are the least recently
  // used.
  std::partial_sort(m_evictionCandidates.begin(), m_evictionCandidates.begin() + static_cast<std::ptrdiff_t>(count),
                    m_evictionCandidates.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::uint64_t i = 0; i < count; ++i) {
    SBankCacheEntry& entry = *m_records[m_evictionCandidates[i].first];
    entry.buffer.reset();
    // The pages must go with the buffer: GetPages returns an existing view without looking at the
    // buffer, so a view left here would still be served for an evicted bank.
    entry.pages.reset();
  }
  AddClean(-static_cast<std::int64_t>(count));
}

void CBankCache::LogLimits() const {
  const auto& channel = logging::channels::stg();
  logging::trace_t scope(channel, "Bank cache limits: ");
  channel.info(util::str_format("Dirty: [%1]", m_dirtyLimit));
  channel.info(util::str_format("Clean: [%1]", m_cleanLimit));
  channel.info(util::str_format("Overall: [%1]", m_overallLimit));
  scope.finish_quietly();
}

// Accesses and misses are running totals, while the clean and dirty counts are the current state.
// An access counter reset does not reset the misses.
void CBankCache::LogStats() const {
  using perf::CPerfEventArg;
  perf::LogPerfEvent(perf::kEvtBankCacheLimits, CPerfEventArg(m_dirtyLimit), CPerfEventArg(m_cleanLimit),
                     CPerfEventArg(m_overallLimit));
  perf::LogPerfEvent(perf::kEvtBankCacheStats, CPerfEventArg(m_accessCounter), CPerfEventArg(m_missCounter),
                     CPerfEventArg(m_cleanCount), CPerfEventArg(m_dirtyCount));
}

}  // namespace stglib::tstg::bankcache
