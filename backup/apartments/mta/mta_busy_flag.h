// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace backup {

// Which threads of a multi-threaded apartment wait for a backup update that outran its time-out.
// Shared by the apartment, its commands and its recorder proxies. It has a lock of its own and
// never takes the MTA lock, so IsBusy answers while a long command holds that lock.
class CBackupApartmentBusyFlag {
 public:
  // Marks the calling thread; marks do not nest.
  void SetBusy();
  void ClearBusy();
  bool IsBusy() const;

 private:
  mutable std::recursive_mutex m_mutex;
  std::set<std::uint64_t> m_busyThreads;
};

// Marks the calling thread busy for the scope's life. Two scopes on one thread share one mark: the
// first to end removes it.
class CBackupApartmentBusyScope {
 public:
  explicit CBackupApartmentBusyScope(std::shared_ptr<CBackupApartmentBusyFlag> flag);
  // Failures are logged, not thrown.
  ~CBackupApartmentBusyScope();
  CBackupApartmentBusyScope(const CBackupApartmentBusyScope&) = delete;
  CBackupApartmentBusyScope& operator=(const CBackupApartmentBusyScope&) = delete;

  // Clears the mark now; failures reach the caller.
  void Reset();

 private:
  std::shared_ptr<CBackupApartmentBusyFlag> m_flag;
};

}  // namespace backup
