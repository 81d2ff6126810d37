// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/wait_seam.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/synch/stop_evt_collection.h"
#include "core/util/process.h"

namespace kolvavi {

namespace {

// In slices, so that a stop event of the process ends a pause within a second.
void RealSleep(std::int32_t milliseconds) {
  for (std::int32_t left = milliseconds; left > 0; left -= synch::kStopPollMs) {
    synch::throw_if_stopped();
    util::sleep_ms(std::min(left, synch::kStopPollMs));
  }
  synch::throw_if_stopped();
}

std::atomic<sleep_call_t> g_sleep{&RealSleep};
std::mutex g_timesLock;
wait_times_t g_times;

}  // namespace

wait_times_t get_wait_times() {
  std::lock_guard guard(g_timesLock);
  return g_times;
}

wait_times_t set_wait_times(const wait_times_t& times) {
  std::lock_guard guard(g_timesLock);
  const wait_times_t previous = g_times;
  g_times = times;
  return previous;
}

sleep_call_t SetSleepCall(sleep_call_t call) { return g_sleep.exchange(call ? call : &RealSleep); }

void sleep_for_ms(std::int32_t milliseconds) { g_sleep.load()(milliseconds); }

}  // namespace kolvavi
