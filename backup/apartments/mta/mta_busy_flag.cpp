// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_busy_flag.h"

#include <exception>
#include <utility>

#include "core/synch/thread_id.h"
#include "logging/channels.h"

namespace backup {

// Keeps the ids of the waiting threads in a mutex-guarded set, and the flag is busy while that set
// is not empty. If threads 7 and 9 are marked and 7 clears its mark, IsBusy still returns true.
// ClearBusy erases the calling thread's id, so it must run on the thread that set the mark.
void CBackupApartmentBusyFlag::SetBusy() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_busyThreads.insert(synch::get_current_thread_id());
}

void CBackupApartmentBusyFlag::ClearBusy() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_busyThreads.erase(synch::get_current_thread_id());
}

bool CBackupApartmentBusyFlag::IsBusy() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return !m_busyThreads.empty();
}

CBackupApartmentBusyScope::CBackupApartmentBusyScope(std::shared_ptr<CBackupApartmentBusyFlag> flag)
    : m_flag(std::move(flag)) {
  m_flag->SetBusy();
}

CBackupApartmentBusyScope::~CBackupApartmentBusyScope() {
  if (!m_flag) return;
  try {
    m_flag->ClearBusy();
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to notify 'busy' trigger about apply thread state changes.", e);
  }
  m_flag.reset();
}

// The pointer is dropped only after the mark is cleared: if ClearBusy throws, the destructor tries
// again, and after a success it does nothing.
void CBackupApartmentBusyScope::Reset() {
  if (!m_flag) return;
  m_flag->ClearBusy();
  m_flag.reset();
}

}  // namespace backup
