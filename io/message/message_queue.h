// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/synch/trigger.h"
#include "io/message/message.h"

namespace io::message {

using message_ptr_t = std::shared_ptr<IMessage>;

// The side of a queue that is read. An empty pointer is the "nothing" answer.
// Subscribers hear whether the queue holds at least one message.
class IMessageInQueue {
 public:
  virtual ~IMessageInQueue() = default;
  // Waits as long as needed; empty when the queue is closed.
  virtual message_ptr_t Pop() = 0;
  // Empty when the limit passes or the queue is closed.
  virtual message_ptr_t PopWithTimeout(std::uint32_t timeoutMs) = 0;
  virtual void SubscribeForNotEmpty(std::shared_ptr<synch::trigger_sink_t> subscriber) = 0;
};

// The side of a queue that is written. Subscribers hear whether the queue
// can take a message.
class IMessageOutQueue {
 public:
  virtual ~IMessageOutQueue() = default;
  virtual void Push(message_ptr_t message) = 0;
  // Whether the message was taken within the limit.
  virtual bool PushWithTimeout(message_ptr_t message, std::uint32_t timeoutMs) = 0;
  virtual void SubscribeForNotFull(std::shared_ptr<synch::trigger_sink_t> subscriber) = 0;
};

// Both sides. The optional operations refuse with
// "IMessageQueue::<operation>: not implemented".
class IMessageQueue : public IMessageInQueue, public IMessageOutQueue {
 public:
  message_ptr_t PopWithTimeout(std::uint32_t timeoutMs) override;
  void SubscribeForNotEmpty(std::shared_ptr<synch::trigger_sink_t> subscriber) override;
  bool PushWithTimeout(message_ptr_t message, std::uint32_t timeoutMs) override;
  void SubscribeForNotFull(std::shared_ptr<synch::trigger_sink_t> subscriber) override;
  // Every read returns empty from now on, at once; cannot be undone.
  virtual void Close() = 0;
};

// Unbounded, first in first out, closable. Any number of threads may push
// and pop at once; blocked readers wake on every change. Subscribers are
// called under the queue's lock, in subscription order, after every push,
// pop and close: they must not call back into the queue. Held by shared
// pointers.
class CSyncMessageQueue : public IMessageQueue {
 public:
  static std::shared_ptr<CSyncMessageQueue> Create() { return std::make_shared<CSyncMessageQueue>(); }

  message_ptr_t Pop() override;
  message_ptr_t PopWithTimeout(std::uint32_t timeoutMs) override;
  // Called at once with the current state, then kept for the queue's life.
  void SubscribeForNotEmpty(std::shared_ptr<synch::trigger_sink_t> subscriber) override;
  // Still appends after Close, though nobody will read the message.
  void Push(message_ptr_t message) override;
  // Never waits: the queue has no size limit. True.
  bool PushWithTimeout(message_ptr_t message, std::uint32_t timeoutMs) override;
  // Called at once with true and not kept: the queue never becomes full.
  void SubscribeForNotFull(std::shared_ptr<synch::trigger_sink_t> subscriber) override;
  void Close() override;

 private:
  // Under the lock.
  void Notify();
  message_ptr_t TakeFront();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<message_ptr_t> m_messages;
  std::vector<std::shared_ptr<synch::trigger_sink_t>> m_subscribers;
  bool m_closed = false;
};

// The name of a message device's operation code, the low 8 bits of the
// value: "ERead", "EWrite", "EInfo", "EListDirectory", "EUnmount",
// "EException", "EOpenFile", "EGetFileSize" for 1 to 8, else "EUnknown".
std::string MessageTypeToString(std::uint32_t code);

}  // namespace io::message
