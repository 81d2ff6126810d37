// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/processing_queue.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace alglib::transmission {

// Hands tokens to a single consumer in first-in first-out order and mirrors "not empty" into a
// trigger that subscribers can wait on. Push and pop change the deque, the count and the trigger
// under one mutex, so a subscriber is never told of a token that is not yet queued.
void processing_queue_t::push(const token_ptr_t& token) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tokens.push_back(token);
  ++m_count;
  m_notEmpty.set_state(true);
}

token_ptr_t processing_queue_t::pop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_count == 0) throw exc::runtime_exc_t("Processing queue is empty.");
  token_ptr_t token = std::move(m_tokens.front());
  m_tokens.pop_front();
  // Only the removal of the last token clears the trigger; with two queued, the first pop leaves
  // it set.
  if (--m_count == 0) m_notEmpty.set_state(false);
  return token;
}

void processing_queue_t::subscribe(std::shared_ptr<synch::trigger_sink_t> sink) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_notEmpty.subscribe(std::move(sink));
}

std::uint64_t processing_queue_t::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_count;
}

void processing_queue_t::Dump(const std::string& prefix) const {
  std::string text = prefix + "=";
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const token_ptr_t& token : m_tokens) text += util::to_str(token->GetState()) + "|";
  }
  // Logged after the mutex is released, so slow logging does not hold up push or pop.
  logging::channels::alg().info(text);
}

}  // namespace alglib::transmission
