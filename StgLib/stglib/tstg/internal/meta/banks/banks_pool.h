// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace stglib::tstg {

class CBank;
class CBankSnapshot;

// Every bank of an open storage, in bank-index order: a bank's position is
// the high half of its pages' absolute indexes. Banks are only appended.
// The metastore suspends the pool while it commits a snapshot of the banks;
// meanwhile every bank access fails at once (suspension is not a lock). No
// lock: the metastore serialises all use.
class CBanksPool {
 public:
  // As many as a snapshot slot's bank table can name.
  static constexpr std::uint64_t kMaxBanks = 32512;

  CBanksPool() = default;
  // One bank over each snapshot's parts, in list order.
  explicit CBanksPool(const std::list<std::shared_ptr<CBankSnapshot>>& snapshots);

  std::uint64_t GetBanksCount() const { return m_banks.size(); }
  // "Banks pool is already suspended."; appends a snapshot of every bank.
  void Suspend(std::list<std::shared_ptr<CBankSnapshot>>& snapshots);
  // "Banks pool is not frozen."; clear empties every bank's change set.
  std::uint64_t Resume(bool clear);
  // "Banks pool is suspended."
  void CheckNotSuspended() const;
  const std::vector<std::shared_ptr<CBank>>& GetBanks() const;
  // "Invalid bank's identifier: [%1]. Total number of banks: [%2]."
  void CheckBankIndex(std::uint64_t index) const;
  const std::shared_ptr<CBank>& GetBank(std::uint64_t index) const;
  // "Banks pool is full. Number of banks in pool: [%1]"; returns the new index.
  std::uint64_t AddBank(const std::shared_ptr<CBank>& bank);
  // Banks per kind to the performance log; never throws.
  void LogPerfStats() const;

 private:
  bool m_suspended = false;
  std::vector<std::shared_ptr<CBank>> m_banks;
};

}  // namespace stglib::tstg
