// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "io/area/area.h"

namespace logging {
class channel_t;
}

namespace alglib::transmission {

// The step a processing token has completed (current state) or has been
// handed to (scheduled state).
enum EFTransToken : std::int32_t {
  EFTransToken_None = 1,
  EFTransToken_ReadDone = 2,
  EFTransToken_InputDecryptDone = 3,
  EFTransToken_CalcDone = 4,
  EFTransToken_CompressionDone = 5,
  EFTransToken_OutpCryptoDone = 6,
  EFTransToken_OrderingDone = 7,
  EFTransToken_DeliveryDone = 8,
};

// The enumerator's name; states 3 and 7 and unknown values print as their
// number.
std::string TokenStateToString(std::int32_t state);

// Time since a stamp, restarted at will; "elapsed: " + seconds with four
// decimals.
class token_stopwatch_t {
 public:
  token_stopwatch_t() { Restart(); }
  void Restart();
  double GetElapsedSeconds() const;
  std::string ToString() const;

 private:
  std::atomic<std::int64_t> m_stampNs{0};
};

// Carries one area at a time through a transmission pipeline. Held by one
// party at a time (the processing queue, the run thread or one stage), which
// alone changes it. The hang report reads tokens that others hold, so
// states and stamps are atomics and the area pointer has a small lock of its
// own: a report may mix old and new values, but never reads a pointer while
// it is being replaced.
class area_processing_token_t {
 public:
  explicit area_processing_token_t(std::uint32_t id);
  virtual ~area_processing_token_t() = default;
  area_processing_token_t(const area_processing_token_t&) = delete;
  area_processing_token_t& operator=(const area_processing_token_t&) = delete;

  std::uint32_t GetId() const { return m_id; }
  std::int32_t GetState() const { return m_state.load(std::memory_order_relaxed); }
  std::int32_t GetScheduledState() const { return m_scheduledState.load(std::memory_order_relaxed); }
  void SetState(std::int32_t state);
  void SetScheduledState(std::int32_t state);
  // Both states None, the area dropped.
  void Reset();

  // "There is no buffer attached to the fsend token." when there is none.
  io::area::area_ptr_t GetArea() const;
  void SetArea(io::area::area_ptr_t area);
  bool HasArea() const;

  // Id, both states with their stopwatches, and the area's offset when
  // there is one, as info lines.
  void Describe(const logging::channel_t& channel) const;

 private:
  const std::uint32_t m_id;
  std::atomic<std::int32_t> m_state{EFTransToken_None};
  std::atomic<std::int32_t> m_scheduledState{EFTransToken_None};
  token_stopwatch_t m_stateWatch;
  token_stopwatch_t m_scheduledWatch;
  mutable std::mutex m_areaLock;
  io::area::area_ptr_t m_area;
};

using token_ptr_t = std::shared_ptr<area_processing_token_t>;

}  // namespace alglib::transmission
