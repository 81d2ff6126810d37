// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "StgLib/stglib/stg_path.h"

namespace stglib::shared {
class IRestoreStg;
}
namespace synch {
class thread_t;
}

namespace restore {

// Opens the storages of a chain on worker threads ahead of the one thread that applies them in
// order: opening a storage whose metadata is encrypted reads, checks and decrypts whole banks, and
// one after the other those opens were most of the time before a long chain's restore began. At
// most `window` storages past the last one taken are opened or open, which bounds the metadata
// held. A failed open is kept and thrown only by Take, so a storage the caller never reaches
// fails nothing. Destroying it lets the workers finish the open they are in and joins them; the
// storages not taken close with it.
class CStoragesAhead {
 public:
  using opener_t = std::function<std::shared_ptr<stglib::shared::IRestoreStg>(const stglib::CStgPath&)>;

  CStoragesAhead(std::vector<stglib::CStgPath> paths, opener_t open, std::size_t workers, std::size_t window);
  ~CStoragesAhead();
  CStoragesAhead(const CStoragesAhead&) = delete;
  CStoragesAhead& operator=(const CStoragesAhead&) = delete;

  // The index of the path among those given, or npos.
  std::size_t Find(const stglib::CStgPath& path) const;
  // Waits for the storage of paths[index] and hands it over, or throws what its open threw. Each
  // index once, in increasing order.
  std::shared_ptr<stglib::shared::IRestoreStg> Take(std::size_t index);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  struct slot_t {
    bool done = false;
    std::shared_ptr<stglib::shared::IRestoreStg> storage;
    std::exception_ptr failure;
  };

  static void Work(void* self);
  void Run();

  const std::vector<stglib::CStgPath> m_paths;
  const opener_t m_open;
  const std::size_t m_window;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<slot_t> m_slots;
  // The next index a worker opens, and how many were taken.
  std::size_t m_next = 0;
  std::size_t m_taken = 0;
  bool m_stop = false;
  std::vector<std::unique_ptr<synch::thread_t>> m_threads;
};

}  // namespace restore
