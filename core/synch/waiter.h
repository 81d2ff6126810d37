// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/synch/completion_port.h"
#include "core/synch/wait_any_trigger.h"

namespace synch {

// Waits for the first of several triggers. Identifiers 0 and 1 of its set
// are its own (the two process-wide stop events); the caller's triggers 0
// to N - 1 are identifiers 2 to N + 1. Signalers may fire from any thread;
// one thread waits.
class CWaiter {
 public:
  // The longest wait of one round: 21 days, reported as a time-out.
  static constexpr std::int32_t kLongestWaitMs = 1814400000;

  static std::shared_ptr<CWaiter> Create(std::uint64_t count);
  // A shorter round, for tests of the time-out.
  CWaiter(std::uint64_t count, std::int32_t roundMs);
  ~CWaiter();
  CWaiter(const CWaiter&) = delete;
  CWaiter& operator=(const CWaiter&) = delete;

  // The signaler of the caller's trigger i (identifier i + 2); an identifier
  // outside the set is refused by the set.
  std::shared_ptr<wait_any_signaler_t> GetSignaler(std::int32_t i);
  // The identifier of the lowest fired trigger; the set is not changed. A
  // round that ends with none fired throws exc::CTimeIsOutExc.
  std::uint64_t Wait();

 private:
  bool m_subscribed = false;
  std::shared_ptr<i_completion_port> m_appShutdownSubscription;
  std::shared_ptr<i_completion_port> m_jobTerminationSubscription;
  std::shared_ptr<wait_any_trigger_t> m_triggers;
  std::uint64_t m_count;
  std::int32_t m_roundMs;
};

}  // namespace synch
