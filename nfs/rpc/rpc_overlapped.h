// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/synch/event.h"
#include "core/synch/trigger.h"
#include "nfs/rpc/rpc_queues.h"

namespace api {
class CSocketIP;
}
namespace synch {
class completion_port_t;
class CWaiter;
class thread_t;
}  // namespace synch

// The two threads that move an asynchronous session's bytes: the sender
// writes numbered requests, the receiver reads the replies while at least
// one written request is unanswered. They share the socket, one writing and
// one reading (the socket's two directions share no state). Either failing
// fails the session's completion port, which cancels both: the cancel
// shuts the socket down, so a pending write or read returns at once, and
// its buffer is released only after it has.
namespace nfs {

struct SReplyDeadline;

// Requests written and not yet answered; `pending` is true while any is.
class CAsyncRpcMsgCounter {
 public:
  void Increment();
  // At 0: "Response received when no request was pending".
  void Decrement();
  synch::trigger_t& Pending() { return m_pending; }

 private:
  std::mutex m_lock;
  std::uint64_t m_count = 0;
  synch::trigger_t m_pending{false};
};

// Mirrors a trigger into an event; turning true, it also shuts the socket
// (when it has one) down to end a blocked write or read.
class CEventToSinkAdapter : public synch::trigger_sink_t {
 public:
  explicit CEventToSinkAdapter(std::shared_ptr<api::CSocketIP> socket);
  void notify(bool state) override;
  bool IsSet() const;

 private:
  mutable std::mutex m_lock;
  bool m_state = false;
  std::shared_ptr<api::CSocketIP> m_socket;
};

class CRpcOverlappedSender {
 public:
  CRpcOverlappedSender(std::shared_ptr<api::CSocketIP> socket,
                       std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcRequest>>> requestQueue,
                       std::shared_ptr<CAsyncRpcMsgCounter> counter,
                       std::shared_ptr<synch::completion_port_t> completionPort);
  // Stop, then release.
  ~CRpcOverlappedSender();
  // Sets the cancel and joins; the owner cancels the request queue first.
  void Stop();

 private:
  static void ThreadProc(void* self);
  void Loop();
  void Send(const CRpcRequest& request);

  std::shared_ptr<api::CSocketIP> m_socket;
  std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcRequest>>> m_requestQueue;
  std::shared_ptr<CAsyncRpcMsgCounter> m_counter;
  std::shared_ptr<synch::completion_port_t> m_completionPort;
  std::shared_ptr<CEventToSinkAdapter> m_cancel;
  std::uint64_t m_timeoutSeconds;
  std::unique_ptr<synch::thread_t> m_thread;
};

class CRpcOverlappedReceiver {
 public:
  CRpcOverlappedReceiver(std::shared_ptr<api::CSocketIP> socket,
                         std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcResponse>>> responseQueue,
                         std::shared_ptr<CAsyncRpcMsgCounter> counter,
                         std::shared_ptr<synch::completion_port_t> completionPort);
  ~CRpcOverlappedReceiver();
  // Sets the cancel and the Stop event, and joins.
  void Stop();

 private:
  static void ThreadProc(void* self);
  void Loop();
  // False when the cancel ended it; the reply being read is dropped. A
  // record the receiver refuses (its mark, its decoding, its deadline) fails
  // the session marked as the peer's fault.
  bool ReceiveResponse();
  bool ReadPacketLength(std::uint32_t& length, const SReplyDeadline& deadline);
  bool Receive(std::uint8_t* buffer, std::size_t length, const SReplyDeadline& deadline);

  std::shared_ptr<api::CSocketIP> m_socket;
  std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcResponse>>> m_responseQueue;
  std::shared_ptr<CAsyncRpcMsgCounter> m_counter;
  std::shared_ptr<synch::completion_port_t> m_completionPort;
  std::shared_ptr<synch::CWaiter> m_waiter;
  std::shared_ptr<CEventToSinkAdapter> m_cancel;
  std::uint64_t m_timeoutSeconds;
  std::unique_ptr<synch::thread_t> m_thread;
};

}  // namespace nfs
