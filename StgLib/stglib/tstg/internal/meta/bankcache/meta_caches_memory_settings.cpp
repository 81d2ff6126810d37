// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"

#include <algorithm>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::tstg {

namespace {

// Option lines stand three indentation steps deep.
constexpr std::int32_t kOptionLineDepth = 3;

// A value of 0 means the option is not set: the default in limit stays and nothing is logged.
void ApplyOption(std::uint64_t value, std::uint64_t& limit, const char* format) {
  if (value == 0) return;
  limit = value;
  logging::channels::stg().info(kOptionLineDepth, util::str_format(format, value));
}

}  // namespace

CStgMetaCachesMemorySettings::CStgMetaCachesMemorySettings()
    : CStgMetaCachesMemorySettings(CAgentOptions::Instance()) {}

CStgMetaCachesMemorySettings::CStgMetaCachesMemorySettings(const CAgentOptions& options) {
  constexpr std::uint64_t kHalfBank = GetBankSizeBytes() / 2;
  // Half-full banks that the deduplication index budget takes, plus 5%.
  const auto base = static_cast<std::uint64_t>(static_cast<double>(kDedupIndexBudget / kHalfBank) * 1.05);
  // With a 4198400-byte bank and the 134217728-byte budget: 134217728 / 2099200 gives 63 in whole
  // numbers, times 1.05 is cut to 66, so the limits are 162 clean, 138 dirty and 194 overall.
  m_cleanBanksLimit = base + 96;
  m_dirtyBanksLimit = base + 72;
  m_overallBanksLimit = base + 128;

  // Applied before the index limit below, which is derived from the final dirty limit.
  ApplyOption(options.GetOverallBanksLimit(), m_overallBanksLimit, "Setting custom storage banks limit: [%1].");
  ApplyOption(options.GetDirtyBanksLimit(), m_dirtyBanksLimit, "Setting custom storage dirty banks limit: [%1].");
  ApplyOption(options.GetCleanBanksLimit(), m_cleanBanksLimit, "Setting custom storage clean banks limit: [%1].");

  if (options.GetDedupeIndexLimit() != 0) {
    m_dedupIndexLimit = options.GetDedupeIndexLimit();
    logging::channels::stg().info(kOptionLineDepth,
                                  util::str_format("Setting custom dedup index limit: [%1].", m_dedupIndexLimit));
  } else {
    // Takes off the 72 added above; a dirty limit of 72 or less counts as one bank, so the
    // unsigned subtraction cannot wrap. A dirty limit of 100 gives 28 * 2099200 / 32 = 1836800
    // entries.
    const std::uint64_t banks = m_dirtyBanksLimit >= 73 ? m_dirtyBanksLimit - 72 : 1;
    m_dedupIndexLimit = std::min(kMaxDedupIndexLimit, banks * kHalfBank / kDedupIndexEntrySize);
    logging::channels::stg().info(util::str_format("Storage current dedupe limit: [%1].", m_dedupIndexLimit));
  }
}

std::uint64_t CStgMetaCachesMemorySettings::GetBanksGrowthLimit() const {
  const std::uint64_t limit = kGrowthBudgetMb / (GetBankSizeBytes() / 1048576);
  // Compared first because the unsigned difference would wrap when a custom overall limit exceeds
  // the budget.
  return limit > m_overallBanksLimit ? limit - m_overallBanksLimit : 0;
}

std::uint64_t CStgMetaCachesMemorySettings::Floor(std::uint64_t limit) const {
  // Counting at least one cache avoids division by zero. A limit of 194 shared by 10 caches gives
  // 19; by 100 it gives 1, raised to 2.
  return std::max(kMinBanksFloor, limit / std::max<std::uint64_t>(GetLiveCaches(), 1));
}

void CStgMetaCachesMemorySettings::SetDedupeDisabled(bool disabled) {
  logging::channels::stg().info(util::str_format("Dedupe disabled: [%1].", disabled ? "true" : "false"));
  // Pairs with the acquire load in IsDedupeDisabled.
  m_dedupeDisabled.store(disabled, std::memory_order_release);
}

}  // namespace stglib::tstg
