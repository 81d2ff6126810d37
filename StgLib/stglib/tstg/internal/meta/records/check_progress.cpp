// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/check_progress.h"

#include <ctime>
#include <iostream>

namespace stglib::tstg {

namespace {

// A line is due when the clock moved on by at least this many whole seconds.
constexpr std::int64_t kPrintIntervalSec = 4;
// 100 is left to Finish, which prints it without asking the clock.
constexpr std::int32_t kLastPrintedPercent = 99;

std::int64_t WallClockSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

CCheckProgress::CCheckProgress(std::int32_t level) : CCheckProgress(level, std::cout, WallClockSeconds) {}

CCheckProgress::CCheckProgress(std::int32_t level, std::ostream& out, clock_t clock)
    : m_level(level), m_out(out), m_clock(std::move(clock)) {}

// The clock is read first, so the four-second wait runs from here and the start percentage is
// printed only if that time has already passed by the final Print. Levels 1 and 2 give a range to
// the second phase alone.
void CCheckProgress::Start() {
  m_lastTime = m_clock();
  std::uint64_t start = 0;
  if (m_level == 1) {
    start = 30;
    m_phases[1].base = 30;
    m_phases[1].span = 70;
  } else if (m_level == 2) {
    start = 20;
    m_phases[1].base = 20;
    m_phases[1].span = 60;
  } else {
    // A unit of phase 1 or 3 weighs ten units of phase 2; together they fill 3 to about 97.
    const std::uint64_t weight = m_phases[1].total + 10 * (m_phases[0].total + m_phases[2].total);
    // Nothing was counted, so there is nothing to divide by; no start percentage is offered.
    if (weight == 0) return;
    start = 3;
    m_phases[0].base = 3;
    // Totals 10, 100 and 0 give weight 200: spans 47, 47 and 0, bases 3, 50 and 97.
    m_phases[0].span = m_phases[0].total * 940 / weight;
    m_phases[1].base = m_phases[0].base + m_phases[0].span;
    m_phases[1].span = m_phases[1].total * 94 / weight;
    m_phases[2].base = m_phases[1].base + m_phases[1].span;
    m_phases[2].span = m_phases[2].total * 940 / weight;
  }
  Print(static_cast<std::int32_t>(start));
}

std::uint64_t CCheckProgress::Step(phase_t& phase) {
  ++phase.done;
  if (phase.total == 0) return 0;
  // Multiplied before dividing, or integer division would give 0 until the phase ends. Base 50,
  // span 47 and 50 of 100 steps give 50 + 23 = 73.
  const std::uint64_t percent = phase.base + phase.done * phase.span / phase.total;
  // Compared as 64 bits before the cast, so a huge value cannot wrap into a small one.
  if (percent <= kLastPrintedPercent && static_cast<std::int32_t>(percent) > m_lastPercent)
    Print(static_cast<std::int32_t>(percent));
  return percent;
}

void CCheckProgress::Print(std::int32_t percent) {
  if (percent > kLastPrintedPercent || percent <= m_lastPercent) return;
  const std::int64_t now = m_clock();
  // If the clock is set back the difference is negative, and lines stop until it passes the last
  // printed time again.
  if (now - m_lastTime < kPrintIntervalSec) return;
  m_out << percent << std::endl;
  m_lastPercent = percent;
  m_lastTime = now;
}

void CCheckProgress::Finish() { m_out << 100 << std::endl; }

}  // namespace stglib::tstg
