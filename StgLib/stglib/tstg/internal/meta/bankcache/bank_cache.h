// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_status_change_sink.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_flush_condition.h"

namespace stglib::tstg {
class CBankSerializationBuf;
class CStgMetaCachesMemorySettings;
class IBankDataAccessor;
}  // namespace stglib::tstg

namespace stglib::tstg::bankcache {

// One cache record's content.
class IBankCacheEntry {
 public:
  virtual ~IBankCacheEntry() = default;
  virtual std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() = 0;
  virtual std::shared_ptr<IBankDataAccessor> GetPages() = 0;
};

struct SBankCacheEntry : IBankCacheEntry {
  SBankCacheEntry() = default;
  SBankCacheEntry(std::shared_ptr<CBankSerializationBuf> bankBuffer, bool isDirty, std::uint64_t accessStamp);

  // Null when the record holds no bank.
  std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() override;
  // The plain pages over the buffer, made on first use; "Cached bank buffer
  // is already destroyed" once evicted.
  std::shared_ptr<IBankDataAccessor> GetPages() override;
  // Whether a page view of this bank is held outside the cache.
  bool IsPinned() const;

  std::shared_ptr<CBankSerializationBuf> buffer;
  std::shared_ptr<IBankDataAccessor> pages;
  std::uint8_t dirty = 0;
  std::uint64_t stamp = 0;
};

// The banks of one storage that are in memory. Every bank the bank factory
// makes has a record here (ids from 0, never reused); a record holds the
// bank's serialised buffer while it is loaded. Dirty banks are never evicted.
// Clean banks are evicted least recently used first, before a bank comes in,
// when this cache is over its own limits (the shared ones plus what it was
// raised by), or when all caches sharing its limits object (the process's,
// for storages) are over the shared limits and this cache is above its
// floor: its share of the limits (limit / live caches, at least
// kMinBanksFloor) plus its own raise. A cache evicts only its own banks,
// during its own calls: it never touches another storage's banks from this
// storage's thread. The floor is what keeps the storage being read from
// reloading its banks for every access while idle storages hold the budget.
//
// Bound (viewed and dirty banks aside, which are never evicted): at the end
// of each of its calls a cache holds at most one clean bank above its floor,
// or the process is at most one bank above the shared limits. So the
// process holds at most max(limit, sum of floors) plus about one bank per
// storage loading, and beyond that only what caches hold above their floor
// while idle, which each gives back at its next load or put (or
// ReleaseCleanBanks): at worst limit + the sum of the floors each cache had
// at its last call + one bank per storage.
// It tells the metastore when so many of its own banks are dirty that a
// flush is due, and raises its own limits when flushes come too often
// (then, at the growth limit, switches deduplication off).
//
// Page views keep the memory they point into alive (eviction only drops the
// cache's reference), and a bank whose pages are viewed is not evicted, so a
// caller that holds a page never sees it freed or replaced by a second copy.
//
// Not safe for concurrent use: the banks pool and the metastore of one
// storage serialise every call. Page views may be released on any thread.
class CBankCache : public IBankStatusChangeSink, public IMetaFlushCondition {
 public:
  // Milliseconds, low 32 bits of a monotonic clock.
  using clock_t = std::function<std::uint32_t()>;

  // Accesses between two samples of the cache statistics.
  static constexpr std::uint64_t kStatsSampleMask = 0x7FFF;
  // A flush signal sooner than this after the previous one raises the limits.
  static constexpr std::uint32_t kFrequentFlushMs = 59999;
  // Banks added to each limit per raise.
  static constexpr std::uint64_t kLimitsStep = 4;

  explicit CBankCache(std::shared_ptr<CStgMetaCachesMemorySettings> limits);
  CBankCache(std::shared_ptr<CStgMetaCachesMemorySettings> limits, clock_t clock);
  // Gives the banks it holds back to the shared count.
  ~CBankCache() override;
  CBankCache(const CBankCache&) = delete;
  CBankCache& operator=(const CBankCache&) = delete;

  void OnBankChanged(std::uint64_t recordId, std::int32_t pageIndex) override;
  void OnBankCleared(std::uint64_t recordId) override;
  bool IsFlushNeeded() override;

  std::uint64_t AllocRecord();
  // "Requested cache record id [%1] is out of cache bounds. Current cache size: [%2] records."
  void CheckRecordId(std::uint64_t recordId) const;
  // The record's entry when it holds a bank, else null (a miss).
  std::shared_ptr<SBankCacheEntry> Lookup(std::uint64_t recordId);
  std::shared_ptr<SBankCacheEntry> PutBank(std::uint64_t recordId, std::shared_ptr<CBankSerializationBuf> buffer,
                                           bool dirty);
  // Caches a bank just read only while there is room for another clean bank.
  void OfferLoadedBank(std::uint64_t recordId, std::shared_ptr<CBankSerializationBuf> buffer);
  bool IsRecordLoaded(std::uint64_t recordId) const;
  std::uint64_t GetFreeCleanSlots() const;
  void EvictIfNeeded();
  // Drops every clean bank nobody views, whatever the limits: for a storage a reader has done
  // with for now. What it needs again reloads from the file. Returns the banks dropped.
  std::uint64_t ReleaseCleanBanks();

  std::uint64_t GetRecordCount() const { return m_recordCount; }
  std::uint64_t GetAccessCounter() const { return m_accessCounter; }
  std::uint64_t GetMissCounter() const { return m_missCounter; }
  std::uint64_t GetCleanLimit() const { return m_cleanLimit; }
  std::uint64_t GetDirtyLimit() const { return m_dirtyLimit; }
  std::uint64_t GetOverallLimit() const { return m_overallLimit; }
  std::uint64_t GetCleanCount() const { return m_cleanCount; }
  std::uint64_t GetDirtyCount() const { return m_dirtyCount; }

 private:
  // Clean banks to give back before the next comes in: those above this
  // cache's own limits, or those above its floor while the process is over
  // the shared limits. 0 when none.
  std::uint64_t ExcessToEvict() const;
  // Clean banks above cleanLimit when both limits are exceeded, else 0.
  static std::uint64_t Excess(std::uint64_t clean, std::uint64_t dirty, std::uint64_t cleanLimit,
                              std::uint64_t overallLimit);
  // Counts here and in the shared limits object.
  void AddClean(std::int64_t count);
  void AddDirty(std::int64_t count);
  void EvictCleanBanks();
  void LogLimits() const;
  void LogStats() const;

  std::uint64_t m_recordCount = 0;
  std::uint64_t m_accessCounter = 0;
  std::uint64_t m_missCounter = 0;
  std::uint64_t m_cleanLimit = 0;
  std::uint64_t m_dirtyLimit = 0;
  std::uint64_t m_overallLimit = 0;
  std::uint64_t m_extraGranted = 0;
  std::uint64_t m_extraMaximum = 0;
  std::shared_ptr<CStgMetaCachesMemorySettings> m_limits;
  std::uint64_t m_cleanCount = 0;
  std::uint64_t m_dirtyCount = 0;
  std::vector<std::shared_ptr<SBankCacheEntry>> m_records;
  clock_t m_clock;
  std::uint32_t m_lastFlushSignal = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_evictionCandidates;
};

}  // namespace stglib::tstg::bankcache
