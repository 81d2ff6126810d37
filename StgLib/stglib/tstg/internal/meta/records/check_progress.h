// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

namespace stglib::tstg {

// Console progress of a storage check: a percentage on its own line of
// standard output, at most one line per more than three seconds, computed
// from up to three weighted phases. Totals are added first, Start is called
// once, the walk counts steps, Finish writes "100". One thread; no lock.
class CCheckProgress {
 public:
  // Seconds of the wall clock.
  using clock_t = std::function<std::int64_t()>;

  explicit CCheckProgress(std::int32_t level);
  // Tests give their own stream and clock.
  CCheckProgress(std::int32_t level, std::ostream& out, clock_t clock);

  void AddTotal1(std::uint64_t n) { m_phases[0].total += n; }
  void AddTotal2(std::uint64_t n) { m_phases[1].total += n; }
  void AddTotal3(std::uint64_t n) { m_phases[2].total += n; }

  // Sets the phases' bases and spans by the check level and offers the
  // start percentage.
  void Start();
  // One step of a phase; returns the phase's percentage after it.
  std::uint64_t Step1() { return Step(m_phases[0]); }
  std::uint64_t Step2() { return Step(m_phases[1]); }
  std::uint64_t Step3() { return Step(m_phases[2]); }
  // Prints when the percentage is at most 99, above the last printed one and
  // more than three seconds after the last printed line.
  void Print(std::int32_t percent);
  void Finish();

  std::int32_t GetLastPrinted() const { return m_lastPercent; }

 private:
  struct phase_t {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t base = 0;
    std::uint64_t span = 0;
  };

  std::uint64_t Step(phase_t& phase);

  phase_t m_phases[3];
  std::int32_t m_level;
  std::int32_t m_lastPercent = 0;
  std::int64_t m_lastTime = 0;
  std::ostream& m_out;
  clock_t m_clock;
};

}  // namespace stglib::tstg
