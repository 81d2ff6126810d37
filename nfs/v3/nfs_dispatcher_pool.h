// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace synch {
class thread_t;
}

// The threads that wait for the replies of open NFS files: one per open
// file, reused across files.
namespace nfs {

// One worker running one job at a time. A job is posted only to an idle
// thread; it stays set until it has ended.
class CNfsFileExDispatcherThread {
 public:
  using job_t = std::function<void()>;

  CNfsFileExDispatcherThread();
  // Stops the worker and joins it (21 days at most).
  ~CNfsFileExDispatcherThread();
  CNfsFileExDispatcherThread(const CNfsFileExDispatcherThread&) = delete;
  CNfsFileExDispatcherThread& operator=(const CNfsFileExDispatcherThread&) = delete;

  // Sets the job (replacing one not yet started) and wakes the worker.
  void Post(job_t job);
  // Until the thread has no job.
  void WaitJobDone();
  // A job raised: the worker has ended and the thread is not handed out again.
  bool IsBroken() const;

 private:
  static void ThreadProc(void* argument);
  void Loop();

  mutable std::mutex m_lock;
  std::optional<job_t> m_job;
  std::condition_variable m_jobPosted;
  std::condition_variable m_jobDone;
  bool m_running = true;
  bool m_broken = false;
  std::shared_ptr<synch::thread_t> m_worker;
};

// 2 x processors + 16 threads kept; more are made while more files are open
// at once, and dropped when they come back beyond that.
class CNfsFileExDispatcherThreadPool {
 public:
  CNfsFileExDispatcherThreadPool();
  // Warns of threads still handed out.
  ~CNfsFileExDispatcherThreadPool();
  CNfsFileExDispatcherThreadPool(const CNfsFileExDispatcherThreadPool&) = delete;
  CNfsFileExDispatcherThreadPool& operator=(const CNfsFileExDispatcherThreadPool&) = delete;

  // Through the singleton manager: "Failed to get singleton. Type: [%1]".
  static std::shared_ptr<CNfsFileExDispatcherThreadPool> Instance();

  std::shared_ptr<CNfsFileExDispatcherThread> AcquireThread();
  void ReleaseThread(const std::shared_ptr<CNfsFileExDispatcherThread>& thread);

  std::uint64_t GetPoolSize() const { return m_poolSize; }
  std::uint64_t GetActiveCount() const;
  std::uint64_t GetIdleCount() const;

 private:
  std::uint64_t m_poolSize;
  mutable std::mutex m_lock;
  std::uint64_t m_activeCount = 0;
  std::deque<std::shared_ptr<CNfsFileExDispatcherThread>> m_idle;
};

}  // namespace nfs
