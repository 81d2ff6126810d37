// SPDX-License-Identifier: GPL-3.0-or-later
#include <pthread.h>

#include <cerrno>
#include <mutex>

#include "core/posix/errno_exc.h"
#include "core/synch/platform_thread.h"

namespace synch {

struct platform_thread_t::state_t {
  std::mutex mutex;
  pthread_t handle{};
  bool joined = false;

  static void* entry(void* param) {
    const std::unique_ptr<thread_t::thread_exec_proc_t> record(static_cast<thread_t::thread_exec_proc_t*>(param));
    (*record)();
    return nullptr;
  }
};

platform_thread_t::platform_thread_t(const thread_t::thread_exec_proc_t& record)
    : m_state(std::make_unique<state_t>()) {
  auto copy = std::make_unique<thread_t::thread_exec_proc_t>(record);
  const int rc = pthread_create(&m_state->handle, nullptr, &state_t::entry, copy.get());
  if (rc != 0) throw_system_error(rc, "boost::thread_resource_error");
  copy.release();
}

platform_thread_t::~platform_thread_t() {
  if (!m_state->joined) pthread_detach(m_state->handle);
}

std::uint64_t platform_thread_t::native_id() const { return static_cast<std::uint64_t>(m_state->handle); }

void platform_thread_t::join() {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  if (m_state->joined) return;
  if (pthread_equal(m_state->handle, pthread_self())) throw_system_error(EDEADLK, "boost thread: trying joining itself");
  const int rc = pthread_join(m_state->handle, nullptr);
  if (rc != 0) throw_system_error(rc, "boost thread: failed in pthread_join");
  m_state->joined = true;
}

void platform_thread_t::cancel_and_join() {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  if (m_state->joined) return;
  const std::string id = util::to_str(native_id());
  int rc = pthread_cancel(m_state->handle);
  if (rc != 0) throw posix::errno_exc_t("Failed to terminate thread %1", id, rc);
  rc = pthread_join(m_state->handle, nullptr);
  if (rc != 0) throw posix::errno_exc_t("Failed to terminate thread %1", id, rc);
  m_state->joined = true;
}

// Threads keep the platform's default name in this build.
void on_platform_thread_start(const std::string&) {}

void set_current_thread_name(const std::string&) {}

}  // namespace synch
