// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"

#include <map>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "core/exc/exceptions.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "logging/channels.h"

namespace stglib::tstg {

CBanksPool::CBanksPool(const std::list<std::shared_ptr<CBankSnapshot>>& snapshots) {
  m_banks.reserve(snapshots.size());
  // List order must be bank-index order: the position given here is the high half of the page
  // indexes already stored in metadata.
  for (const auto& snapshot : snapshots) m_banks.push_back(CBank::CreateFromSnapshot(*snapshot));
  LogPerfStats();
}

void CBanksPool::Suspend(std::list<std::shared_ptr<CBankSnapshot>>& snapshots) {
  if (m_suspended) throw exc::runtime_exc_t("Banks pool is already suspended.");
  for (const auto& bank : m_banks) snapshots.push_back(bank->MakeSnapshot());
  // Set last, so if a bank fails to make its snapshot the pool stays usable; snapshots appended
  // before the failure remain in the caller's list.
  m_suspended = true;
}

std::uint64_t CBanksPool::Resume(bool clear) {
  if (!m_suspended) throw exc::runtime_exc_t("Banks pool is not frozen.");
  for (const auto& bank : m_banks) bank->OnResume(clear);
  // Cleared after the loop: if a bank's OnResume throws, the pool remains suspended.
  m_suspended = false;
  return m_banks.size();
}

void CBanksPool::CheckNotSuspended() const {
  if (m_suspended) throw exc::runtime_exc_t("Banks pool is suspended.");
}

const std::vector<std::shared_ptr<CBank>>& CBanksPool::GetBanks() const {
  CheckNotSuspended();
  return m_banks;
}

void CBanksPool::CheckBankIndex(std::uint64_t index) const {
  if (index >= m_banks.size())
    throw exc::runtime_exc_t("Invalid bank's identifier: [%1]. Total number of banks: [%2].", index,
                             static_cast<std::uint64_t>(m_banks.size()));
}

// The reference points into m_banks, and a later AddBank may reallocate the vector. Copy the
// shared_ptr to keep the bank across an AddBank call. While suspended, even a bad index gets the
// suspension error, as that check runs first.
const std::shared_ptr<CBank>& CBanksPool::GetBank(std::uint64_t index) const {
  CheckNotSuspended();
  CheckBankIndex(index);
  return m_banks[index];
}

std::uint64_t CBanksPool::AddBank(const std::shared_ptr<CBank>& bank) {
  CheckNotSuspended();
  // The last bank that fits gets index 32511; with 32512 banks present the call is refused.
  if (m_banks.size() >= kMaxBanks)
    throw exc::runtime_exc_t("Banks pool is full. Number of banks in pool: [%1]",
                             static_cast<std::uint64_t>(m_banks.size()));
  const std::uint64_t index = m_banks.size();
  m_banks.push_back(bank);
  LogPerfStats();
  return index;
}

void CBanksPool::LogPerfStats() const {
  if (!perf::IsPerfEventEnabled(perf::kEvtBanksPoolStats)) return;
  try {
    std::map<std::uint8_t, std::uint64_t> perKind;
    // One event goes out per kind present: banks of kinds 1, 1 and 3 give (1, 2) and (3, 1). A
    // kind without banks gives no event.
    for (const auto& bank : m_banks) ++perKind[bank->GetKind()];
    for (const auto& [kind, count] : perKind)
      perf::LogPerfEvent(perf::kEvtBanksPoolStats, static_cast<std::int32_t>(kind), count);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to log banks pool performance stats.", e);
  }
}

}  // namespace stglib::tstg
