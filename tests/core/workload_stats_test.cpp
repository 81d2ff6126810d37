// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/workload_stats.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/process.h"

namespace {

// A clock the test steps by hand.
struct manual_clock_t {
  // read() has no object to take the time from, so the time is static. It outlives a test, which
  // is why SetUp puts it back to 0.
  static inline std::int64_t now = 0;
  static std::int64_t read() { return now; }
};

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    manual_clock_t::now = 0;
    // The former source is kept for TearDown; without it later tests would run on a clock that
    // stands still.
    m_previous = workload::set_time_source(&manual_clock_t::read);
  }
  void TearDown() override { workload::set_time_source(m_previous); }
  workload::time_source_t m_previous = nullptr;
};

TEST_F(ManualClock, AnOperationIsBookedWhenTheNextOneBegins) {
  workload::CTimeRatioCounter counter(nullptr);
  counter.Begin();
  // Busy from 0 to 30000, then idle until the next Begin at 100000: 30000 of 100000 is a ratio of
  // 30 percent. The closing Begin is needed because the idle part is unknown until then.
  manual_clock_t::now = 30000;
  counter.End(4096);
  EXPECT_EQ(counter.GetBytes(), 0);  // not yet booked
  manual_clock_t::now = 100000;
  counter.Begin();
  EXPECT_EQ(counter.GetBusyUs(), 30000);
  EXPECT_EQ(counter.GetTotalUs(), 100000);
  EXPECT_FLOAT_EQ(counter.GetRatio(), 30.0f);
  EXPECT_EQ(counter.GetBytes(), 4096);

  counter.Begin();  // a second Begin without an End changes nothing
  EXPECT_EQ(counter.GetTotalUs(), 100000);
  counter.End(-5);  // a failed call counts as 0 bytes
  // The clock has not moved since the last booking, so busy and total time are both 0 and the
  // ratio must not come from dividing by zero.
  manual_clock_t::now = 100000;
  counter.Begin();  // an empty interval gives the ratio 0
  EXPECT_FLOAT_EQ(counter.GetRatio(), 0.0f);
  EXPECT_EQ(counter.GetBytes(), 4096);
}

TEST_F(ManualClock, TotalsAreTakenOnceAndRatiosAveragedPerOwner) {
  workload::CWorkloadStats stats;
  stats.BeginFileRead();
  manual_clock_t::now = 10;
  stats.EndFileRead(100);
  manual_clock_t::now = 40;
  stats.BeginFileRead();
  // The write runs from 40 to 50 and no second write begins, so its 7 bytes stay out of the totals
  // below. The read from 0 to 10 was booked by the Begin at 40.
  stats.BeginFileWrite();
  manual_clock_t::now = 50;
  stats.EndFileWrite(7);
  std::int64_t readLongest = -1, readBytes = -1, writeLongest = -1, writeBytes = -1;
  stats.TakeFileTotals(readLongest, readBytes, writeLongest, writeBytes);
  EXPECT_EQ(readLongest, 10);
  EXPECT_EQ(readBytes, 100);
  EXPECT_EQ(writeLongest, 0);
  EXPECT_EQ(writeBytes, 0);  // booked only at the next Begin
  // Taking the totals also resets them, so a second call straight after finds zeros.
  stats.TakeFileTotals(readLongest, readBytes, writeLongest, writeBytes);
  EXPECT_EQ(readLongest, 0);
  EXPECT_EQ(readBytes, 0);

  // Static, so that the lambda below can read it without a capture.
  static std::uint64_t owner = 77;
  const auto previous = workload::set_owner_query([] { return std::make_shared<std::uint64_t>(owner); });
  stats.BeginAreaRead();
  // The area read lasts from 50 to 75 and the next begins at 100: 25 of 50 gives owner 77 a ratio
  // of 50.
  manual_clock_t::now = 75;
  stats.EndAreaRead();
  manual_clock_t::now = 100;
  stats.BeginAreaRead();
  // The ratios below are asked for by owner number, so the query can go back already.
  workload::set_owner_query(previous);
  EXPECT_EQ(stats.GetAreaReadRatio(77), 50);
  // An owner never seen reads as 0 and has no part in the average, which stays 50 both before and
  // after 78 is forgotten.
  EXPECT_EQ(stats.GetAreaReadRatio(78), 0);
  EXPECT_EQ(stats.GetAverageAreaReadRatio(), 50);
  stats.ForgetOwner(78);
  EXPECT_EQ(stats.GetAverageAreaReadRatio(), 50);
  stats.ForgetOwner(77);
  EXPECT_EQ(stats.GetAverageAreaReadRatio(), 0);
}

TEST(WorkloadStats, CpuUsageIsSampledAtMostEveryTwoSeconds) {
  // Two calls this close together fall into one sampling window, so the second must repeat the
  // first value instead of measuring a tiny interval.
  const int first = util::get_cpu_usage();
  const int second = util::get_cpu_usage();
  EXPECT_EQ(first, second);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 100);
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
  EXPECT_TRUE(util::read_proc_stat(user, nice, system, idle));
  EXPECT_GT(user + nice + system + idle, 0u);
}

TEST(WorkloadStats, StressManyThreadsReportIntoSharedSets) {
  workload::CWorkloadStats stats;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&stats] {
      for (int i = 0; i < 2000; ++i) {
        // The threads' operations overlap in one shared set, and none may swallow the bytes of
        // another.
        stats.BeginFileWrite();
        stats.EndFileWrite(10);
        stats.BeginNetSend();
        stats.EndNetSend(1);
      }
      stats.BeginFileWrite();  // books the last operation
    });
  }
  std::int64_t longest = 0, bytes = 0, total = 0;
  // Totals are taken while the writers run. A byte must land in exactly one take, so the partial
  // sums and the final rest add up to 8 * 2000 * 10 = 160000. Reading and resetting in two
  // separate steps could lose bytes between them.
  for (int i = 0; i < 50; ++i) {
    std::int64_t a, b, c, d;
    stats.TakeFileTotals(a, b, c, d);
    total += d;
  }
  // The last take has to wait for the joins, or late bookings would be missing from the sum.
  for (std::thread& t : threads) t.join();
  std::int64_t a, b;
  stats.TakeFileTotals(a, b, longest, bytes);
  EXPECT_EQ(total + bytes, 8 * 2000 * 10);
}

}  // namespace
