// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/mta_commands_queue.h"

#include "core/log/line_sink.h"
#include "core/util/core_options.h"

namespace synch {

// Senders hand command contexts to the invoke thread through a bounded queue, and an event tells
// the thread when to look. Push and TryPush append and signal; Pop takes the oldest context and
// clears the signal when none remain. The queue changes its count and the signal under its own
// mutex, so the two stay in step. Terminating the queue fails its contexts and frees waiting
// senders but does not wake the invoke thread; that takes SetTermination on the awake signal.
CMtaAwakeEvt::CMtaAwakeEvt()
    : m_idleLimitMs(util::get_core_options()->GetMtaThreadMaxIdleMs()), m_idleRoundMs(kIdleRoundMs) {}

CMtaAwakeEvt::CMtaAwakeEvt(std::int32_t idleLimitMs, std::int32_t idleRoundMs)
    : m_idleLimitMs(idleLimitMs), m_idleRoundMs(idleRoundMs) {}

void CMtaAwakeEvt::Signal() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_awake = true;
  m_event.set();
}

void CMtaAwakeEvt::SetTermination() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_terminated.store(true, std::memory_order_release);
  m_event.set();
}

void CMtaAwakeEvt::Clear() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_awake = false;
  // After termination the event stays set, so a wait that starts later still returns at once and
  // the thread sees the stop.
  if (!IsTerminated()) m_event.reset();
}

void CMtaAwakeEvt::Refresh() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Recomputes the event from the two flags, whatever state it was in.
  if (m_awake || IsTerminated())
    m_event.set();
  else
    m_event.reset();
}

void CMtaAwakeEvt::Wait() {
  if (m_event.wait(m_idleRoundMs)) return;
  // Whole hours, rounded down: a limit of 5400000 ms is reported as 1.
  logging::core_logs::general.warning(
      "MTA invoke thread : timed out for backup events. Wait cycle will be resumed for '%1' hours.",
      util::to_str(static_cast<std::uint32_t>(m_idleLimitMs) / 3600000U));
  // The limit is counted from here, on top of the round already spent, so the longest wait is the
  // sum of both.
  if (m_event.wait(m_idleLimitMs)) return;
  throw exc::runtime_exc_t("MTA invoke thread : timed out to wait for backup update requests.");
}

void CMtaAwakeEvt::WaitCyclic() {
  // A limit of 0 days (or a negative one) would turn the rounds into a busy
  // loop of warnings.
  const std::int32_t round = m_idleLimitMs > 0 ? m_idleLimitMs : m_idleRoundMs;
  while (!m_event.wait(round))
    logging::core_logs::general.warning(
        "MTA invoke thread: timed out for backup events. Wait cycle will be resumed...");
}

void CMtaAwakeEvt::ThrowEmptyQueue() const {
  throw exc::runtime_exc_t("Commands queue is empty, but awake event is signaled. %1.",
                           IsTerminated() ? "Termination flag is switched on" : "Termination flag is switched off");
}

CMtaCommandsQueue::CMtaCommandsQueue(const std::shared_ptr<CMtaAwakeEvt>& awake, std::uint64_t maximum)
    : m_awake(awake), m_maximum(maximum) {
  // With 0 the test for room in Push could not succeed, and a sender would wait until termination.
  if (m_maximum == 0) throw exc::runtime_exc_t("MTA Queue is configured to have 0 maximum elements");
  if (!m_awake) throw exc::runtime_exc_t("MTA awake event is not set.");
}

CMtaCommandsQueue::~CMtaCommandsQueue() {
  try {
    bool pending = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      // A terminated queue has failed its contexts already; one of them may
      // since have been reset for another queue.
      pending = !m_terminated && !m_list.empty();
    }
    if (pending) Terminate();
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc(e);
  }
}

void CMtaCommandsQueue::Append(const std::shared_ptr<CMtaInvokeCtx>& context) {
  m_list.push_back(context);
  ++m_count;
  m_awake->Signal();
  // With a maximum of 2, the second append closes the gate and the next Pop opens it again.
  if (m_count >= m_maximum) m_notFull.reset();
}

void CMtaCommandsQueue::Push(const std::shared_ptr<CMtaInvokeCtx>& context) {
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      // Checked before the room: a context appended to a terminated queue
      // would never run, and its sender would wait for hours.
      if (m_terminated) {
        context->Terminate();
        return;
      }
      if (m_count < m_maximum) {
        Append(context);
        return;
      }
    }
    // The result is ignored because the loop checks again under the mutex: a timeout starts
    // another round, and after a wake-up another sender may have taken the room first.
    m_notFull.wait(kPushWaitMs);
  }
}

bool CMtaCommandsQueue::TryPush(const std::shared_ptr<CMtaInvokeCtx>& context) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_terminated) {
    context->Terminate();
    return true;
  }
  if (m_count >= m_maximum) return false;
  Append(context);
  return true;
}

std::shared_ptr<CMtaInvokeCtx> CMtaCommandsQueue::Pop() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Queued contexts of a terminated queue have been failed already; running
  // one now would do work its sender was told was not done.
  if (m_terminated) return std::shared_ptr<CMtaInvokeCtx>();
  if (m_count == 0) {
    m_awake->Clear();
    return std::shared_ptr<CMtaInvokeCtx>();
  }
  std::shared_ptr<CMtaInvokeCtx> context = std::move(m_list.front());
  m_list.pop_front();
  --m_count;
  m_notFull.set();
  // Cleared under the queue's mutex, so an Append that follows signals after this and its wake-up
  // is not lost.
  if (m_count == 0) m_awake->Clear();
  return context;
}

bool CMtaCommandsQueue::IsFull() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_count >= m_maximum;
}

bool CMtaCommandsQueue::IsTerminated() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_terminated;
}

std::uint64_t CMtaCommandsQueue::GetCount() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_count;
}

void CMtaCommandsQueue::Terminate() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_terminated = true;
  // Wakes senders blocked in Push; they find m_terminated set and fail their own context instead
  // of appending it.
  m_notFull.set();
  // The contexts stay in the list and in the count; Pop refuses them from now on.
  for (const auto& context : m_list) context->Terminate();
}

}  // namespace synch
