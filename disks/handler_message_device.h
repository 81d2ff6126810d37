// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "io/message/message_device.h"

namespace synch {
class thread_t;
}

namespace disklib {

// A message device that relays: its request thread passes every request on
// to the handler's request queue (this device's forward queue), its reply
// thread passes the handler's replies (from this device's backward queue)
// to its own reply queue. Derived devices change what the two loops do. The
// end of either loop closes every queue, the handler's two included, so the
// handler and the other loop end as well; replies not yet relayed are lost.
// Created idle; Start starts the threads. A derived class whose loops use
// its own members must call Stop in its own destructor.
class CHandlerMessageDevice : public io::message::IMessageDevice {
 public:
  // An empty handler is refused.
  explicit CHandlerMessageDevice(std::shared_ptr<io::message::IMessageDevice> handler);
  ~CHandlerMessageDevice() override;

  std::shared_ptr<io::message::IMessageQueue> GetRequestQueue() override { return m_requestQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetForwardQueue() override { return m_forwardQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetBackwardQueue() override { return m_backwardQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetReplyQueue() override { return m_replyQueue; }

  // Nothing once closed or started.
  void Start();
  // Closes the queues and waits for both threads; never throws.
  void Stop();
  // Closes the request, forward, backward and reply queues, in that order,
  // once; any thread.
  void CloseQueues();

 protected:
  virtual void RequestLoop();
  virtual void ReplyLoop();

 private:
  static void RequestThreadProc(void* self);
  static void ReplyThreadProc(void* self);
  // The body of both threads: no exception leaves it.
  void RunLoop(void (CHandlerMessageDevice::*loop)());

  std::shared_ptr<io::message::IMessageDevice> m_handler;
  std::shared_ptr<io::message::IMessageQueue> m_requestQueue;
  std::shared_ptr<io::message::IMessageQueue> m_forwardQueue;
  std::shared_ptr<io::message::IMessageQueue> m_backwardQueue;
  std::shared_ptr<io::message::IMessageQueue> m_replyQueue;
  std::atomic<bool> m_closed{false};
  std::mutex m_startLock;
  bool m_started = false;
  std::shared_ptr<synch::thread_t> m_requestThread;
  std::shared_ptr<synch::thread_t> m_replyThread;
};

}  // namespace disklib
