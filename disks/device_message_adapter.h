// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>

#include "io/message/message_device.h"

namespace synch {
class thread_t;
}

namespace disklib {

class IDevice;

// The default message device of a device: one worker thread pops requests
// and executes them on the device strictly in queue order, so replies come
// back in request order. The forward and backward queues exist but stay
// unused. A request the worker cannot serve (a message of another class or
// type, a failing device call) ends the worker: the failure is logged, the
// request gets no reply and every queue is closed, so clients waiting on the
// reply queue wake with an empty pointer. Closing the request queue ends it
// the same way. The destructor closes the queues and waits for the worker.
class CDevice2MessageDeviceAdapter : public io::message::IMessageDevice {
 public:
  // Starts the worker; an empty device is refused.
  explicit CDevice2MessageDeviceAdapter(std::shared_ptr<IDevice> device);
  ~CDevice2MessageDeviceAdapter() override;

  std::shared_ptr<io::message::IMessageQueue> GetRequestQueue() override { return m_requestQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetForwardQueue() override { return m_forwardQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetBackwardQueue() override { return m_backwardQueue; }
  std::shared_ptr<io::message::IMessageQueue> GetReplyQueue() override { return m_replyQueue; }

  // Closes the request, forward, backward and reply queues, in that order,
  // once; any thread.
  void CloseQueues();

 private:
  static void ThreadProc(void* self);
  void MessageLoop();

  std::shared_ptr<IDevice> m_device;
  std::shared_ptr<io::message::IMessageQueue> m_requestQueue;
  std::shared_ptr<io::message::IMessageQueue> m_forwardQueue;
  std::shared_ptr<io::message::IMessageQueue> m_backwardQueue;
  std::shared_ptr<io::message::IMessageQueue> m_replyQueue;
  std::atomic<bool> m_closed{false};
  std::shared_ptr<synch::thread_t> m_thread;
};

}  // namespace disklib
