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

  bool IsDedupeDisabled() const { return m_dedupeDisabled.load(std::memory_order_acquire); }
  // Logs "Dedupe disabled: [%1]." with "true" or "false".
  void SetDedupeDisabled(bool disabled);

 private:
  std::uint64_t m_cleanBanksLimit = 0;
  std::uint64_t m_dirtyBanksLimit = 0;
  std::uint64_t m_overallBanksLimit = 0;
  std::uint64_t m_dedupIndexLimit = 0;
  std::atomic<bool> m_dedupeDisabled{false};
};

}  // namespace stglib::tstg
