// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/abortable_queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/trigger.h"

namespace synch {

template <class T, class TRef>
struct abortable_queue_t<T, TRef>::shared_state_t {
  std::mutex lock;
  std::condition_variable signal;
  // Copies of the port's state, changed under `lock` by the sinks below.
  bool completed = false;
  bool failed = false;
};

namespace {

// Sets its flag and wakes the waiters under the queue's own lock, so a waiter
// that has just found the flag clear cannot miss the change. It runs under the
// port's lock: the queue therefore never calls the port while holding its own.
template <class State>
class port_flag_sink_t : public trigger_sink_t {
 public:
  port_flag_sink_t(std::shared_ptr<State> state, bool State::*flag) : m_state(std::move(state)), m_flag(flag) {}
  void notify(bool state) override {
    std::unique_lock<std::mutex> guard(m_state->lock);
    (*m_state).*m_flag = state;
    m_state->signal.notify_all();
  }

 private:
  std::shared_ptr<State> m_state;
  bool State::*m_flag;
};

// Measured on the steady clock, so a change of the wall clock neither ends
// a wait early nor stretches it.
std::chrono::steady_clock::time_point wait_deadline(std::uint64_t us) {
  return std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<std::int64_t>(us));
}

[[noreturn]] void throw_port_failure(const i_completion_port& port) {
  port.throw_if_failed();
  throw exc::runtime_exc_t("Stream buffers queue is aborted.");
}

}  // namespace

template <class T, class TRef>
abortable_queue_t<T, TRef>::abortable_queue_t(std::shared_ptr<i_completion_port> port, std::uint64_t capacity)
    : m_state(std::make_shared<shared_state_t>()), m_port(std::move(port)), m_capacity(capacity) {
  // The subscriptions are never removed; they keep the state alive with the port.
  m_port->subscribe_completed(std::make_shared<port_flag_sink_t<shared_state_t>>(m_state, &shared_state_t::completed));
  m_port->subscribe_failed(std::make_shared<port_flag_sink_t<shared_state_t>>(m_state, &shared_state_t::failed));
}

template <class T, class TRef>
abortable_queue_t<T, TRef>::~abortable_queue_t() {
  std::unique_lock<std::mutex> guard(m_state->lock);
  while (!m_items.empty()) m_items.pop_front();
}

template <class T, class TRef>
void abortable_queue_t<T, TRef>::Push(const TRef& item) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  while (m_items.size() >= m_capacity && !m_state->failed)
    m_state->signal.wait_until(guard, wait_deadline(kWaitSliceUs));
  if (m_state->failed) {
    guard.unlock();
    throw_port_failure(*m_port);
  }
  m_items.push_back(item);
  m_state->signal.notify_all();
}

template <class T, class TRef>
TRef abortable_queue_t<T, TRef>::Pop() {
  std::unique_lock<std::mutex> guard(m_state->lock);
  while (m_items.empty()) {
    if (m_state->completed) {
      guard.unlock();
      m_port->throw_if_failed();
      return TRef();
    }
    m_state->signal.wait_until(guard, wait_deadline(kWaitSliceUs));
  }
  TRef item = std::move(m_items.front());
  m_items.pop_front();
  m_state->signal.notify_all();
  return item;
}

template class abortable_queue_t<io::block::CContentBuf, io::block::content_ref_t>;

}  // namespace synch
