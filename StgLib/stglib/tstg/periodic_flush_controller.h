// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

#include "StgLib/stglib/tstg/fib_record_options.h"

namespace stglib::tstg {

// Milliseconds of a 64-bit monotonic clock. The time kind of the flush controller reads one; a
// clock of 32 bits would wrap after 49.7 days and stop the periodic flushes until it passed the
// old mark again.
using flush_clock_t = std::function<std::uint64_t()>;

// The steady clock of the process.
std::uint64_t SteadyClockMs();

// Tells a writer (internal FIB, patch, increment, cross-item writer) when to commit the storage
// metadata between its blocks, by its flush setting: after a time period, a number of blocks, a
// number of bytes, or when the written offset moves to another place within a segment. A plain
// member of its writer and used by the writer's one thread only.
class CPeriodicFlushController {
 public:
  // Minimum periods; smaller ones (also negative ones) are raised to them.
  static constexpr std::int32_t kMinTimePeriodSec = 30;
  static constexpr std::int32_t kMinBlocksPeriod = 32;
  static constexpr std::int32_t kMinBytesPeriod = 32 * 1024 * 1024;

  explicit CPeriodicFlushController(flush_clock_t clock = SteadyClockMs) : m_clock(std::move(clock)) {}

  // Once, from the writer's constructor. "Unexpected flush setting type: [%1]." for a kind above 5.
  void Init(const SMetaFlushSettings& settings);
  bool IsFlushNeeded();
  // After every metadata commit of the writer: the period starts again from here.
  void OnFlushed();
  // After each block written, with the block's byte offset and length.
  void OnDataWritten(std::uint64_t offset, std::uint64_t length);

  std::uint32_t GetType() const { return m_type; }
  std::int32_t GetPeriod() const { return m_period; }

 private:
  bool IsDue();

  std::uint32_t m_type = SMetaFlushSettings::EDisabled;
  // Kept signed as the setting gives it; widened with its sign.
  std::int32_t m_period = 0;
  // Kind 1: the last clock reading in seconds; kinds 2 and 3: blocks or bytes written; kind 4: the
  // offset of the last written block.
  std::uint64_t m_current = 0;
  // The value of m_current at the last flush.
  std::uint64_t m_mark = 0;
  // Kind 1 takes its first mark from its first clock reading; a reading of 0 is a valid one.
  bool m_clockRead = false;
  flush_clock_t m_clock;
};

}  // namespace stglib::tstg
