// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/extent_agent_stat.h"

#include <time.h>

#include <atomic>

#include "core/util/workload_stats.h"

namespace perf {

namespace {

// Builds snapshots of disk and network activity from the process's I/O statistics. Each snapshot
// takes the totals gathered so far and measures the time since the one before. That time is kept
// in plain globals, which is why snapshots must not overlap; only the clock pointer is atomic.
std::int64_t realtime_us() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // 2 s and 3,500,999 ns give 2,003,500: the nanoseconds are cut, not rounded.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::atomic<snapshot_clock_t> g_clock{&realtime_us};
// The time of the previous snapshot in this process; 0 before the first.
std::int64_t g_previousSnapshotUs = 0;
// A separate flag, because a replaced clock may legitimately return 0.
bool g_hasPreviousSnapshot = false;

// Without the clamp, -1 would turn into the largest 64-bit value.
std::uint64_t non_negative(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

snapshot_clock_t SetSnapshotClock(snapshot_clock_t clock) {
  return g_clock.exchange(clock != nullptr ? clock : &realtime_us);
}

std::shared_ptr<CExtentAgentStatistic> MakeExtentAgentStatistic(const util::guid_t& id) {
  auto statistic = std::make_shared<CExtentAgentStatistic>();
  statistic->SetId(id);
  std::int64_t readUs = 0, readBytes = 0, writeUs = 0, writeBytes = 0;
  std::int64_t receiveUs = 0, receiveBytes = 0, sendUs = 0, sendBytes = 0;
  // Taking the totals also resets them, so a second taker would shorten what this snapshot
  // reports.
  auto& stats = util::get_io_stats();
  stats.TakeFileTotals(readUs, readBytes, writeUs, writeBytes);
  stats.TakeNetTotals(receiveUs, receiveBytes, sendUs, sendBytes);
  statistic->SetBusyTime(CExtentAgentStatistic::kDiskRead, non_negative(readUs));
  statistic->SetBusyTime(CExtentAgentStatistic::kDiskWrite, non_negative(writeUs));
  statistic->SetBusyTime(CExtentAgentStatistic::kNetReceive, non_negative(receiveUs));
  statistic->SetBusyTime(CExtentAgentStatistic::kNetSend, non_negative(sendUs));
  statistic->SetBytes(CExtentAgentStatistic::kDiskRead, non_negative(readBytes));
  statistic->SetBytes(CExtentAgentStatistic::kDiskWrite, non_negative(writeBytes));
  statistic->SetBytes(CExtentAgentStatistic::kNetReceive, non_negative(receiveBytes));
  statistic->SetBytes(CExtentAgentStatistic::kNetSend, non_negative(sendBytes));
  const std::int64_t now = g_clock.load()();
  // The wall clock can be set back, and the interval is then 0. From 5,000,000 to 7,500,000 it is
  // 2,500,000.
  statistic->SetAllTime(g_hasPreviousSnapshot ? non_negative(now - g_previousSnapshotUs) : 0);
  // Must follow the subtraction, or every interval would be 0.
  g_previousSnapshotUs = now;
  g_hasPreviousSnapshot = true;
  return statistic;
}

}  // namespace perf
