// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/synch/trigger.h"

// How calls pass between the threads of a session.
//
// Lock order: a context queue's own lock, then its inner queue's lock, then
// the not-empty trigger's lock. Trigger sinks run inside the trigger's
// set_state, on the thread that pushes or takes and under the queue's lock:
// the sinks used with these queues only set a bit or an event and never call
// back into the queue.
namespace nfs {

class CRpcRequest;
class CRpcResponse;
class IRpcCallback;

// One call in flight: the request and the callback that must learn how it
// ended. Every session finishes a call by completing or failing its context.
class CRpcRequestContext {
 public:
  CRpcRequestContext(std::shared_ptr<CRpcRequest> request, std::shared_ptr<IRpcCallback> callback);

  const std::shared_ptr<CRpcRequest>& GetRequest() const { return m_request; }
  const std::shared_ptr<IRpcCallback>& GetCallback() const { return m_callback; }

  void Complete(const std::shared_ptr<CRpcResponse>& response) const;
  // The callback gets a copy of the failure (the caller's stays as it is)
  // with the trace line "Failed to complete RPC request %1", %1 naming the
  // call's XID, program, version and procedure.
  void Fail(const std::exception& error) const;

 private:
  std::shared_ptr<CRpcRequest> m_request;
  std::shared_ptr<IRpcCallback> m_callback;
};

// A first-in first-out queue of shared pointers for many threads, with a
// trigger that says "not empty" for threads that wait on several things at
// once, and a cancelled state that ends every wait for good.
template <class T>
class TSyncQueue {
 public:
  TSyncQueue() = default;
  TSyncQueue(const TSyncQueue&) = delete;
  TSyncQueue& operator=(const TSyncQueue&) = delete;

  // Into a cancelled queue: "Queue is cancelled", and the caller keeps the element.
  void Push(T element) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cancelled) throw exc::runtime_exc_t("Queue is cancelled");
    m_items.push_back(std::move(element));
    m_notEmpty.set_state(true);
    m_wake.notify_one();
  }

  // Never waits: false when empty or cancelled.
  bool TryPop(T& element) {
    std::lock_guard<std::mutex> guard(m_lock);
    return TakeLocked(element);
  }

  // Waits for an element or for Cancel: false once cancelled, whatever the
  // queue still holds (the elements stay).
  bool Pop(T& element) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return m_cancelled || !m_items.empty(); });
    return TakeLocked(element);
  }

  void Cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    m_wake.notify_all();
  }

  bool IsCancelled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cancelled;
  }

  // The sink hears the current state at once, then every change.
  void Subscribe(std::shared_ptr<synch::trigger_sink_t> sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_notEmpty.subscribe(std::move(sink));
  }

  // True while the queue holds elements.
  synch::trigger_t& NotEmpty() { return m_notEmpty; }

 private:
  bool TakeLocked(T& element) {
    if (m_cancelled || m_items.empty()) return false;
    element = std::move(m_items.front());
    m_items.pop_front();
    m_notEmpty.set_state(!m_items.empty());
    return true;
  }

  mutable std::mutex m_lock;
  std::deque<T> m_items;
  synch::trigger_t m_notEmpty{false};
  std::condition_variable m_wake;
  bool m_cancelled = false;
};

// Cancels its queue when the trigger it listens to turns true: subscribed to
// a session's "failed" trigger, it frees every thread blocked on the queue.
template <class T>
class TCancelQueueSink : public synch::trigger_sink_t {
 public:
  explicit TCancelQueueSink(std::shared_ptr<TSyncQueue<T>> queue) : m_queue(std::move(queue)) {}

  void notify(bool state) override {
    if (state) m_queue->Cancel();
  }

 private:
  std::shared_ptr<TSyncQueue<T>> m_queue;
};

// The queue a session's callers drop their calls into. Once failed it stays
// failed: every context in it, and every one that arrives later, is failed
// at once with the first failure. The callbacks of failed contexts run under
// this queue's lock and must not push into it.
class CRpcContextQueue {
 public:
  CRpcContextQueue() = default;
  CRpcContextQueue(const CRpcContextQueue&) = delete;
  CRpcContextQueue& operator=(const CRpcContextQueue&) = delete;

  // Into a failed queue the context is failed on the calling thread, not queued.
  void Push(const std::shared_ptr<CRpcRequestContext>& context);
  // A failed queue throws "Cannot pop from faile rpc ctx queue".
  bool TryPop(std::shared_ptr<CRpcRequestContext>& context);
  void Subscribe(std::shared_ptr<synch::trigger_sink_t> sink);
  // The first failure wins; the contexts queued now are failed with it.
  void Fail(const std::exception& error);

 private:
  std::mutex m_lock;
  TSyncQueue<std::shared_ptr<CRpcRequestContext>> m_queue;
  std::shared_ptr<exc::exc_base_t> m_failure;
};

}  // namespace nfs
