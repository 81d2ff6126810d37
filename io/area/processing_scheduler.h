// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/synch/trigger.h"
#include "io/area/async_area_processor.h"
#include "core/synch/wait_any_trigger.h"

namespace io::area::baseimpl {

// Orders the callbacks of one processor against its failure reports: a
// callback runs with the gate shared, a report takes it exclusively. So once
// a thread of the processor has failed the port, no callback of the
// processor is under way or starts later (each checks the port first).
class delivery_gate_t {
 public:
  void Fail(synch::i_completion_port& port, const std::exception& e);
  void Fail(synch::i_completion_port& port, const std::string& text, const std::exception& e);
  std::shared_mutex& Mutex() { return m_mutex; }

 private:
  std::shared_mutex m_mutex;
};

// One processing thread with its own transformation instance and a slot for
// exactly one request. The slot is free -> (Assign) requested -> (processed,
// callback called) free again; a thread that failed stays busy.
//
// Lock order: slot mutex -> free or requested trigger -> the scheduler's
// trigger set or the thread's wait set.
class processing_thread_t {
 public:
  using callback_t = async_area_processor_t::callback_t;

  // Subscribes `signaler` to the free trigger (so the scheduler sees the new
  // thread free at once) and starts the thread.
  processing_thread_t(std::shared_ptr<area_processor_t> processor, std::shared_ptr<synch::i_completion_port> port,
                      std::shared_ptr<synch::wait_any_signaler_t> signaler, std::shared_ptr<delivery_gate_t> gate);
  // While the thread runs and the job is open this stops the job; then joins.
  // Never throws.
  ~processing_thread_t();
  processing_thread_t(const processing_thread_t&) = delete;
  processing_thread_t& operator=(const processing_thread_t&) = delete;

  bool IsFree() const { return m_free.get_state(); }
  // "Processing thread busy." when the slot holds a request.
  void Assign(std::int32_t requestId, area_ptr_t area, std::shared_ptr<callback_t> callback);

 private:
  static void ThreadProc(void* argument);
  void Body();
  void Loop();
  void ProcessOne();
  void ReleaseSlot();

  std::shared_ptr<area_processor_t> m_processor;
  std::shared_ptr<synch::thread_t> m_thread;
  std::shared_ptr<synch::i_completion_port> m_port;
  // The slot.
  std::mutex m_mutex;
  std::int32_t m_requestId = 0;
  area_ptr_t m_area;
  std::shared_ptr<callback_t> m_callback;
  synch::trigger_t m_free{true};
  synch::trigger_t m_requested{false};

  std::string m_name;
  std::shared_ptr<delivery_gate_t> m_gate;
};

// Owns the processing threads of one processor and finds a free one,
// growing their number on demand up to the maximum. Trigger i of its set
// follows whether thread i is free, trigger max whether the port is
// completed. Used by the dispatch thread only (and by the owner once that
// has ended).
class processing_scheduler_t {
 public:
  using callback_t = async_area_processor_t::callback_t;

  // Starts the first processing thread. A failure gains "Initialization of
  // asynchronous processing scheduler has failed. ...".
  processing_scheduler_t(std::uint64_t max, std::shared_ptr<area_processor_t::factory_t> factory,
                         std::shared_ptr<synch::i_completion_port> port, std::shared_ptr<delivery_gate_t> gate,
                         const std::string& algorithm);
  processing_scheduler_t(const processing_scheduler_t&) = delete;
  processing_scheduler_t& operator=(const processing_scheduler_t&) = delete;

  std::shared_ptr<processing_thread_t> AddThread();
  // Blocks while all `max` threads are busy; throws exc::term_exc_t once the
  // port is completed.
  std::shared_ptr<processing_thread_t> AcquireFreeThread();
  void Dispatch(std::int32_t requestId, area_ptr_t area, std::shared_ptr<callback_t> callback);
  // Empties the list; each thread is joined when its last holder lets go.
  void ReleaseThreads();

 private:
  std::shared_ptr<area_processor_t::factory_t> m_factory;
  std::vector<std::shared_ptr<processing_thread_t>> m_threads;
  std::shared_ptr<synch::wait_any_trigger_t> m_triggers;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::uint64_t m_max;
  std::shared_ptr<delivery_gate_t> m_gate;
};

}  // namespace io::area::baseimpl
