// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs_dispatcher_pool.h"

#include <cstdint>
#include <exception>

#include "core/synch/thread.h"
#include "core/util/format.h"
#include "core/util/singleton_manager.h"
#include "logging/channels.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/rpc_callback.h"

namespace nfs {

// Runs each open file's dispatch loop on a pooled worker thread. A file acquires a thread, posts
// one long job, and on closing waits for that job to end before it releases the thread for the
// next file. A thread's lock guards its job and flags, with one condition variable for a posted
// job and one for a finished one; the pool has a lock of its own for the idle list and the active
// count. m_worker must stay the last member declared, as its thread uses the others.
CNfsFileExDispatcherThread::CNfsFileExDispatcherThread()
    : m_worker(std::make_shared<synch::thread_t>(&CNfsFileExDispatcherThread::ThreadProc, this,
                                                 "NfsFileDispatcher")) {}

// A running job is not interrupted, only waited for. A failed join is logged, since an exception
// leaving this destructor would end the program.
CNfsFileExDispatcherThread::~CNfsFileExDispatcherThread() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
  }
  m_jobPosted.notify_all();
  try {
    m_worker->join(kLongestWaitMs);
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to stop NfsFileExDispatcherThread", e);
  }
}

void CNfsFileExDispatcherThread::Post(job_t job) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_job = std::move(job);
  }
  m_jobPosted.notify_all();
}

// Must not be called from the job itself, which counts as set until it returns and would wait for
// itself.
void CNfsFileExDispatcherThread::WaitJobDone() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_jobDone.wait(guard, [this] { return !m_job.has_value(); });
}

bool CNfsFileExDispatcherThread::IsBroken() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_broken;
}

void CNfsFileExDispatcherThread::ThreadProc(void* argument) {
  static_cast<CNfsFileExDispatcherThread*>(argument)->Loop();
}

void CNfsFileExDispatcherThread::Loop() {
  std::unique_lock<std::mutex> guard(m_lock);
  while (m_running) {
    if (!m_job) {
      // May wake without a reason, so both m_running and m_job are tested again from the top.
      m_jobPosted.wait(guard);
      continue;
    }
    // Run without the lock: the job takes other locks (the singleton
    // manager's among them) that are taken elsewhere before this one. The
    // job stays set until it ends, so its file still waits for it.
    const job_t job = *m_job;
    guard.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logging::channels::nfs().error_exc("Failed to execute NfsFileExDispatcherThread", e);
      guard.lock();
      // The file waiting for its job's end must hear of it all the same.
      m_broken = true;
      m_job.reset();
      m_jobDone.notify_all();
      return;
    }
    guard.lock();
    m_job.reset();
    m_jobDone.notify_all();
  }
}

// 8 processors give 2 * 8 + 16 = 32. The size bears on the idle threads kept, not on how many are
// lent out.
CNfsFileExDispatcherThreadPool::CNfsFileExDispatcherThreadPool()
    : m_poolSize(static_cast<std::uint64_t>(2 * static_cast<std::int32_t>(GetNfsProcessorCount()) + 16)) {
  logging::channels::nfs().info(util::str_format("Nfs file thread pool size: %1", m_poolSize));
}

CNfsFileExDispatcherThreadPool::~CNfsFileExDispatcherThreadPool() {
  if (m_activeCount != 0)
    logging::channels::nfs().warning("Not all threads have been freed. Active thread count: %1", m_activeCount);
  m_idle.clear();
}

std::shared_ptr<CNfsFileExDispatcherThreadPool> CNfsFileExDispatcherThreadPool::Instance() {
  return util::CSingletonManager::GetSingleton<CNfsFileExDispatcherThreadPool>();
}

// Doesn't refuse for lack of threads: with none idle it starts another, even above m_poolSize.
std::shared_ptr<CNfsFileExDispatcherThread> CNfsFileExDispatcherThreadPool::AcquireThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::shared_ptr<CNfsFileExDispatcherThread> thread;
  if (!m_idle.empty()) {
    thread = m_idle.front();
    m_idle.pop_front();
  } else {
    thread = std::make_shared<CNfsFileExDispatcherThread>();
  }
  if (++m_activeCount > m_poolSize) logging::channels::nfs().info("Created NfsFileEx extra thread for dispatching");
  return thread;
}

// Call it after WaitJobDone: a failing job sets m_broken before it clears the job, so the answer
// of IsBroken is then final. A thread not kept here is destroyed when the last pointer to it goes.
void CNfsFileExDispatcherThreadPool::ReleaseThread(const std::shared_ptr<CNfsFileExDispatcherThread>& thread) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (thread->IsBroken()) {
    logging::channels::nfs().warning("Dropped NfsFileEx dispatching thread whose job failed");
  } else if (m_idle.size() > m_poolSize) {
    logging::channels::nfs().info("Destroyed NfsFileEx extra thread for dispatching");
  } else {
    m_idle.push_back(thread);
  }
  // The count is unsigned and must not wrap below 0.
  if (m_activeCount > 0) --m_activeCount;
}

std::uint64_t CNfsFileExDispatcherThreadPool::GetActiveCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_activeCount;
}

std::uint64_t CNfsFileExDispatcherThreadPool::GetIdleCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_idle.size();
}

}  // namespace nfs
