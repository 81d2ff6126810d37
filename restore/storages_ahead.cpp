// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/storages_ahead.h"

#include <algorithm>
#include <utility>

#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "core/exc/exceptions.h"
#include "core/synch/thread.h"

namespace restore {

// Opens the storages of a chain on worker threads while one caller takes them in list order.
// m_next is the next index to claim and m_taken is one past the last index taken; workers claim
// while m_next stays below m_taken + m_window. Each result, a storage or an exception, waits in
// its slot until Take moves it out. m_lock guards the slots, both counters and m_stop, and
// m_changed wakes workers and caller alike.
CStoragesAhead::CStoragesAhead(std::vector<stglib::CStgPath> paths, opener_t open, std::size_t workers,
                               std::size_t window)
    : m_paths(std::move(paths)), m_open(std::move(open)), m_window(std::max<std::size_t>(window, 1)),
      m_slots(m_paths.size()) {
  workers = std::min(workers, m_paths.size());
  try {
    for (std::size_t i = 0; i < workers; ++i)
      m_threads.push_back(std::make_unique<synch::thread_t>(&CStoragesAhead::Work, this, "Storage open ahead"));
  } catch (...) {
    // Fewer workers; with none, Take opens on the caller's thread.
  }
}

CStoragesAhead::~CStoragesAhead() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    m_stop = true;
  }
  m_changed.notify_all();
  m_threads.clear();  // joins
}

std::size_t CStoragesAhead::Find(const stglib::CStgPath& path) const {
  const auto found = std::find(m_paths.begin(), m_paths.end(), path);
  return found == m_paths.end() ? npos : static_cast<std::size_t>(found - m_paths.begin());
}

void CStoragesAhead::Work(void* self) { static_cast<CStoragesAhead*>(self)->Run(); }

void CStoragesAhead::Run() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    // With a window of 3 and nothing taken, indices 0, 1 and 2 are claimed; Take(0) then lets 3
    // start.
    m_changed.wait(guard, [this] { return m_stop || (m_next < m_paths.size() && m_next < m_taken + m_window); });
    if (m_stop) return;
    const std::size_t index = m_next++;
    // The index was claimed under the lock, so no other worker opens the same path, and slow opens
    // can run side by side.
    guard.unlock();
    slot_t opened;
    try {
      opened.storage = m_open(m_paths[index]);
    } catch (...) {
      opened.failure = std::current_exception();
    }
    opened.done = true;
    guard.lock();
    m_slots[index] = std::move(opened);
    m_changed.notify_all();
  }
}

std::shared_ptr<stglib::shared::IRestoreStg> CStoragesAhead::Take(std::size_t index) {
  slot_t taken;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    if (index >= m_paths.size() || index < m_taken)
      throw exc::runtime_exc_t("Storage [%1] is not one to take from those opened ahead.",
                               index < m_paths.size() ? m_paths[index].ToString() : std::string("?"));
    // Skipped indices are given up: what was opened of them closes with this object.
    m_taken = index + 1;
    // Take(5) while m_next is 2 moves it to 5, so 2, 3 and 4 are not opened at all.
    m_next = std::max(m_next, index);
    m_changed.notify_all();
    if (m_threads.empty() && m_next <= index) {
      m_next = index + 1;
      guard.unlock();
      try {
        taken.storage = m_open(m_paths[index]);
      } catch (...) {
        taken.failure = std::current_exception();
      }
    } else {
      // A worker that has not reached it yet will: the window now reaches past it.
      m_changed.wait(guard, [&] { return m_slots[index].done; });
      taken = std::move(m_slots[index]);
      m_slots[index] = slot_t{};
    }
  }
  if (taken.failure) std::rethrow_exception(taken.failure);
  return taken.storage;
}

}  // namespace restore
