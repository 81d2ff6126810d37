// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/processing_scheduler.h"

#include <climits>

#include "core/exc/rethrow.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"

namespace io::area::baseimpl {

// Spreads areas over a growing set of worker threads, each with a slot for one request. Dispatch
// finds or adds a free thread and Assign fills its slot; the thread processes the area, reports
// through the callback and frees the slot again. The scheduler waits on one trigger set fed by the
// threads' free signals and the port's completion. The gate's lock keeps results and failures
// apart: callbacks run under it shared, and Fail takes it exclusively.
void delivery_gate_t::Fail(synch::i_completion_port& port, const std::exception& e) {
  std::unique_lock<std::shared_mutex> exclusive(m_mutex);
  port.set_failed(e);
}

// Waits for running callbacks to return. A callback must not call it, since its own thread already
// holds the lock shared.
void delivery_gate_t::Fail(synch::i_completion_port& port, const std::string& text, const std::exception& e) {
  std::unique_lock<std::shared_mutex> exclusive(m_mutex);
  port.set_failed_with_msg(text, e);
}

processing_thread_t::processing_thread_t(std::shared_ptr<area_processor_t> processor,
                                         std::shared_ptr<synch::i_completion_port> port,
                                         std::shared_ptr<synch::wait_any_signaler_t> signaler,
                                         std::shared_ptr<delivery_gate_t> gate)
    : m_processor(std::move(processor)), m_port(std::move(port)), m_gate(std::move(gate)) {
  if (!m_processor || !m_port || !signaler || !m_gate) throw exc::runtime_exc_t("nullptr");
  m_name = m_processor->GetName();
  m_free.subscribe(std::move(signaler));
  // Started last, because the new thread gets a bare pointer to this object and may enter Body
  // before the constructor returns. The name and triggers it uses have to be ready by then.
  m_thread = std::make_shared<synch::thread_t>(&processing_thread_t::ThreadProc, this, "Processing thread: " + m_name);
}

processing_thread_t::~processing_thread_t() {
  // An exception must not leave a destructor, so failures of the shutdown are logged here.
  try {
    if (m_thread && m_thread->is_running()) {
      if (!m_port->is_completed()) {
        static const char* const kText =
            "Asynchronous processing thread: destructor called before the processing thread has finished.";
        logging::channels::dmn().info(kText);
        // Completing the port is what makes Loop end, so this has to come before the join.
        m_gate->Fail(*m_port, exc::runtime_exc_t(kText));
      }
      m_thread->join(synch::kWorkerWaitMs);
    }
  } catch (const std::exception& e) {
    logging::channels::dmn().error_exc(e);
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_callback.reset();
    m_area.reset();
  }
  m_port.reset();
  m_thread.reset();
  m_processor.reset();
}

void processing_thread_t::Assign(std::int32_t requestId, area_ptr_t area, std::shared_ptr<callback_t> callback) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The slot holds one request; a second would overwrite one that is still waiting or in work.
  if (!m_free.get_state()) throw exc::runtime_exc_t("Processing thread busy.");
  m_free.set_state(false);
  m_requestId = requestId;
  m_area = std::move(area);
  m_callback = std::move(callback);
  // Wakes Loop. ProcessOne reads the slot under the same mutex and so finds it completely filled.
  m_requested.set_state(true);
}

// m_free rises last: by the time AcquireFreeThread can pick this thread, the old area and callback
// have been let go. Lowering m_requested keeps Loop from waking again for the finished request.
void processing_thread_t::ReleaseSlot() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_requested.set_state(false);
  m_callback.reset();
  m_area.reset();
  m_requestId = 0;
  m_free.set_state(true);
}

void processing_thread_t::ThreadProc(void* argument) { static_cast<processing_thread_t*>(argument)->Body(); }

