// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/synch/thread.h"

namespace stglib::shared {
class IRestoreStg;
}

namespace restore {

// Reads something of each file of a chain on worker threads ahead of the one thread that takes the
// results in order: opening a storage whose metadata is encrypted reads, checks and decrypts whole
// banks, and one after the other those opens, and the reads of the files' key sets before them,
// were most of the time before a long chain's restore began. At most `window` results past the
// last one taken are made or being made, which bounds what is held. A failure is kept and thrown
// only by Take, so a file the caller never reaches fails nothing. Destroying it lets the workers
// finish what they are in and joins them; the results not taken go with it.
template <typename result_t>
class CInOrderAhead {
 public:
  using maker_t = std::function<result_t(const stglib::CStgPath&)>;

  CInOrderAhead(std::vector<stglib::CStgPath> paths, maker_t make, std::size_t workers, std::size_t window,
                const std::string& role)
      : m_paths(std::move(paths)), m_make(std::move(make)), m_window(std::max<std::size_t>(window, 1)),
        m_slots(m_paths.size()) {
    workers = std::min(workers, m_paths.size());
    try {
      for (std::size_t i = 0; i < workers; ++i)
        m_threads.push_back(std::make_unique<synch::thread_t>(&CInOrderAhead::Work, this, role));
    } catch (...) {
      // Fewer workers; with none, Take makes the result on the caller's thread.
    }
  }
  ~CInOrderAhead() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    m_threads.clear();  // joins
  }
  CInOrderAhead(const CInOrderAhead&) = delete;
  CInOrderAhead& operator=(const CInOrderAhead&) = delete;

  // The index of the path among those given, or npos.
  std::size_t Find(const stglib::CStgPath& path) const {
    const auto found = std::find(m_paths.begin(), m_paths.end(), path);
    return found == m_paths.end() ? npos : static_cast<std::size_t>(found - m_paths.begin());
  }

  // Waits for the result of paths[index] and hands it over, or throws what making it threw. Each
  // index once, in increasing order; the ones skipped are given up.
  result_t Take(std::size_t index) {
    slot_t taken;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      if (index >= m_paths.size() || index < m_taken)
        throw exc::runtime_exc_t("[%1] is not one to take from those read ahead.",
                                 index < m_paths.size() ? m_paths[index].ToString() : std::string("?"));
      m_taken = index + 1;
      m_next = std::max(m_next, index);
      m_changed.notify_all();
      if (m_threads.empty() && m_next <= index) {
        m_next = index + 1;
        guard.unlock();
        Make(index, taken);
      } else {
        // A worker that has not reached it yet will: the window now reaches past it.
        m_changed.wait(guard, [&] { return m_slots[index].done; });
        taken = std::move(m_slots[index]);
        m_slots[index] = slot_t{};
      }
    }
    if (taken.failure) std::rethrow_exception(taken.failure);
    return std::move(taken.result);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  struct slot_t {
    bool done = false;
    result_t result{};
    std::exception_ptr failure;
  };

  void Make(std::size_t index, slot_t& slot) {
    try {
      slot.result = m_make(m_paths[index]);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    slot.done = true;
  }

  static void Work(void* self) { static_cast<CInOrderAhead*>(self)->Run(); }

  void Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_changed.wait(guard, [this] { return m_stop || (m_next < m_paths.size() && m_next < m_taken + m_window); });
      if (m_stop) return;
      const std::size_t index = m_next++;
      guard.unlock();
      slot_t made;
      Make(index, made);
      guard.lock();
      m_slots[index] = std::move(made);
      m_changed.notify_all();
    }
  }

  const std::vector<stglib::CStgPath> m_paths;
  const maker_t m_make;
  const std::size_t m_window;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<slot_t> m_slots;
  // The next index a worker takes up, and how many were taken.
  std::size_t m_next = 0;
  std::size_t m_taken = 0;
  bool m_stop = false;
  std::vector<std::unique_ptr<synch::thread_t>> m_threads;
};

// The storages of a chain opened ahead of the restore point build's walk.
class CStoragesAhead : public CInOrderAhead<std::shared_ptr<stglib::shared::IRestoreStg>> {
 public:
  using opener_t = maker_t;
  CStoragesAhead(std::vector<stglib::CStgPath> paths, opener_t open, std::size_t workers, std::size_t window)
      : CInOrderAhead(std::move(paths), std::move(open), workers, window, "Storage open ahead") {}
};

}  // namespace restore
