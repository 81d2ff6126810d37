// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread.h"

#include <cxxabi.h>

#include <mutex>

#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "core/synch/platform_thread.h"
#include "core/synch/stop_evt_collection.h"
#include "core/synch/thread_registrar.h"

namespace synch {

namespace {

// Sets the finished event on every way out of the body, the forced
// unwinding of a cancelled thread included, so no joiner waits for a
// thread that is gone.
class finished_guard_t {
 public:
  explicit finished_guard_t(const std::shared_ptr<posix_event_t>& finished)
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
  // A reference, not a copy: the guard must not outlive the shared pointer it was given. In
  // operator() that pointer is a field of the record being run.
  const std::shared_ptr<posix_event_t>& m_finished;
};

}  // namespace

void thread_t::thread_exec_proc_t::operator()() const {
  // Declared outside the try block so that it is destroyed last. By the time the event is set, the
  // registrations are undone and a failure has been logged and offered to the port, so a joiner
  // that wakes can look at the port at once.
  const finished_guard_t finishedGuard(finished);
  try {
    const std::shared_ptr<CThreadContext> context = CThreadContext::GetCurrent();
    context->SetParent(creatorContext);
    // Pairs with the acquire load in id_text. Until this line runs the id is 0, so a failure in
    // the two lines above is reported as "Thread [role](0) failed.".
    threadId->store(get_current_thread_id(), std::memory_order_release);
    const auto registration = register_current_thread(role, creatorId);
    // The creator's stop event is looked up now, on the new thread, and not when the thread_t was
    // built. The entry goes again before any handler below runs.
    const CStopEvtThreadRegistration stopRegistration(creatorId);
    on_platform_thread_start(role);
    procedure(argument);
  } catch (const std::exception& e) {
    logging::log_exception(e);
    const std::string text = util::str_format_numbered("Thread [%1](%2) failed.", role, util::to_str(threadId->load()));
    try {
      // Storing the failure may itself throw, and an exception leaving the thread body would end
      // the process, so the second one is only logged.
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

// The id, the finished event and the port are held by shared pointers because the running thread
// uses them through its own copy of the record. They must be set before start copies them.
thread_t::thread_t(thread_proc_t procedure, void* argument, const std::string& role)
    : m_threadId(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_finished(std::make_shared<posix_event_t>(false)),
      m_port(std::make_shared<completion_port_t>()) {
  start(procedure, argument, role);
}

thread_t::thread_t(thread_proc_t procedure, void* argument, const std::string& role,
                   const std::shared_ptr<i_completion_port>& port)
    : m_threadId(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_finished(std::make_shared<posix_event_t>(false)),
      m_port(port) {
  if (!m_port) throw exc::runtime_exc_t("Cannot start thread [%1]: no completion port.", role);
  start(procedure, argument, role);
}

void thread_t::start(thread_proc_t procedure, void* argument, const std::string& role) {
  // The creator's id and context are read here because this still runs on the creating thread;
  // inside operator() the same calls would return those of the new thread.
  const thread_exec_proc_t record{
      procedure, argument, m_finished, role, m_threadId, get_current_thread_id(), m_port, CThreadContext::GetCurrent()};
  m_thread = std::make_shared<platform_thread_t>(record);
}

thread_t::~thread_t() {
  try {
    // This join has no time limit, so destroying the object blocks until the procedure has
    // returned.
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
    // Waits for the finished event and does not join the platform thread, which the destructor or
    // terminate does. The time-out is thrown inside the try block so that it gets the same "Failed
    // to wait" context as a failing wait: with ms = 500 the inner text is "Thread not finished
    // within [500] milliseconds.".
    if (!m_finished->wait(ms))
      throw exc::runtime_exc_t("Thread not finished within [%1] milliseconds.", util::to_str(ms));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait for thread [%1] to finish.", id_text(), e);
  }
}

bool thread_t::wait(std::int32_t ms) { return m_finished->wait(ms); }

// Also true for a thread that has been created but has not reached its procedure yet, since only
// the end of the body or terminate sets the event.
bool thread_t::is_running() { return !m_finished->wait(0); }

bool thread_t::is_alive() {
  if (!m_thread) throw exc::runtime_exc_t("Cannot get thread id: m_ptr_boost_thread not set.");
  return is_running();
}

std::uint64_t thread_t::get_id() const {
  if (!m_thread) throw exc::runtime_exc_t("Cannot get thread id. m_ptr_boost_thread not set.");
  // Asks the platform thread, so it does not depend on the new thread having stored its id, as
  // id_text does.
  return m_thread->native_id();
}

void thread_t::terminate() {
  if (!m_thread) throw exc::runtime_exc_t("Cannot terminate thread: m_ptr_boost_thread not set.");
  // If this throws, the event below is not set here, so is_running does not report a thread as
  // ended when it could not be cancelled.
  m_thread->cancel_and_join();
  // A thread the system ended without unwinding (the Windows build) never
  // reached its own last step.
  m_finished->set();
}

}  // namespace synch
