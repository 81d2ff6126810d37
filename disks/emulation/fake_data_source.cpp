// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/fake_data_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/util/process.h"

namespace disklib::emulation {

namespace {

// Serves reads of a device that holds nothing but zeros, paced to a given read speed. Read takes
// the tick count before and after filling the buffer and sleeps off what is left of the expected
// time, through a clock interface that this class backs with the process's own ticks and sleeps.
// Writes and resizes throw.
class system_clock_t : public IFakeSourceClock {
 public:
  std::uint32_t GetTickMs() override { return util::get_tick_ms(); }
  void SleepMs(std::uint32_t ms) override {
    // util::sleep_ms is given a signed count, so a longer wait is cut into steps: 3,000,000,000 ms
    // sleeps 2,147,483,647 and then 852,516,353.
    constexpr std::uint32_t kStep = std::numeric_limits<std::int32_t>::max();
    while (ms > 0) {
      const std::uint32_t step = std::min(ms, kStep);
      util::sleep_ms(static_cast<std::int32_t>(step));
      ms -= step;
    }
  }
};

}  // namespace

std::shared_ptr<IFakeSourceClock> SystemFakeSourceClock() {
  static const auto clock = std::make_shared<system_clock_t>();
  return clock;
}

CFakeDataSource::CFakeDataSource(std::uint64_t length, std::uint64_t readSpeed,
                                 std::shared_ptr<IFakeSourceClock> clock)
    : m_length(length), m_readSpeed(readSpeed), m_clock(std::move(clock)) {
  if (!m_clock) throw exc::runtime_exc_t("CFakeDataSource: Incorrect parameter <clock: {null}>");
}

void CFakeDataSource::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  // Testing the size first keeps the subtraction from wrapping. With a length of 1000, 600 bytes
  // at 500 fail because 500 > 400.
  if (size > m_length || offset > m_length - size)
    throw exc::runtime_exc_t("Attempt to read fake data source beyond the specified length");
  if (size == 0) return;
  // Taken before the fill, so that the fill counts towards the wait: 1,048,576 bytes at 10,485,760
  // bytes a second should take 100 ms, and a fill of 3 ms leaves 97 to sleep.
  const std::uint32_t start = m_clock->GetTickMs();
  std::memset(buffer, 0, size);
  if (m_readSpeed == 0) return;
  // Wide enough for any size; a wait past 32 bits of milliseconds is held at
  // the longest one rather than cut to its low bits.
  const unsigned __int128 wanted = static_cast<unsigned __int128>(size) * 1000 / m_readSpeed;
  const std::uint32_t expected =
      wanted > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(wanted);
  if (expected == 0) return;
  const std::uint32_t now = m_clock->GetTickMs();
  if (now < start) return;  // the tick count wrapped: no measure of what passed
  const std::uint32_t elapsed = now - start;
  if (elapsed < expected) m_clock->SleepMs(expected - elapsed);
}

void CFakeDataSource::Write(std::uint64_t, std::uint64_t, const void*) {
  throw exc::runtime_exc_t("Attempt to modify fake data source");
}

void CFakeDataSource::Resize(std::uint64_t) { throw exc::runtime_exc_t("Attempt to resize fake data source"); }

}  // namespace disklib::emulation
