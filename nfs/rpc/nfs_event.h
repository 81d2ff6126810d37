// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "core/synch/event.h"
#include "core/synch/wait_any_trigger.h"

namespace nfs {

// A manual-reset event that, while attached, also sets one trigger of a set,
// so that one thread can wait for many of them at once. Detached, later sets
// reach only the event itself: a reply of an abandoned attempt must not wake
// the waiter of the current one.
class CNfsEvent {
 public:
  static constexpr std::uint64_t kNoTrigger = std::numeric_limits<std::uint64_t>::max();

  explicit CNfsEvent(bool initialState = false) : m_event(initialState) {}
  CNfsEvent(std::shared_ptr<synch::wait_any_trigger_t> triggers, std::uint64_t id)
      : m_triggers(std::move(triggers)), m_id(id) {}
  CNfsEvent(const CNfsEvent&) = delete;
  CNfsEvent& operator=(const CNfsEvent&) = delete;

  void set();
  void reset();
  bool wait(std::int32_t milliseconds) { return m_event.wait(milliseconds); }
  // The trigger's id, kNoTrigger for a stand-alone event.
  std::uint64_t GetId() const { return m_id; }
  // Clears the trigger and lets it go.
  void Detach();

 private:
  synch::posix_event_t m_event{false};
  std::mutex m_lock;
  std::shared_ptr<synch::wait_any_trigger_t> m_triggers;
  std::uint64_t m_id = kNoTrigger;
};

using event_ptr_t = std::shared_ptr<CNfsEvent>;

}  // namespace nfs
