// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/async_request_processor.h"

#include "core/exc/rethrow.h"
#include "core/log/line_sink.h"
#include "core/synch/term.h"
#include "core/synch/thread.h"

namespace io::request::baseimpl {
namespace {

// A request passes from AddRequest through a locked queue to the dispatch thread, and from there
// into the single request slot of an idle processing thread. Each loop waits on the shared
// completion port together with its own trigger and looks at the port first, so a completed port
// wins over pending work. Requests stranded that way are abandoned by whoever holds them: Stop for
// the queue, DispatchOne for the one in hand, the thread's destructor for its slot. Shutdown must
// join the dispatcher before the processing threads are released, because the dispatcher uses
// their list without a lock.
constexpr char kThreadEarlyDestroyed[] =
    "Asynchronous request processing thread: destructor called before the processing thread has finished.";
constexpr char kStoppedText[] = "Asynchronous request processing is stopped.";

// Gives the request an exception with the stopped text in place of processing; an empty pointer is
// accepted because a thread's slot is usually empty.
void AbandonRequest(const std::shared_ptr<IRequest>& request) {
  if (request) request->Abandon(exc::runtime_exc_t(kStoppedText));
}

}  // namespace

// The thread is started in the body, not in the initialiser list: m_thread is declared before the
// mutex and triggers that Loop uses, so an initialiser would run before they exist.
request_processing_thread_t::request_processing_thread_t(std::shared_ptr<synch::i_completion_port> port,
                                                         std::shared_ptr<synch::wait_any_signaler_t> idleSignaler)
    : m_port(std::move(port)) {
  m_idle.subscribe(std::move(idleSignaler));
  m_thread = std::make_shared<synch::thread_t>(&request_processing_thread_t::Loop, this, "Request processing thread.");
}

request_processing_thread_t::~request_processing_thread_t() {
  try {
    // An idle loop ends through the port, so joining on an open port could wait for an event that
    // does not come. Failing the port wakes the thread.
    if (m_thread->is_running() && !m_port->is_completed()) {
      logging::core_logs::dmn.info(kThreadEarlyDestroyed);
      m_port->set_failed(exc::runtime_exc_t(kThreadEarlyDestroyed));
    }
    m_thread->join(synch::kWorkerWaitMs);
  } catch (const std::exception& e) {
    logging::core_logs::dmn.error_exc(e);
  }
  // Assigned, but the port completed before the thread took it.
  AbandonRequest(m_request);
}

bool request_processing_thread_t::IsIdle() const { return m_idle.get_state(); }

// Idle is cleared here rather than by the thread, so the scheduler's next search skips this thread
// even before it has woken. The request is stored before m_ready is raised, and the mutex keeps
// Run from seeing one without the other.
void request_processing_thread_t::Assign(std::shared_ptr<IRequest> request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_idle.get_state()) throw exc::runtime_exc_t("Processing thread busy.");
  m_idle.set_state(false);
  m_request = std::move(request);
  m_ready.set_state(true);
}

void request_processing_thread_t::Loop(void* self) { static_cast<request_processing_thread_t*>(self)->Run(); }

void request_processing_thread_t::Run() {
  auto scope = logging::core_logs::dmn.fail_trace("Entering request processing thread.");
  try {
    const auto waitSet = synch::make_worker_wait_set(m_port, m_ready);
    for (;;) {
      if (!waitSet->WaitAny(synch::kWorkerWaitMs)) {
        throw exc::runtime_exc_t("Timeout waiting for any events related to request processing thread.");
      }
      // Checked before the slot is read: a request assigned but not yet taken stays in m_request
      // for the destructor to abandon.
      if (m_port->is_completed()) {
        scope->finish_quietly();
        return;
      }
      std::shared_ptr<IRequest> request;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        request = std::move(m_request);
      }
      if (request) {
        // Runs without the mutex, so a long request does not block the lock. An exception from
        // here ends this thread and fails the port.
        request->Process();
      } else {
        logging::core_logs::dmn.info("Skipping processing because request is not specified.");
      }
      // Drops this thread's reference before it reports itself idle.
      request.reset();
      // Assign takes the same mutex, so a new request cannot raise m_ready just before it is
      // cleared here. Without that the thread would sleep with a request in its slot.
      std::lock_guard<std::mutex> guard(m_mutex);
      m_ready.set_state(false);
      m_request.reset();
      m_idle.set_state(true);
    }
  } catch (const exc::term_exc_t&) {
    scope->finish_quietly();
    logging::core_logs::dmn.info("Request processing thread was terminated.");
  } catch (const std::exception& e) {
    logging::core_logs::dmn.error(logging::exc_record(e));
    m_port->set_failed_with_msg("Request processing thread failure.", e);
  }
}

