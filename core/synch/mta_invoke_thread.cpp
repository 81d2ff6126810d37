// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/mta_invoke_thread.h"

#include "core/log/line_sink.h"

namespace synch {

// What the invoke thread works with, shared with the CMtaInvokeThread.
struct mta_thread_args_t {
  std::shared_ptr<CMtaLock> lock;
  std::shared_ptr<CMtaCommandsQueue> queue;
  std::shared_ptr<CMtaAwakeEvt> awake;
  // True waits in rounds without end; false gives up with an exception once the idle limit has
  // passed.
  bool waitCycle;
};

namespace {

bool wait_for_work(CMtaAwakeEvt& awake, bool waitCycle) {
  if (waitCycle)
    awake.WaitCyclic();
  else
    awake.Wait();
  // Termination wins over pending commands: the loop ends even if the event was also set for work.
  return !awake.IsTerminated();
}

void run_invoke_loop(const mta_thread_args_t& args) {
  set_current_thread_name("CMtaInvokeThread");
  try {
    logging::core_logs::general.info("Entering MTA invoke thread.");
    while (wait_for_work(*args.awake, args.waitCycle)) {
      std::shared_ptr<CMtaInvokeCtx> context = args.queue->Pop();
      if (!context) {
        // Terminated while the stop signal is still on its way.
        if (args.queue->IsTerminated()) break;
        // The event was set with nothing queued and no termination, so the signal and the queue
        // disagree; the exception ends the loop through the handler below.
        args.awake->ThrowEmptyQueue();
      }
      // Taken after Pop and held for one command, so the thread does not hold the lock while it
      // waits for work.
      const CMtaLockScope scope(args.lock);
      context->Execute();
      // Locals die in reverse order, so without this the scope would end first; the thread's
      // reference is given up while the lock is still held.
      context.reset();
    }
    logging::core_logs::general.info("Leaving MTA invoke thread.");
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("MTA invoke thread has failed.", e);
    try {
      // Nothing pops from the queue after this point. Failing the queued contexts frees their
      // senders, and later pushes fail at once instead of waiting up to 60 hours.
      args.queue->Terminate();
    } catch (const std::exception& t) {
      logging::core_logs::general.error_exc(t);
    }
  }
}

}  // namespace

void mta_invoke_thread_proc(void* argument) {
  // Takes ownership first, so the arguments are freed however the loop ends.
  const std::unique_ptr<mta_thread_args_t> args(static_cast<mta_thread_args_t*>(argument));
  run_invoke_loop(*args);
}

CMtaInvokeThread::CMtaInvokeThread(const std::shared_ptr<CMtaLock>& lock, bool waitCycle)
    : CMtaInvokeThread(CMtaCommandsQueue::kDefaultMaximum, lock, waitCycle) {}

CMtaInvokeThread::CMtaInvokeThread(std::uint64_t maximum, const std::shared_ptr<CMtaLock>& lock, bool waitCycle)
    : CMtaInvokeThread(maximum, lock, waitCycle, std::make_shared<CMtaAwakeEvt>()) {}

CMtaInvokeThread::CMtaInvokeThread(std::uint64_t maximum, const std::shared_ptr<CMtaLock>& lock, bool waitCycle,
                                   const std::shared_ptr<CMtaAwakeEvt>& awake)
    : m_lock(lock), m_waitCycle(waitCycle), m_awake(awake) {
  if (maximum == 0) throw exc::runtime_exc_t("MTA Queue is configured to have 0 maximum elements");
  if (!m_lock) throw exc::runtime_exc_t("MTA lock is not set.");
  m_queue = std::make_shared<CMtaCommandsQueue>(m_awake, maximum);
  auto args = std::make_unique<mta_thread_args_t>(mta_thread_args_t{m_lock, m_queue, m_awake, m_waitCycle});
  // Passed with get(), so the arguments are still freed here if creating the thread throws.
  m_thread = std::make_shared<thread_t>(&mta_invoke_thread_proc, args.get(), "MTA invoke thread");
  // The running thread owns them now.
  args.release();
}

CMtaInvokeThread::~CMtaInvokeThread() {
  try {
    if (m_thread && m_thread->is_running()) {
      logging::core_logs::general.info("Stopping MTA invoke thread.");
      // Fails the queued contexts so their senders stop waiting. The thread may notice this before
      // the stop signal, which is why the loop checks IsTerminated after an empty Pop.
      m_queue->Terminate();
      // Needed as well: an idle thread is blocked on the awake event, which terminating the queue
      // does not set.
      m_awake->SetTermination();
      // Released by a command on the thread itself: it stops once the
      // command returns; waiting here would wait for ourselves.
      if (m_thread->get_id() != get_current_thread_id()) {
        m_thread->join(kJoinMs);
        logging::core_logs::general.info("MTA invoke thread was stopped.");
      }
    }
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Failed to stop MTA invoke thread.", e);
  }
  // Releasing the thread joins it without a limit.
  m_thread.reset();
  m_awake.reset();
  m_queue.reset();
  m_lock.reset();
}

// The command's failure is rethrown in the calling thread, and a terminated queue is reported the
// same way, because Push has then already failed the context. A command must not call this on its
// own invoke thread, which would be waiting for work that only it can run.
void CMtaInvokeThread::Invoke(const std::shared_ptr<IMtaCommand>& command) {
  const auto context = std::make_shared<CMtaInvokeCtx>(command);
  m_queue->Push(context);
  context->Wait();
}

// Does not wait for the result, but does block while the queue is full; the caller keeps the
// context to learn the outcome.
void CMtaInvokeThread::Post(const std::shared_ptr<CMtaInvokeCtx>& context) { m_queue->Push(context); }

bool CMtaInvokeThread::WaitForWork() { return wait_for_work(*m_awake, m_waitCycle); }

}  // namespace synch
