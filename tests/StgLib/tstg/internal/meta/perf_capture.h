// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "core/perf/perf_event.h"

namespace metatest {

// Takes every performance event while it is installed (install() ... the
// destructor puts the previous sink back).
class perf_capture_t : public perf::i_perf_event_sink_t {
 public:
  // One recorded event, with its own copy of the payload bytes.
  struct event_t {
    std::int32_t id;
    std::vector<std::uint8_t> payload;
  };

  // Swaps the new capture in as the current sink and keeps the sink it replaced in m_previous for
  // uninstall().
  static std::shared_ptr<perf_capture_t> install() {
    auto capture = std::make_shared<perf_capture_t>();
    capture->m_previous = perf::SetPerfEventSink(capture);
    return capture;
  }
  // Events recorded so far stay readable through events() and ids().
  void uninstall() { perf::SetPerfEventSink(m_previous); }

  // All three queries answer true, so a writer that asks first does not skip its event.
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) override {
    // Writers on several threads may arrive at once, and the payload is copied because the
    // caller's buffer need not outlive the call.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    m_events.push_back({id, std::vector<std::uint8_t>(bytes, bytes + size)});
  }
  void Flush() override {}

  // Returns a copy made under the lock, so a test can walk it while events still arrive.
  std::vector<event_t> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::vector<std::int32_t> ids() const {
    std::vector<std::int32_t> result;
    // events() takes the lock itself; holding m_mutex here too would lock a non-recursive mutex
    // twice.
    for (const auto& e : events()) result.push_back(e.id);
    return result;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<event_t> m_events;
  std::shared_ptr<perf::i_perf_event_sink_t> m_previous;
};

// The payload of one uint64 argument.
inline std::vector<std::uint8_t> u64_arg(std::uint64_t value) {
  // A leading byte 1, then the value in eight bytes, lowest first: 0x0102 gives 01 02 01 and six
  // zero bytes.
  std::vector<std::uint8_t> bytes{1};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

// The payload of several uint64 arguments.
inline std::vector<std::uint8_t> u64_args(std::initializer_list<std::uint64_t> values) {
  std::vector<std::uint8_t> bytes;
  // Every value keeps its own leading byte, so two values give 18 bytes and an empty list gives
  // none.
  for (const std::uint64_t value : values) {
    const auto one = u64_arg(value);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace metatest
