// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/synch/event.h"
#include "core/synch/mta_invoke_ctx.h"

namespace synch {

// The invoke thread's wake-up signal. Its event is set exactly while awake
// (the queue holds commands) or terminated (the thread is told to stop).
class CMtaAwakeEvt {
 public:
  // One round of the plain idle wait: 20 minutes.
  static constexpr std::int32_t kIdleRoundMs = 1200000;

  // The idle limit comes from the option "MtaThreadMaxIdleDays".
  CMtaAwakeEvt();
  // Limits of the caller's choosing (tests).
  CMtaAwakeEvt(std::int32_t idleLimitMs, std::int32_t idleRoundMs);
  CMtaAwakeEvt(const CMtaAwakeEvt&) = delete;
  CMtaAwakeEvt& operator=(const CMtaAwakeEvt&) = delete;

  void Signal();
  void SetTermination();
  void Clear();
  bool IsTerminated() const { return m_terminated.load(std::memory_order_acquire); }
  void Refresh();
  // One idle round, a warning, then the idle limit; after that the thread
  // gives up: "MTA invoke thread : timed out to wait for backup update requests.".
  void Wait();
  // Rounds of the idle limit, a warning after each, until signalled.
  void WaitCyclic();
  [[noreturn]] void ThrowEmptyQueue() const;
  std::int32_t GetIdleLimitMs() const { return m_idleLimitMs; }

 private:
  mutable std::recursive_mutex m_mutex;
  posix_event_t m_event{false};
  bool m_awake = false;
  std::atomic<bool> m_terminated{false};
  const std::int32_t m_idleLimitMs;
  const std::int32_t m_idleRoundMs;
};

// A bounded FIFO of command contexts between the senders and the invoke
// thread. Once terminated it stays so: every queued context and every one
// pushed later fails with "Command is terminated.", and nothing more is
// handed to the thread.
//
// Lock order: the queue's mutex, then the awake signal's (or a context's);
// never the reverse. Waiting for room holds no mutex.
class CMtaCommandsQueue {
 public:
  // The largest element count of the list: 2^59 - 1.
  static constexpr std::uint64_t kDefaultMaximum = 576460752303423487ULL;
  // One round of the wait for room: 20 minutes.
  static constexpr std::int32_t kPushWaitMs = 1200000;

  // A maximum of 0 throws "MTA Queue is configured to have 0 maximum elements".
  CMtaCommandsQueue(const std::shared_ptr<CMtaAwakeEvt>& awake, std::uint64_t maximum = kDefaultMaximum);
  ~CMtaCommandsQueue();
  CMtaCommandsQueue(const CMtaCommandsQueue&) = delete;
  CMtaCommandsQueue& operator=(const CMtaCommandsQueue&) = delete;

  // Appends, waiting while the queue is full. A terminated queue fails the
  // context at once instead.
  void Push(const std::shared_ptr<CMtaInvokeCtx>& context);
  // false when full; otherwise as Push (a terminated queue fails the
  // context at once and returns true).
  bool TryPush(const std::shared_ptr<CMtaInvokeCtx>& context);
  // The oldest context; empty when the queue is empty or terminated.
  std::shared_ptr<CMtaInvokeCtx> Pop();
  bool IsFull() const;
  bool IsTerminated() const;
  std::uint64_t GetCount() const;
  void Terminate();

 private:
  // Under the mutex, with room: append and wake the thread.
  void Append(const std::shared_ptr<CMtaInvokeCtx>& context);

  mutable std::recursive_mutex m_mutex;
  std::shared_ptr<CMtaAwakeEvt> m_awake;
  std::deque<std::shared_ptr<CMtaInvokeCtx>> m_list;
  std::uint64_t m_count = 0;
  bool m_terminated = false;
  const std::uint64_t m_maximum;
  // Set exactly while count is below the maximum or the queue is terminated.
  posix_event_t m_notFull{true};
};

}  // namespace synch
