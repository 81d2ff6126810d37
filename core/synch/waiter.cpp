// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/waiter.h"

#include "core/exc/platform_exceptions.h"
#include "core/log/line_sink.h"
#include "core/synch/stop_evt.h"

namespace synch {
namespace {

constexpr std::uint64_t kOwnTriggers = 2;

}  // namespace

std::shared_ptr<CWaiter> CWaiter::Create(std::uint64_t count) { return std::make_shared<CWaiter>(count, kLongestWaitMs); }

CWaiter::CWaiter(std::uint64_t count, std::int32_t roundMs)
    : m_triggers(std::make_shared<wait_any_trigger_t>(count + kOwnTriggers)),
      m_count(count + kOwnTriggers),
      m_roundMs(roundMs) {}

CWaiter::~CWaiter() {
  if (!m_subscribed) return;
  try {
    CStopEvt::UnsubscribeIfAny(get_app_shutdown_stop_evt(), m_appShutdownSubscription);
    CStopEvt::UnsubscribeIfAny(get_job_termination_stop_evt(), m_jobTerminationSubscription);
  } catch (const std::exception& e) {
    logging::core_logs::untagged.error_exc("At ~CWaiter.", e);
  }
}

std::shared_ptr<wait_any_signaler_t> CWaiter::GetSignaler(std::int32_t i) {
  // A negative event would land on the waiter's own triggers.
  if (i < 0)
    throw exc::runtime_exc_t(
        "Atomic trigger ID exceeds number of registered triggers. ID: [%1]. Number of registered triggers: [%2].",
        util::to_str(static_cast<std::int64_t>(i) + static_cast<std::int64_t>(kOwnTriggers)), util::to_str(m_count));
  return std::make_shared<wait_any_signaler_t>(m_triggers, i + static_cast<std::int32_t>(kOwnTriggers));
}

std::uint64_t CWaiter::Wait() {
  for (;;) {
    if (!m_triggers->WaitAny(m_roundMs)) throw exc::CTimeIsOutExc(static_cast<std::uint64_t>(m_roundMs));
    // Cleared again between the wake-up and the look: wait on.
    const auto [id, found] = m_triggers->FindFirstSet();
    if (found) return id;
  }
}

}  // namespace synch
