// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace win {

// For every thread inside a file-system call: the tick of its last enter or
// leave and how deeply such calls nest, so that a hung file operation can be
// told from an idle thread. One per process, built on first use; both
// operations hold the lock for their whole work.
class io_activity_registry_t {
 public:
  struct entry_t {
    std::uint32_t tick = 0;
    std::uint32_t depth = 0;
  };

  // Finished entries (depth 0) are purged once more than this many pile up.
  static constexpr std::uint32_t kPurgeThreshold = 64;
  // Kept for a hang detector; nothing in this build reads it.
  static constexpr std::uint32_t kTimeoutMs = 3600000;

  static io_activity_registry_t& Instance();

  void Enter();
  // Without a matching Enter nothing changes.
  void Leave();

  // For tests and hang reports: a copy of the calling thread's entry.
  bool GetEntry(std::uint32_t threadId, entry_t& entry) const;
  std::size_t GetEntryCount() const;
  std::uint32_t GetFinishedCount() const;

  io_activity_registry_t() = default;
  io_activity_registry_t(const io_activity_registry_t&) = delete;
  io_activity_registry_t& operator=(const io_activity_registry_t&) = delete;

 private:
  mutable std::mutex m_lock;
  std::map<std::uint32_t, entry_t> m_entries;
  std::uint32_t m_finished = 0;
};

// Enter on construction, Leave on destruction, also when the call throws.
class io_activity_scope_t {
 public:
  io_activity_scope_t() { io_activity_registry_t::Instance().Enter(); }
  ~io_activity_scope_t() { io_activity_registry_t::Instance().Leave(); }
  io_activity_scope_t(const io_activity_scope_t&) = delete;
  io_activity_scope_t& operator=(const io_activity_scope_t&) = delete;
};

}  // namespace win
