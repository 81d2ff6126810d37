// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/message_queue.h"

#include <array>
#include <chrono>
#include <utility>

#include "core/exc/exceptions.h"

namespace io::message {

message_ptr_t IMessageQueue::PopWithTimeout(std::uint32_t) {
  throw exc::runtime_exc_t("IMessageQueue::PopWithTimeout: not implemented");
}

void IMessageQueue::SubscribeForNotEmpty(std::shared_ptr<synch::trigger_sink_t>) {
  throw exc::runtime_exc_t("IMessageQueue::SubscribeForNotEmpty: not implemented");
}

bool IMessageQueue::PushWithTimeout(message_ptr_t, std::uint32_t) {
  throw exc::runtime_exc_t("IMessageQueue::PushWithTimeout: not implemented");
}

void IMessageQueue::SubscribeForNotFull(std::shared_ptr<synch::trigger_sink_t>) {
  throw exc::runtime_exc_t("IMessageQueue::SubscribeForNotFull: not implemented");
}

void CSyncMessageQueue::Notify() {
  m_changed.notify_all();
  const bool notEmpty = !m_messages.empty();
  for (const auto& subscriber : m_subscribers) subscriber->notify(notEmpty);
}

message_ptr_t CSyncMessageQueue::TakeFront() {
  // A closed queue answers nothing, even with messages left in it.
  if (m_closed) return nullptr;
  message_ptr_t message = std::move(m_messages.front());
  m_messages.pop_front();
  Notify();
  return message;
}

message_ptr_t CSyncMessageQueue::Pop() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [&] { return m_closed || !m_messages.empty(); });
  return TakeFront();
}

message_ptr_t CSyncMessageQueue::PopWithTimeout(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // The deadline is on the monotonic clock, so a step of the wall clock
  // neither ends the wait early nor stretches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!m_changed.wait_until(lock, deadline, [&] { return m_closed || !m_messages.empty(); })) return nullptr;
  return TakeFront();
}

void CSyncMessageQueue::SubscribeForNotEmpty(std::shared_ptr<synch::trigger_sink_t> subscriber) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_subscribers.push_back(subscriber);
  subscriber->notify(!m_messages.empty());
}

void CSyncMessageQueue::Push(message_ptr_t message) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_messages.push_back(std::move(message));
  Notify();
}

bool CSyncMessageQueue::PushWithTimeout(message_ptr_t message, std::uint32_t) {
  Push(std::move(message));
  return true;
}

void CSyncMessageQueue::SubscribeForNotFull(std::shared_ptr<synch::trigger_sink_t> subscriber) {
  subscriber->notify(true);
}

void CSyncMessageQueue::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_closed = true;
  Notify();
}

std::string MessageTypeToString(std::uint32_t code) {
  static const std::array<const char*, 9> kNames = {
      "EUnknown", "ERead", "EWrite", "EInfo", "EListDirectory", "EUnmount", "EException", "EOpenFile", "EGetFileSize"};
  const std::uint32_t low = code & 0xFF;
  return low < kNames.size() ? kNames[low] : "EUnknown";
}

}  // namespace io::message