void processing_thread_t::Body() {
  try {
    Loop();
  } catch (const exc::term_exc_t&) {
    logging::channels::dmn().info(util::str_format_numbered("Processing thread was terminated (%1).", m_name));
    // Left open, the job would wait for ever for this thread's request.
    if (!m_port->is_completed()) m_gate->Fail(*m_port, synch::make_termination_exc());
  } catch (const std::exception& e) {
    // Logging or failing the port may throw as well, and that must not escape the thread
    // procedure.
    try {
      logging::channels::dmn().error_exc(e);
      m_gate->Fail(*m_port, util::str_format_numbered("Processing thread failure. Processing algorithm: [%1].", m_name),
                   e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
  }
}

void processing_thread_t::Loop() {
  // Destroyed before the handlers of Body log, so its " Failed." comes first.
  logging::trace_fail_t scope(
      logging::channels::dmn(),
      util::str_format_numbered("Entering processing thread. Processing algorithm: [%1].", m_name));
  // Runs on the worker thread itself, once, before its first request. If it throws, Body fails the
  // job.
  m_processor->OnThreadEnter();
  const auto waitSet = synch::make_worker_wait_set(m_port, m_requested);
  for (;;) {
    // Staying idle for kWorkerWaitMs counts as an error too, and through Body it fails the whole
    // job.
    if (!waitSet->WaitAny(synch::kWorkerWaitMs))
      throw exc::runtime_exc_t("Timeout waiting for any events related to processing thread.");
    // Completion is tested before the request, so a request that was assigned but not yet begun is
    // dropped once the job has ended.
    if (m_port->is_completed()) break;
    ProcessOne();
  }
  // Reached on the normal way out alone; an exception skips it, and the trace then reports a
  // failure.
  scope.finish_ok();
}

void processing_thread_t::ProcessOne() {
  std::int32_t requestId = 0;
  area_ptr_t area;
  std::shared_ptr<callback_t> callback;
  {
    // Copies the request so that the mutex is not held during processing. The slot still counts as
    // taken, because m_free stays false until ReleaseSlot.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_area && m_callback) {
      requestId = m_requestId;
      area = m_area;
      callback = m_callback;
    }
  }
  if (area) {
    // If this throws, the slot is not released: the thread ends and Body fails the port, so no
    // further request lands here.
    m_processor->Process(area);
    area.reset();
    // The test of the port and the callback share one hold of the lock; otherwise a failure
    // through the gate could slip in between them. Being shared, it lets several threads deliver
    // at once.
    std::shared_lock<std::shared_mutex> shared(m_gate->Mutex());
    // A job that ended meanwhile takes no more results.
    if (!m_port->is_completed()) callback->OnAreaProcessed(requestId);
  } else {
    logging::channels::dmn().info(util::str_format_numbered(
        "Skipping block processing because processing request is not specified. Algorithm: [%1].", m_name));
  }
  // Dropped before the slot is freed, so a thread that shows as free holds no reference to the
  // last callback.
  callback.reset();
  ReleaseSlot();
}

processing_scheduler_t::processing_scheduler_t(std::uint64_t max, std::shared_ptr<area_processor_t::factory_t> factory,
                                               std::shared_ptr<synch::i_completion_port> port,
                                               std::shared_ptr<delivery_gate_t> gate, const std::string& algorithm)
    : m_factory(std::move(factory)), m_port(std::move(port)), m_max(max == 0 ? 1 : max), m_gate(std::move(gate)) {
  try {
    if (!m_factory || !m_port || !m_gate) throw exc::runtime_exc_t("nullptr");
    // Thread ids and the port's trigger id are 32-bit trigger ids of one set.
    if (m_max >= static_cast<std::uint64_t>(INT32_MAX))
      throw exc::runtime_exc_t("Number of processing threads is out of range: [%1].", util::to_str(m_max));
    // Threads take the ids from 0 to m_max - 1 and the port takes m_max. With a maximum of 4 there
    // are 5 triggers, and the port's is 4.
    m_triggers = std::make_shared<synch::wait_any_trigger_t>(m_max + 1);
    // The first thread is made at once, so a factory that cannot deliver a processor fails the
    // construction and not a later Dispatch.
    AddThread();
    m_port->subscribe_completed(
        std::make_shared<synch::wait_any_signaler_t>(m_triggers, static_cast<std::int32_t>(m_max)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        util::str_format_numbered(
            "Initialization of  asynchronous processing scheduler has failed. Processing algorithm: [%1].", algorithm),
        e);
  }
}

std::shared_ptr<processing_thread_t> processing_scheduler_t::AddThread() {
  std::shared_ptr<area_processor_t> processor = m_factory->Create();
  // The id is the thread's future index in m_threads, so it must be taken before the push_back.
  auto signaler = std::make_shared<synch::wait_any_signaler_t>(m_triggers, static_cast<std::int32_t>(m_threads.size()));
  auto thread = std::make_shared<processing_thread_t>(std::move(processor), m_port, std::move(signaler), m_gate);
  m_threads.push_back(thread);
  return thread;
}

std::shared_ptr<processing_thread_t> processing_scheduler_t::AcquireFreeThread() {
  // Below the limit this does not wait: an idle thread is reused, and if there is none another is
  // added. With a maximum of 4 and two busy threads, the third is created here.
  if (m_threads.size() < m_max) {
    if (m_port->is_completed()) throw exc::term_exc_t();
    for (const auto& thread : m_threads)
      if (thread->IsFree()) return thread;
    return AddThread();
  }
  if (!m_triggers->WaitAny(synch::kWorkerWaitMs))
    throw exc::runtime_exc_t("Timeout waiting for available asynchronous data processors.");
  // The port's completion ends the wait as well, so it has to be ruled out before looking for a
  // free thread.
  if (m_port->is_completed()) throw exc::term_exc_t();
  for (const auto& thread : m_threads)
    if (thread->IsFree()) return thread;
  throw exc::runtime_exc_t("Empty list of unoccupied processing threads.");
}

// Returns after the hand-over; the result arrives through the callback on the worker thread. Calls
// must come one at a time, since m_threads has no lock and a free thread is not claimed until
// Assign.
void processing_scheduler_t::Dispatch(std::int32_t requestId, area_ptr_t area, std::shared_ptr<callback_t> callback) {
  AcquireFreeThread()->Assign(requestId, std::move(area), std::move(callback));
}

// Meant for a job that has ended: the destructor of a thread still running fails a port that is
// open.
void processing_scheduler_t::ReleaseThreads() {
  std::vector<std::shared_ptr<processing_thread_t>> threads;
  threads.swap(m_threads);
  // Each thread is joined as its last reference goes, here unless the
  // caller still holds one.
  threads.clear();
}

}  // namespace io::area::baseimpl
