// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace synch {

// Hears every change of a trigger's state. notify runs on the thread that
// changed the state, under the trigger's mutex (and a completion port's, when
// the trigger belongs to one): it must not call back into either.
class trigger_sink_t {
 public:
  virtual ~trigger_sink_t() = default;
  virtual void notify(bool state) = 0;
};

// A boolean state that tells its sinks each time it changes. Sinks stay
// subscribed for the life of the trigger. Safe from any thread.
class trigger_t {
 public:
  explicit trigger_t(bool initialState = false) : m_state(initialState) {}
  trigger_t(const trigger_t&) = delete;
  trigger_t& operator=(const trigger_t&) = delete;

  bool get_state() const;
  // Appends the sink and tells it the current state once, at once.
  void subscribe(std::shared_ptr<trigger_sink_t> sink);
  // Sinks hear only changes: setting the current state again is silent. A
  // sink that throws ends the round; the exception reaches the caller.
  void set_state(bool state);

 private:
  mutable std::mutex m_mutex;
  bool m_state;
  std::vector<std::shared_ptr<trigger_sink_t>> m_sinks;
};

// Wakes one or all waiters of a condition variable on every change; the state
// itself is not passed on. The waiter re-checks what it watches after each
// wake-up, and since the change is not made under the waiter's own mutex it
// must wait with a time limit and re-check when it runs out.
class boost_condvar_trigger_sink : public trigger_sink_t {
 public:
  boost_condvar_trigger_sink(std::shared_ptr<std::condition_variable> condition, bool notifyAll);
  void notify(bool state) override;

 private:
  bool m_notifyAll;
  std::shared_ptr<std::condition_variable> m_condition;
};

class i_completion_port;

// The sink goes to the port's completed trigger, which a failure sets too.
void subscribe_condvar_to_port(std::shared_ptr<std::condition_variable> condition,
                               const std::shared_ptr<i_completion_port>& port, bool notifyAll);
void subscribe_condvar_to_trigger(std::shared_ptr<std::condition_variable> condition, trigger_t& trigger,
                                  bool notifyAll);

}  // namespace synch
