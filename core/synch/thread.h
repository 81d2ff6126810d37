// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/synch/event.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread_context.h"
#include "core/synch/thread_id.h"

namespace synch {

class platform_thread_t;

// The one way the program starts a thread of its own. The thread runs a
// plain procedure under a role name: it gets a context linked to its
// creator's, shares its creator's stop event, is registered with the thread
// monitor (which logs "Thread started..." and "Thread finished..."), and a
// failure of the procedure is logged once and kept in the completion port,
// never left to end the process. Setting the "finished" event is the very
// last thing the thread's own code does, so a successful join means the
// procedure has returned and its failure, if any, is in the port.
//
// The owner holds it by a shared pointer and calls it from one thread at a
// time; the new thread shares only the finished event, the port and the id
// cell with it, each safe to use from both.
class thread_t {
 public:
  using thread_proc_t = void (*)(void* argument);

  // What the new thread receives, by value.
  struct thread_exec_proc_t {
    thread_proc_t procedure;
    void* argument;
    std::shared_ptr<posix_event_t> finished;
    std::string role;
    std::shared_ptr<std::atomic<std::uint64_t>> threadId;
    std::uint64_t creatorId;
    std::shared_ptr<i_completion_port> port;
    std::shared_ptr<CThreadContext> creatorContext;

    // The thread body; never throws a std::exception.
    void operator()() const;
  };

  // Returns once the platform thread exists; the procedure may not have
  // begun. A platform that refuses a thread throws its resource error
  // (boost::system::system_error, EAGAIN) and nothing runs.
  thread_t(thread_proc_t procedure, void* argument, const std::string& role);
  // The same, with the failure going to the given port.
  thread_t(thread_proc_t procedure, void* argument, const std::string& role,
           const std::shared_ptr<i_completion_port>& port);
  // Joins without a time limit, except on the thread itself: that is logged
  // under "thread_t::thread_t" and the thread is let go to end on its own.
  ~thread_t();
  thread_t(const thread_t&) = delete;
  thread_t& operator=(const thread_t&) = delete;

  // Waits for the finished event (-1 is 21 days), success or failure alike.
  // Not finished in time: "Thread not finished within [%1] milliseconds.";
  // that and any failure of the wait gain the trace line
  // "Failed to wait for thread [%1] to finish.".
  void join(std::int32_t ms);
  // The same wait; whether the thread finished in time.
  bool wait(std::int32_t ms);
  // True from construction until the finished event is set, also before
  // the procedure has begun.
  bool is_running();
  bool is_alive();
  // Native handle of the platform thread.
  std::uint64_t get_id() const;

  bool is_failed() const { return m_port->is_failed(); }
  std::string get_error_text() const { return m_port->get_error_text(); }
  // Throws the stored failure with its own type; else returns.
  void throw_if_failed() const { m_port->throw_if_failed(); }
  std::shared_ptr<i_completion_port> get_port() const { return m_port; }

  // Cancels the platform thread (pthread_cancel) and joins it. The finished
  // event is set on the way out of a cancelled body too. Failures throw
  // posix::errno_exc_t "Failed to terminate thread %1" (exc::win_sys_exc_t
  // on Windows, whose TerminateThread ends the thread without unwinding).
  void terminate();

 private:
  void start(thread_proc_t procedure, void* argument, const std::string& role);
  std::string id_text() const;

  std::shared_ptr<std::atomic<std::uint64_t>> m_threadId;
  std::shared_ptr<posix_event_t> m_finished;
  std::shared_ptr<i_completion_port> m_port;
  std::shared_ptr<platform_thread_t> m_thread;
};

// Does nothing in this build: threads keep the platform's default name.
void set_current_thread_name(const std::string& name);

}  // namespace synch
