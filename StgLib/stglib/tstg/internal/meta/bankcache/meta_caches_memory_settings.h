// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

class CAgentOptions;

namespace stglib::tstg {

// The memory limits of the metadata caches, one object for the process,
// shared by every storage: the bank cache limits (clean, dirty and overall
// banks, counted in banks of the 4198400-byte plain form), the limit of the
// deduplication index (blocks) and the dedupe-disabled switch.
//
// The limits are written only by the constructor. The switch is written by
// the bank caches of all storages and read by the data block stores on
// their own threads, hence atomic.
//
// It also counts the banks that all bank caches sharing it hold, clean and
// dirty, so that the clean and overall limits bound the process and not
// each storage: a chain restore holds many storages open at once. And it
// counts the live caches, whose number sets the floor each may always keep
// (its share of the limits), so that storages opened earlier and idle now
// cannot hold the whole budget while the one being read reloads its banks.
class CStgMetaCachesMemorySettings {
 public:
  // The budget of the deduplication index: 4194304 entries of 32 bytes.
#if defined(_WIN32)
  static constexpr std::uint64_t kDedupIndexBudget = 268435456;
  static constexpr std::uint64_t kMaxDedupIndexLimit = 8388608;
  // Megabytes the cache limits may grow to when flushes come too often.
  static constexpr std::uint64_t kGrowthBudgetMb = 2097152;
#else
  static constexpr std::uint64_t kDedupIndexBudget = 134217728;
  static constexpr std::uint64_t kMaxDedupIndexLimit = 4194304;
  static constexpr std::uint64_t kGrowthBudgetMb = 1310720;
#endif
  // Bytes a deduplication index entry takes in an index page.
  static constexpr std::uint64_t kDedupIndexEntrySize = 32;
  // The least a bank cache keeps whatever the others hold, however many
  // storages are open: a reader walking from one bank to the next needs two.
  static constexpr std::uint64_t kMinBanksFloor = 2;

  // The defaults, then the process's options.
  CStgMetaCachesMemorySettings();
  // The defaults, then the given options: "OverallBanksLimit",
  // "DirtyBanksLimit", "CleanBanksLimit" and "DedupeIndexLimit", each only
  // when not 0.
  explicit CStgMetaCachesMemorySettings(const CAgentOptions& options);

  std::uint64_t GetCleanBanksLimit() const { return m_cleanBanksLimit; }
  std::uint64_t GetDirtyBanksLimit() const { return m_dirtyBanksLimit; }
  std::uint64_t GetOverallBanksLimit() const { return m_overallBanksLimit; }
  std::uint64_t GetDedupIndexLimit() const { return m_dedupIndexLimit; }
  // How many banks a bank cache may add to its limits: 327680 less the
  // overall limit, never below 0.
  std::uint64_t GetBanksGrowthLimit() const;

  // Banks held by every bank cache made with these limits. Any thread.
  std::uint64_t GetHeldCleanBanks() const { return Held(m_heldClean); }
  std::uint64_t GetHeldDirtyBanks() const { return Held(m_heldDirty); }
  // A bank cache's change of the banks it holds.
  void CountHeldBanks(std::int64_t clean, std::int64_t dirty) {
    m_heldClean.fetch_add(clean, std::memory_order_relaxed);
    m_heldDirty.fetch_add(dirty, std::memory_order_relaxed);
  }

  // A bank cache made (+1) or destroyed (-1) with these limits. Any thread.
  void CountLiveCache(std::int64_t delta) { m_liveCaches.fetch_add(delta, std::memory_order_relaxed); }
  std::uint64_t GetLiveCaches() const { return Held(m_liveCaches); }
  // The banks each live cache may keep however far the process is over
  // its limits: its share of the clean and overall limits, at least
  // kMinBanksFloor.
  std::uint64_t GetCleanBanksFloor() const { return Floor(m_cleanBanksLimit); }
  std::uint64_t GetOverallBanksFloor() const { return Floor(m_overallBanksLimit); }

  bool IsDedupeDisabled() const { return m_dedupeDisabled.load(std::memory_order_acquire); }
  // Logs "Dedupe disabled: [%1]." with "true" or "false".
  void SetDedupeDisabled(bool disabled);

 private:
  static std::uint64_t Held(const std::atomic<std::int64_t>& count) {
    const std::int64_t value = count.load(std::memory_order_relaxed);
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
  }
  std::uint64_t Floor(std::uint64_t limit) const;

  std::uint64_t m_cleanBanksLimit = 0;
  std::uint64_t m_dirtyBanksLimit = 0;
  std::uint64_t m_overallBanksLimit = 0;
  std::uint64_t m_dedupIndexLimit = 0;
  std::atomic<bool> m_dedupeDisabled{false};
  std::atomic<std::int64_t> m_heldClean{0};
  std::atomic<std::int64_t> m_heldDirty{0};
  std::atomic<std::int64_t> m_liveCaches{0};
};

}  // namespace stglib::tstg
