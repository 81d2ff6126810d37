// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/synch/mta_commands_queue.h"
#include "core/synch/mta_invoke_ctx.h"
#include "core/synch/mta_lock.h"
#include "core/synch/thread.h"

namespace synch {

struct mta_thread_args_t;

// The thread of a multi-threaded apartment that runs queued commands one at
// a time, in queue order, each with the MTA lock held. Callers on any thread
// Invoke (push and wait) or Post (push only, collect from the context).
// A failing command fails only its own context. The thread stops when the
// object goes, when it has waited for work longer than the idle limit
// (plain wait only), or when its own loop fails; after that the queue is
// terminated, so queued and later commands fail with "Command is terminated.".
//
// The thread works on its own shared copies of the lock, queue and signal,
// so the object may even be released by a command running on the thread.
class CMtaInvokeThread {
 public:
  // How long the destructor waits for the thread: 60 hours.
  static constexpr std::int32_t kJoinMs = 216000000;

  // waitCycle chooses the idle behaviour: false gives up after the idle
  // limit (the apartment's choice), true waits for ever in rounds.
  CMtaInvokeThread(const std::shared_ptr<CMtaLock>& lock, bool waitCycle);
  // With the queue bounded to maximum (0 is refused).
  CMtaInvokeThread(std::uint64_t maximum, const std::shared_ptr<CMtaLock>& lock, bool waitCycle);
  // With a wake-up signal of the caller's making (its idle limits).
  CMtaInvokeThread(std::uint64_t maximum, const std::shared_ptr<CMtaLock>& lock, bool waitCycle,
                   const std::shared_ptr<CMtaAwakeEvt>& awake);
  // Terminates the queue, stops and joins the thread; failures are logged.
  // On the invoke thread itself it only tells the thread to stop.
  ~CMtaInvokeThread();
  CMtaInvokeThread(const CMtaInvokeThread&) = delete;
  CMtaInvokeThread& operator=(const CMtaInvokeThread&) = delete;

  // Runs the command on the invoke thread and waits for it (60 hours at
  // most); its failure is rethrown with its own type.
  void Invoke(const std::shared_ptr<IMtaCommand>& command);
  // Queues the context without waiting for it.
  void Post(const std::shared_ptr<CMtaInvokeCtx>& context);
  // The thread's wait for work; false once it is told to stop.
  bool WaitForWork();

  std::shared_ptr<CMtaCommandsQueue> GetQueue() const { return m_queue; }
  std::shared_ptr<thread_t> GetThread() const { return m_thread; }

 private:
  std::shared_ptr<CMtaLock> m_lock;
  std::shared_ptr<CMtaCommandsQueue> m_queue;
  const bool m_waitCycle;
  std::shared_ptr<CMtaAwakeEvt> m_awake;
  std::shared_ptr<thread_t> m_thread;
};

// The body of the invoke thread. Its argument is an mta_thread_args_t made
// with new, which the body owns and deletes.
void mta_invoke_thread_proc(void* argument);

}  // namespace synch
