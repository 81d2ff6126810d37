// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "io/area/area.h"
#include "io/area/area_request_queue.h"

namespace io::area {

// One instance of a transformation (digest, compression, encryption or
// decryption). Each processing thread has its own instance, so an instance
// is only ever used by one thread.
class area_processor_t {
 public:
  class factory_t {
   public:
    virtual ~factory_t() = default;
    virtual std::shared_ptr<area_processor_t> Create() = 0;
    // The name of the processing algorithm in log lines and messages.
    virtual std::string GetName() = 0;
  };

  virtual ~area_processor_t() = default;
  // Once, on the processing thread, before its first request.
  virtual void OnThreadEnter() = 0;
  virtual std::string GetName() = 0;
  // Transforms the area in place; failures are thrown.
  virtual void Process(const area_ptr_t& area) = 0;
};

// An asynchronous area stage: requests go in with an id, and the callback
// hears the id back when the area is done.
class async_area_processor_t {
 public:
  class callback_t {
   public:
    virtual ~callback_t() = default;
    virtual void OnAreaProcessed(std::int32_t requestId) = 0;
  };

  virtual ~async_area_processor_t() = default;
  // Queues one request and returns at once.
  virtual void ProcessArea(std::int32_t requestId, const area_ptr_t& area,
                           const std::shared_ptr<callback_t>& callback) = 0;
  // Ends the stage's threads.
  virtual void Shutdown() = 0;
};

namespace baseimpl {

class delivery_gate_t;
class processing_scheduler_t;

// Applies one transformation to a stream of areas on a pool of processing
// threads: a dispatch thread takes requests in submission order and hands
// each to a free processing thread, starting a new one (up to the maximum)
// only when every existing one is busy. Results come back through the
// callbacks in completion order, on the processing threads.
//
// All threads of the job share the completion port: a failure anywhere fails
// it, and its completion ends every thread here at its next wake-up. The
// processor never completes the port; the owner does when the job is done.
// Once a thread of this processor has failed the port, no callback of the
// processor starts any more. Callbacks must not block and must not call
// Shutdown.
class basic_async_area_processor_t : public async_area_processor_t {
 public:
  using request_t = area_request_t<callback_t>;

  // `threads` is the largest number of processing threads (0 counts as 1).
  basic_async_area_processor_t(std::shared_ptr<area_processor_t::factory_t> factory, std::uint64_t threads,
                               std::shared_ptr<synch::i_completion_port> port);
  // Shutdown; a failure is logged.
  ~basic_async_area_processor_t() override;

  // Any thread; takes only the queue's lock.
  void ProcessArea(std::int32_t requestId, const area_ptr_t& area,
                   const std::shared_ptr<callback_t>& callback) override;
  // While the job is still open this stops it (the port fails with "Attempts
  // to destroy controller ..."); then joins the dispatch thread and releases
  // and joins the processing threads. Requests still queued are dropped
  // without a callback.
  void Shutdown() override;

 private:
  static void DispatchProc(void* argument);
  void DispatchBody();
  void DispatchLoop();

  std::shared_ptr<synch::thread_t> m_dispatchThread;
  std::shared_ptr<synch::i_completion_port> m_port;
  area_request_queue_t<callback_t> m_queue;
  std::shared_ptr<area_processor_t::factory_t> m_factory;
  std::shared_ptr<processing_scheduler_t> m_scheduler;
  std::string m_name;
  std::shared_ptr<delivery_gate_t> m_gate;
};

}  // namespace baseimpl
}  // namespace io::area
