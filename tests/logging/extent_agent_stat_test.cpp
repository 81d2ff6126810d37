// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/extent_agent_stat.h"

#include <gtest/gtest.h>

#include "core/util/workload_stats.h"

namespace {

using perf::CExtentAgentStatistic;

std::int64_t g_wallUs = 0;
std::int64_t g_ioUs = 0;
std::int64_t wall_clock() { return g_wallUs; }
std::int64_t io_clock() { return g_ioUs; }

TEST(ExtentAgentStatistic, ZeroRecordByDefault) {
  CExtentAgentStatistic zero;
  EXPECT_TRUE(zero.GetId().is_null());
  EXPECT_EQ(zero.GetAllTime(), 0u);
  for (auto channel : {CExtentAgentStatistic::kDiskRead, CExtentAgentStatistic::kDiskWrite,
                       CExtentAgentStatistic::kNetReceive, CExtentAgentStatistic::kNetSend}) {
    EXPECT_EQ(zero.GetBusyTime(channel), 0u);
    EXPECT_EQ(zero.GetBytes(channel), 0u);
  }
}

// One test: the previous snapshot time is one value for the whole process.
TEST(ExtentAgentStatistic, SnapshotsCoverConsecutiveIntervals) {
  const auto previousWall = perf::SetSnapshotClock(&wall_clock);
  const auto previousIo = workload::set_time_source(&io_clock);
  auto& stats = util::get_io_stats();
  const util::guid_t id = util::guid_t::create_new();

  // An operation an earlier test of this process ended on this thread is
  // booked when the thread begins its next one: begun and ended here at the
  // test's own time 0, it goes into the first snapshot, which drains it.
  g_ioUs = 0;
  stats.BeginFileRead();
  stats.EndFileRead(0);
  stats.BeginNetSend();
  stats.EndNetSend(0);

  g_wallUs = 5000000;
  const auto first = perf::MakeExtentAgentStatistic(id);  // also drains what earlier tests left
  EXPECT_EQ(first->GetAllTime(), 0u);
  EXPECT_EQ(first->GetId(), id);

  // A read of 300 us moving 4096 bytes and a send of 50 us moving 10 bytes,
  // booked when the next operation of the same kind begins.
  g_ioUs = 1000;
  stats.BeginFileRead();
  stats.BeginNetSend();
  g_ioUs = 1050;
  stats.EndNetSend(10);
  g_ioUs = 1300;
  stats.EndFileRead(4096);
  g_ioUs = 2000;
  stats.BeginFileRead();
  stats.BeginNetSend();

  g_wallUs = 5250000;
  const auto second = perf::MakeExtentAgentStatistic(id);
  EXPECT_EQ(second->GetAllTime(), 250000u);
  EXPECT_EQ(second->GetBusyTime(CExtentAgentStatistic::kDiskRead), 300u);
  EXPECT_EQ(second->GetBytes(CExtentAgentStatistic::kDiskRead), 4096u);
  EXPECT_EQ(second->GetBusyTime(CExtentAgentStatistic::kNetSend), 50u);
  EXPECT_EQ(second->GetBytes(CExtentAgentStatistic::kNetSend), 10u);
  EXPECT_EQ(second->GetBytes(CExtentAgentStatistic::kDiskWrite), 0u);

  g_wallUs = 5260000;
  const auto third = perf::MakeExtentAgentStatistic(id);
  EXPECT_EQ(third->GetAllTime(), 10000u);
  EXPECT_EQ(third->GetBusyTime(CExtentAgentStatistic::kDiskRead), 0u);
  EXPECT_EQ(third->GetBytes(CExtentAgentStatistic::kDiskRead), 0u);

  perf::SetSnapshotClock(previousWall);
  workload::set_time_source(previousIo);
}

}  // namespace
