// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"

namespace stgtest {

// Stands in for the system's writeback call of every host storage file while it lives: records
// each range asked with the file's size at that moment, and answers `failWith` (0: started).
class writeback_watch_t {
 public:
  struct call_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t fileSize = 0;
  };

  writeback_watch_t() {
    State() = {};
    m_previous = stglib::shared::SetWritebackCall(&Record);
  }
  ~writeback_watch_t() { stglib::shared::SetWritebackCall(m_previous); }
  writeback_watch_t(const writeback_watch_t&) = delete;
  writeback_watch_t& operator=(const writeback_watch_t&) = delete;

  std::vector<call_t> Calls() const {
    std::lock_guard<std::mutex> lock(Lock());
    return State().calls;
  }
  void FailWith(int error) {
    std::lock_guard<std::mutex> lock(Lock());
    State().failWith = error;
  }

 private:
  struct state_t {
    std::vector<call_t> calls;
    int failWith = 0;
  };
  static state_t& State() {
    static state_t state;
    return state;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static int Record(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = stglib::shared::hostio::SizeOf(file);
    std::lock_guard<std::mutex> lock(Lock());
    State().calls.push_back({offset, length, size});
    return State().failWith;
  }

  stglib::shared::writeback_call_t m_previous = nullptr;
};

}  // namespace stgtest