// The idle set has one slot per thread plus one for the port: with maxThreads 4 it has 5, threads
// using 0 to 3 and the port 4. The port's slot lets AcquireThread wake up when the port completes
// while every thread is busy. The first thread is made here, the others on demand.
request_processing_scheduler_t::request_processing_scheduler_t(std::uint64_t maxThreads,
                                                               std::shared_ptr<synch::i_completion_port> port)
    : m_idleSet(std::make_shared<synch::wait_any_trigger_t>(maxThreads + 1)),
      m_port(std::move(port)),
      m_maxThreads(maxThreads) {
  try {
    CreateThread();
    m_port->subscribe_completed(
        std::make_shared<synch::wait_any_signaler_t>(m_idleSet, static_cast<std::int32_t>(maxThreads)));
  } catch (const std::exception& e) {
    ReleaseThreads();
    exc::rethrow_with_trace("Initialization of asynchronous request processing scheduler has failed.", e);
  }
}

// The list's length before the insertion is the new thread's slot in the idle set. Slots stay
// unique because threads are not removed one by one.
std::shared_ptr<request_processing_thread_t> request_processing_scheduler_t::CreateThread() {
  const auto index = static_cast<std::int32_t>(m_threads.size());
  auto thread = std::make_shared<request_processing_thread_t>(
      m_port, std::make_shared<synch::wait_any_signaler_t>(m_idleSet, index));
  m_threads.push_back(thread);
  return thread;
}

// The answer stays valid until Assign: a thread leaves the idle state there, and the same dispatch
// thread makes both calls.
std::shared_ptr<request_processing_thread_t> request_processing_scheduler_t::FirstIdle() const {
  for (const auto& thread : m_threads) {
    if (thread->IsIdle()) return thread;
  }
  return nullptr;
}

// With a maximum of 2, the first request gets the thread made by the constructor, a second one
// arriving while that is busy creates another, and a third waits for either to become idle.
std::shared_ptr<request_processing_thread_t> request_processing_scheduler_t::AcquireThread() {
  if (m_threads.size() < m_maxThreads) {
    if (m_port->is_completed()) throw exc::term_exc_t();
    if (auto idle = FirstIdle()) return idle;
    return CreateThread();
  }
  if (!m_idleSet->WaitAny(synch::kWorkerWaitMs)) {
    throw exc::runtime_exc_t("Timeout waiting for available asynchronous request processors.");
  }
  // The wait also ends when the port completes, so this is tested before looking for an idle
  // thread.
  if (m_port->is_completed()) throw exc::term_exc_t();
  if (auto idle = FirstIdle()) return idle;
  throw exc::runtime_exc_t("Empty list of unoccupied request processing threads.");
}

void request_processing_scheduler_t::Run(std::shared_ptr<IRequest> request) {
  AcquireThread()->Assign(std::move(request));
}

// Dropping the references runs each thread's destructor, which joins it; a request being processed
// is waited for.
void request_processing_scheduler_t::ReleaseThreads() { m_threads.clear(); }

basic_async_request_processor_t::basic_async_request_processor_t(std::uint64_t threads,
                                                                 std::shared_ptr<synch::i_completion_port> port)
    : m_port(std::move(port)) {
  auto scope = logging::core_logs::dmn.fail_trace(util::str_format(
      "Initializing controller for asynchronous request processing. Number of processing thread: [%1].", threads));
  try {
    // Must exist before the dispatcher starts, since that thread uses m_scheduler without checking
    // it.
    m_scheduler = std::make_shared<request_processing_scheduler_t>(threads, m_port);
    m_dispatcher = std::make_shared<synch::thread_t>(&basic_async_request_processor_t::DispatchLoop, this,
                                                     "Request processing dispatcher.");
    scope->finish_quietly();
  } catch (const std::exception& e) {
    scope->finish_failed();
    // Reached with a scheduler when the dispatcher could not be started. Completing the port first
    // lets the processing thread end normally, so its destructor has no open port to fail.
    if (m_scheduler) {
      m_port->set_completed();
      m_scheduler->ReleaseThreads();
    }
    exc::rethrow_with_msg("Failed to initialize asynchronous request processing controller.", e);
  }
}

