// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/synch/completion_port.h"
#include "core/synch/trigger.h"
#include "core/synch/wait_any_trigger.h"
#include "core/win/request.h"

namespace synch {
class thread_t;
}

namespace io::request::baseimpl {

// One processing thread: runs the request it is given, then is idle again.
class request_processing_thread_t {
 public:
  request_processing_thread_t(std::shared_ptr<synch::i_completion_port> port,
                              std::shared_ptr<synch::wait_any_signaler_t> idleSignaler);
  // Fails the port when the thread still runs on an open port, then joins.
  ~request_processing_thread_t();
  request_processing_thread_t(const request_processing_thread_t&) = delete;
  request_processing_thread_t& operator=(const request_processing_thread_t&) = delete;

  bool IsIdle() const;
  // "Processing thread busy." when it is not idle.
  void Assign(std::shared_ptr<IRequest> request);

 private:
  static void Loop(void* self);
  void Run();

  std::shared_ptr<synch::thread_t> m_thread;
  std::shared_ptr<synch::i_completion_port> m_port;
  mutable std::mutex m_mutex;
  std::shared_ptr<IRequest> m_request;
  synch::trigger_t m_idle{true};
  synch::trigger_t m_ready{false};
};

// Hands requests to the first idle processing thread, creating threads on
// demand up to the count. Touched only by the dispatch thread, and by Stop
// once that has been joined.
class request_processing_scheduler_t {
 public:
  request_processing_scheduler_t(std::uint64_t maxThreads, std::shared_ptr<synch::i_completion_port> port);
  // Waits for an idle thread when all exist; exc::term_exc_t once the port completed.
  void Run(std::shared_ptr<IRequest> request);
  void ReleaseThreads();
  std::size_t GetThreadCount() const { return m_threads.size(); }

 private:
  std::shared_ptr<request_processing_thread_t> AcquireThread();
  std::shared_ptr<request_processing_thread_t> FirstIdle() const;
  std::shared_ptr<request_processing_thread_t> CreateThread();

  std::vector<std::shared_ptr<request_processing_thread_t>> m_threads;
  std::shared_ptr<synch::wait_any_trigger_t> m_idleSet;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::uint64_t m_maxThreads;
};

// A dispatch thread and up to `threads` processing threads over the owner's
// port: completing the port stops them all, and a failure on any thread
// fails the port. The owner completes the port and then calls Stop.
class basic_async_request_processor_t : public async_request_processor_t {
 public:
  basic_async_request_processor_t(std::uint64_t threads, std::shared_ptr<synch::i_completion_port> port);
  ~basic_async_request_processor_t() override;
  basic_async_request_processor_t(const basic_async_request_processor_t&) = delete;
  basic_async_request_processor_t& operator=(const basic_async_request_processor_t&) = delete;

  // Once the port has completed or failed nothing would ever run the
  // request: "Asynchronous request processing is stopped." is thrown then.
  // Requests accepted but never run are abandoned with that text by Stop.
  void AddRequest(const std::shared_ptr<IRequest>& request) override;
  void Stop() override;

  // Processing threads made so far (for tests and reports).
  std::size_t GetThreadCount() const;

 private:
  static void DispatchLoop(void* self);
  void Dispatch();
  void DispatchOne();

  std::shared_ptr<synch::thread_t> m_dispatcher;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::mutex m_queueLock;
  std::deque<std::shared_ptr<IRequest>> m_queue;
  bool m_stopped = false;
  synch::trigger_t m_queueNotEmpty{false};
  std::shared_ptr<request_processing_scheduler_t> m_scheduler;
  std::size_t m_threadCount = 0;
};

}  // namespace io::request::baseimpl
