// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/synch/event.h"
#include "core/synch/completion_port.h"
#include "core/synch/trigger.h"

namespace synch {

// A set of numbered boolean triggers (ids 0 to n-1) with two manual-reset
// events: "any" is set exactly while at least one trigger is set, "all"
// exactly while every trigger is set (and there is at least one). Bits,
// count and events change together under the mutex, so a waiter never sees
// an event out of step with the bits; waits use the events alone.
//
// Lock order: a watched trigger_t (or completion port) -> this set's mutex
// -> the events' own locks. Nothing here touches a trigger_t while holding
// the mutex.
class wait_any_trigger_t {
 public:
  explicit wait_any_trigger_t(std::uint64_t count);
  wait_any_trigger_t(const wait_any_trigger_t&) = delete;
  wait_any_trigger_t& operator=(const wait_any_trigger_t&) = delete;

  // Each throws "Atomic trigger ID exceeds number of registered triggers.
  // ID: [%1]. Number of registered triggers: [%2]." for an id out of range
  // and leaves the set unchanged.
  void Check(std::uint64_t id) const;
  void Set(std::uint64_t id);
  void Clear(std::uint64_t id);
  void SetState(std::uint64_t id, bool state);
  // An id out of range raises std::out_of_range.
  bool Get(std::uint64_t id) const;
  // The lowest set id and true; (0, false) when none is set.
  std::pair<std::uint64_t, bool> FindFirstSet() const;
  // Appends cleared triggers; fewer than now is refused ("New atomics
  // number should be larger than existing").
  void Grow(std::uint64_t count);
  std::uint64_t GetCount() const;

  bool WaitAny(std::int32_t ms);
  bool WaitAll(std::int32_t ms);
  // Waits in steps of `stepMs`, logging `warning` (when not empty) after each
  // step that ends unset; once `totalMs` have passed throws `failure`.
  bool WaitAnyWithWarnings(std::int32_t stepMs, const std::string& warning, std::int32_t totalMs,
                           const std::string& failure);

 private:
  void CheckLocked(std::uint64_t id) const;
  void SetLocked(std::uint64_t id);
  void ClearLocked(std::uint64_t id);
  // Both events from the count; an event is only touched when it changes.
  void UpdateEventsLocked();

  mutable std::mutex m_mutex;
  posix_event_t m_any{false};
  posix_event_t m_all{false};
  bool m_anyState = false;
  bool m_allState = false;
  std::vector<bool> m_bits;
  std::uint64_t m_setCount = 0;
};

// Mirrors one watched boolean (a trigger_t or a port's completed trigger)
// into one trigger of a set: subscribed, it sets the bit at once when the
// watched state is already true.
class wait_any_signaler_t : public trigger_sink_t {
 public:
  // An id out of range throws as wait_any_trigger_t::Check; nothing is made.
  wait_any_signaler_t(std::shared_ptr<wait_any_trigger_t> triggers, std::int32_t id);
  void notify(bool state) override;

 private:
  std::int32_t m_id;
  std::shared_ptr<wait_any_trigger_t> m_triggers;
};

// Two triggers: 0 follows the port's completion (a failure completes it too),
// 1 follows `work`. A worker waits on WaitAny for either. The signalers stay
// in the subscriber lists of the port and the trigger, which keeps the set
// alive as long as those live.
std::shared_ptr<wait_any_trigger_t> make_worker_wait_set(const std::shared_ptr<i_completion_port>& port,
                                                         trigger_t& work);

}  // namespace synch