basic_async_request_processor_t::~basic_async_request_processor_t() {
  try {
    Stop();
  } catch (const std::exception& e) {
    logging::core_logs::dmn.error_exc(e);
  }
}

void basic_async_request_processor_t::AddRequest(const std::shared_ptr<IRequest>& request) {
  try {
    // The test and the insertion share the lock under which Stop sets m_stopped. A request is
    // therefore either refused or already queued before Stop empties the queue, and none slips in
    // afterwards.
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_stopped || m_port->is_completed()) throw exc::runtime_exc_t(kStoppedText);
    m_queue.push_back(request);
    m_queueNotEmpty.set_state(true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot store asynchronous request processing.", e);
  }
}

std::size_t basic_async_request_processor_t::GetThreadCount() const {
  return m_scheduler ? m_scheduler->GetThreadCount() : 0;
}

void basic_async_request_processor_t::Stop() {
  try {
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      m_stopped = true;
    }
    if (m_dispatcher && m_dispatcher->is_running()) {
      // The port is still open if the owner did not complete it first; failing it wakes the
      // dispatcher so that the join can end.
      if (!m_port->is_completed()) {
        m_port->set_failed(exc::runtime_exc_t(
            "Attempts to destroy controller of asynchronous request processing was performed while dispatching "
            "thread was active."));
      }
      m_dispatcher->join(synch::kWorkerWaitMs);
    }
    if (m_scheduler) m_scheduler->ReleaseThreads();
    std::deque<std::shared_ptr<IRequest>> left;
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      // Taken out under the lock but abandoned outside it, so an Abandon that calls AddRequest
      // gets the stopped error instead of a deadlock.
      left.swap(m_queue);
    }
    for (const auto& request : left) AbandonRequest(request);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Destruction of controller of asynchronous request processing has failed.", e);
  }
}

void basic_async_request_processor_t::DispatchLoop(void* self) {
  static_cast<basic_async_request_processor_t*>(self)->Dispatch();
}

void basic_async_request_processor_t::Dispatch() {
  auto scope = logging::core_logs::dmn.fail_trace("Entering into a dispatch thread (asynchronous request processing).");
  try {
    const auto waitSet = synch::make_worker_wait_set(m_port, m_queueNotEmpty);
    for (;;) {
      if (!waitSet->WaitAny(synch::kWorkerWaitMs)) {
        throw exc::runtime_exc_t("Timeout waiting for pending processing requests.");
      }
      if (m_port->is_completed()) {
        scope->finish_quietly();
        // Joins the quiet exit below, so that a completed port is not logged as a failure.
        throw exc::term_exc_t();
      }
      DispatchOne();
    }
  } catch (const exc::term_exc_t&) {
    scope->finish_quietly();
  } catch (const std::exception& e) {
    logging::core_logs::dmn.error_exc("Fatal error of dispatching asynchronous request processing.", e);
    m_port->set_failed_with_msg("Fatal error of dispatching asynchronous request processing.", e);
  }
}

void basic_async_request_processor_t::DispatchOne() {
  try {
    std::shared_ptr<IRequest> request;
    {
      std::unique_lock<std::mutex> guard(m_queueLock);
      // A wake-up without a request clears the trigger, or the wait would return at once again and
      // again.
      if (m_queue.empty()) {
        m_queueNotEmpty.set_state(false);
        guard.unlock();
        logging::core_logs::dmn.info("Asynchronous request processing was skipped because requests queue is empty.");
        return;
      }
      request = std::move(m_queue.front());
      m_queue.pop_front();
      // With two requests queued the trigger stays set, and the next wait returns at once for the
      // second. Clearing it under the lock keeps it from erasing the signal of a concurrent
      // AddRequest.
      if (m_queue.empty()) m_queueNotEmpty.set_state(false);
    }
    if (!request) throw exc::runtime_exc_t("Invalid request for asynchronous processing.");
    try {
      m_scheduler->Run(request);
    } catch (const exc::term_exc_t&) {
      // The request has left the queue and no thread has taken it, so Stop would not find it; it
      // has to be abandoned here.
      AbandonRequest(request);
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Request dispatching failure.", e);
  }
}

}  // namespace io::request::baseimpl
