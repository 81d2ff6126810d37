// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <future>

namespace fslib::hostfs {

// Makes a file's written data durable in steps while the file is still being written. A sync at
// close must otherwise wait while the medium (or the host under a virtual disk) persists the
// whole file in one go, after the writer's own work is done; synced a step at a time on another
// thread, the close finds only the last step left.
//
// Every failure counts: once one sync of a descriptor has reported a write error, later syncs of
// it may report success, so the first failure is kept for Finish. The writer's thread only.
class background_sync_t {
 public:
  // `sync` makes the file's data durable; the system's errno when it could not, else 0.
  explicit background_sync_t(std::function<int()> sync) : m_sync(std::move(sync)) {}
  // Waits for a sync still running.
  ~background_sync_t();
  background_sync_t(const background_sync_t&) = delete;
  background_sync_t& operator=(const background_sync_t&) = delete;

  // Starts a sync on another thread unless one is still running (that one takes what was written
  // before it began; the next request takes the rest). Without a thread to run it, nothing starts:
  // the sync at close still covers everything.
  void Request();
  // Waits for a running sync: the errno of the first that failed, else 0.
  int Finish();

 private:
  void Collect();

  std::function<int()> m_sync;
  std::future<int> m_running;
  int m_firstError = 0;
};

}  // namespace fslib::hostfs
