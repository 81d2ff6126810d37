// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread.h"

#include <pthread.h>

#include <cxxabi.h>
#include <cerrno>
#include <mutex>

#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "core/posix/errno_exc.h"
#include "core/synch/stop_evt_collection.h"
#include "core/synch/thread_registrar.h"

namespace synch {

// The platform thread under a thread_t. It keeps track of whether it has
// been joined, so that a thread joined by terminate() is never joined or
// detached again (both would touch a released handle).
class platform_thread_t {
 public:
  // Starts the thread with its own copy of the record.
  explicit platform_thread_t(const thread_t::thread_exec_proc_t& record) {
    auto copy = std::make_unique<thread_t::thread_exec_proc_t>(record);
    const int rc = pthread_create(&m_handle, nullptr, &platform_thread_t::entry, copy.get());
    if (rc != 0) throw_system_error(rc, "boost::thread_resource_error");
    copy.release();
  }

  // A thread never joined is let go and ends on its own.
  ~platform_thread_t() {
    if (!m_joined) pthread_detach(m_handle);
  }

  platform_thread_t(const platform_thread_t&) = delete;
  platform_thread_t& operator=(const platform_thread_t&) = delete;

  std::uint64_t native_id() const { return static_cast<std::uint64_t>(m_handle); }

  // Without a time limit. On the thread itself: EDEADLK, nothing joined.
  void join() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_joined) return;
    if (pthread_equal(m_handle, pthread_self())) throw_system_error(EDEADLK, "boost thread: trying joining itself");
    const int rc = pthread_join(m_handle, nullptr);
    if (rc != 0) throw_system_error(rc, "boost thread: failed in pthread_join");
    m_joined = true;
  }

  // A thread already joined has ended: there is nothing left to cancel.
  void cancel_and_join() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_joined) return;
    const std::string id = util::to_str(native_id());
    int rc = pthread_cancel(m_handle);
    if (rc != 0) throw posix::errno_exc_t("Failed to terminate thread %1", id, rc);
    rc = pthread_join(m_handle, nullptr);
    if (rc != 0) throw posix::errno_exc_t("Failed to terminate thread %1", id, rc);
    m_joined = true;
  }

 private:
  static void* entry(void* param) {
    const std::unique_ptr<thread_t::thread_exec_proc_t> record(static_cast<thread_t::thread_exec_proc_t*>(param));
    (*record)();
    return nullptr;
  }

  std::mutex m_mutex;
  pthread_t m_handle{};
  bool m_joined = false;
};

namespace {

// Sets the finished event on every way out of the body, the forced
// unwinding of a cancelled thread included, so no joiner waits for a
// thread that is gone.
class finished_guard_t {
 public:
  explicit finished_guard_t(const std::shared_ptr<posix::posix_manual_reset_event_t>& finished)
      : m_finished(finished) {}
  ~finished_guard_t() {
    try {
      m_finished->set();
    } catch (const std::exception& e) {
      logging::log_exception(e);
    }
  }
  finished_guard_t(const finished_guard_t&) = delete;
  finished_guard_t& operator=(const finished_guard_t&) = delete;

 private:
  const std::shared_ptr<posix::posix_manual_reset_event_t>& m_finished;
};

}  // namespace

void thread_t::thread_exec_proc_t::operator()() const {
  const finished_guard_t finishedGuard(finished);
  try {
    const std::shared_ptr<CThreadContext> context = CThreadContext::GetCurrent();
    context->SetParent(creatorContext);
    threadId->store(get_current_thread_id(), std::memory_order_release);
    const auto registration = register_current_thread(role, creatorId);
    const CStopEvtThreadRegistration stopRegistration(creatorId);
    procedure(argument);
  } catch (const std::exception& e) {
    logging::log_exception(e);
    const std::string text = util::str_format_numbered("Thread [%1](%2) failed.", role, util::to_str(threadId->load()));
    try {
      port->set_failed_with_msg(text, e);
    } catch (const std::exception& stored) {
      logging::log_exception(stored);
    }
  } catch (...) {
    // The unwinding of a cancelled thread is no C++ exception and must go on
    // to the thread's end; any other exception would end the process here.
    if (abi::__cxa_current_exception_type() == nullptr) throw;
    const exc::runtime_exc_t unknown("Thread procedure has thrown an exception of unknown type.");
    logging::log_exception(unknown);
    const std::string text = util::str_format_numbered("Thread [%1](%2) failed.", role, util::to_str(threadId->load()));
    try {
      port->set_failed_with_msg(text, unknown);
    } catch (const std::exception& stored) {
      logging::log_exception(stored);
    }
  }
}

thread_t::thread_t(thread_proc_t procedure, void* argument, const std::string& role)
    : m_threadId(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_finished(std::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_port(std::make_shared<completion_port_t>()) {
  start(procedure, argument, role);
}

thread_t::thread_t(thread_proc_t procedure, void* argument, const std::string& role,
                   const std::shared_ptr<i_completion_port>& port)
    : m_threadId(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_finished(std::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_port(port) {
  if (!m_port) throw exc::runtime_exc_t("Cannot start thread [%1]: no completion port.", role);
  start(procedure, argument, role);
}

void thread_t::start(thread_proc_t procedure, void* argument, const std::string& role) {
  const thread_exec_proc_t record{
      procedure, argument, m_finished, role, m_threadId, get_current_thread_id(), m_port, CThreadContext::GetCurrent()};
  m_thread = std::make_shared<platform_thread_t>(record);
}

thread_t::~thread_t() {
  try {
    if (m_thread) m_thread->join();
  } catch (const std::exception& e) {
    logging::log_error_exc("thread_t::thread_t", e);
  }
}

std::string thread_t::id_text() const {
  return m_threadId ? util::to_str(m_threadId->load(std::memory_order_acquire)) : std::string("unknown");
}

void thread_t::join(std::int32_t ms) {
  try {
    if (!m_finished->wait(ms))
      throw exc::runtime_exc_t("Thread not finished within [%1] milliseconds.", util::to_str(ms));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait for thread [%1] to finish.", id_text(), e);
  }
}

bool thread_t::wait(std::int32_t ms) { return m_finished->wait(ms); }

bool thread_t::is_running() { return !m_finished->wait(0); }

bool thread_t::is_alive() {
  if (!m_thread) throw exc::runtime_exc_t("Cannot get thread id: m_ptr_boost_thread not set.");
  return is_running();
}

std::uint64_t thread_t::get_id() const {
  if (!m_thread) throw exc::runtime_exc_t("Cannot get thread id. m_ptr_boost_thread not set.");
  return m_thread->native_id();
}

void thread_t::terminate() {
  if (!m_thread) throw exc::runtime_exc_t("Cannot terminate thread: m_ptr_boost_thread not set.");
  m_thread->cancel_and_join();
}

void set_current_thread_name(const std::string& name) {}

}  // namespace synch
