// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/periodic_flush_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace flushcontrollertest {

using stglib::tstg::CPeriodicFlushController;
using stglib::tstg::SMetaFlushSettings;
using stgtest::count_of;
using testsupport::what_of;

// Checks when the controller asks for a metadata flush under each kind of setting: time, block
// count, byte count, segment offset, transaction log backup or disabled. Writes are reported by
// OnDataWritten, IsFlushNeeded compares the progress since a mark with the period, and OnFlushed
// moves the mark. This line is logged by OnFlushed only when the flush was due. Time is read from
// a clock the test supplies, so no test waits.
constexpr const char* kFlushedLine = "Periodic flush controller: metadata flush was performed on period.";
constexpr std::uint64_t kMiB = 1024 * 1024;

// A controller whose clock the test moves.
struct controller_t {
  // The clock lambda captures this, so the struct has to stay where it was built.
  explicit controller_t(std::uint32_t type, std::uint32_t period, std::uint64_t startMs = 1000000)
      : nowMs(startMs), controller([this] { return nowMs; }) {
    controller.Init(SMetaFlushSettings(type, period));
  }
  // The offset is always 0, so this drives the block and byte kinds; the segment kind needs its
  // own OnDataWritten calls.
  void write_blocks(int count, std::uint64_t length = 4096) {
    for (int i = 0; i < count; ++i) controller.OnDataWritten(0, length);
  }

  // Declared before the controller so that it is initialized before the clock can be read.
  std::uint64_t nowMs;
  CPeriodicFlushController controller;
};

// The minimums are 30 seconds, 32 blocks and 33554432 bytes, the last for both size and segment
// kinds. The period is compared as signed: 0xFFFFFFFF is -1, which is below 30 and so is raised.
// Kind 5 keeps its period of 7 unchanged.
TEST(PeriodicFlushControllerTest, PeriodsBelowTheMinimumsAreRaisedAndLogged) {
  const struct {
    std::uint32_t type;
    std::uint32_t period;
    std::int32_t expected;
    const char* setting;
  } cases[] = {
      {1, 10, 30, "[Time period: 30 seconds]"},
      {1, 29, 30, "[Time period: 30 seconds]"},
      {1, 31, 31, "[Time period: 31 seconds]"},
      {1, 0xFFFFFFFF, 30, "[Time period: 30 seconds]"},  // -1 as a signed period
      {2, 31, 32, "[Data blocks, period: 32 blocks]"},
      {2, 32, 32, "[Data blocks, period: 32 blocks]"},
      {3, 1048576, 33554432, "[Data size, period: 33554432 bytes]"},
      {3, 33554433, 33554433, "[Data size, period: 33554433 bytes]"},
      {4, 0, 33554432, "[Segment offset, period: 33554432 bytes]"},
      {5, 7, 7, "[DB transactional logs backup]"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count at one initialization line.
    log_capture_t log;
    const controller_t t(c.type, c.period);
    EXPECT_EQ(t.controller.GetPeriod(), c.expected) << c.type << "/" << c.period;
    EXPECT_EQ(count_of(log.text(),
                       std::string("Periodic flush controller initialized. Controller setting: ") + c.setting + "."),
              1u)
        << log.text();
  }
}

// Kind 0 ignores both blocks and time, and even OnFlushed leaves no line.
TEST(PeriodicFlushControllerTest, DisabledNeverAsksAndLogsNothing) {
  log_capture_t log;
  controller_t t(0, 5);
  t.write_blocks(1000);
  t.nowMs += 1000000000;
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.controller.OnFlushed();
  EXPECT_EQ(log.records(), 0u);
}

// Kind 5 is the last one known; 6 throws from Init.
TEST(PeriodicFlushControllerTest, AKindAboveFiveFailsInit) {
  CPeriodicFlushController controller;
  EXPECT_EQ(what_of([&] { controller.Init(SMetaFlushSettings(6, 100)); }), "Unexpected flush setting type: [6].");
}

// The comparison is strict. Block 33 makes the first flush due and the mark moves to 33, so 65
// blocks are not enough (33 + 32) and block 66 is.
TEST(PeriodicFlushControllerTest, BlocksPeriodIsDueOnlyAfterMoreBlocksThanThePeriod) {
  log_capture_t log;
  controller_t t(2, 32);
  t.write_blocks(32);
  EXPECT_FALSE(t.controller.IsFlushNeeded()) << "32 is not above 0 + 32";
  t.write_blocks(1);
  EXPECT_TRUE(t.controller.IsFlushNeeded());
  t.controller.OnFlushed();
  EXPECT_EQ(count_of(log.text(), kFlushedLine), 1u);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.write_blocks(32);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.write_blocks(1);
  EXPECT_TRUE(t.controller.IsFlushNeeded());
}

// The period of 1 is raised to 32 MiB. Thirty-two writes of 1 MiB reach it exactly and are not
// due; one more byte is.
TEST(PeriodicFlushControllerTest, BytesPeriodCountsWrittenLengths) {
  controller_t t(3, 1);
  t.write_blocks(32, kMiB);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.write_blocks(1, 1);
  EXPECT_TRUE(t.controller.IsFlushNeeded());
}

// A flush is due when the last write's offset, modulo the period, differs from the marked
// remainder; distance does not count. Offsets of one and three periods both leave 0, like the
// mark, while 4096 leaves 4096. After the flush the mark is 4096, which period + 4096 matches.
TEST(PeriodicFlushControllerTest, SegmentKindComparesRemaindersOfOffsets) {
  const std::uint64_t period = 32 * kMiB;
  controller_t t(4, static_cast<std::uint32_t>(period));
  t.controller.OnDataWritten(period, 4096);
  EXPECT_FALSE(t.controller.IsFlushNeeded()) << "same remainder as the mark at 0";
  t.controller.OnDataWritten(3 * period, 4096);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.controller.OnDataWritten(4096, 4096);
  EXPECT_TRUE(t.controller.IsFlushNeeded());
  t.controller.OnFlushed();
  t.controller.OnDataWritten(period + 4096, 4096);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
}

TEST(PeriodicFlushControllerTest, TransactionLogModeIsNeverDue) {
  controller_t t(5, 0);
  t.write_blocks(100);
  t.nowMs += 1000000000;
  EXPECT_FALSE(t.controller.IsFlushNeeded());
}

// The first IsFlushNeeded call sets the mark, so it cannot be dropped. Exactly 60000 ms is not yet
// due, 61000 ms is, and the flush then starts a new period from its own time.
TEST(PeriodicFlushControllerTest, TimePeriodRunsOnTheClock) {
  log_capture_t log;
  controller_t t(1, 60);
  EXPECT_FALSE(t.controller.IsFlushNeeded()) << "the first reading is the mark";
  t.nowMs += 60000;
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.nowMs += 1000;
  EXPECT_TRUE(t.controller.IsFlushNeeded());
  t.controller.OnFlushed();
  EXPECT_EQ(count_of(log.text(), kFlushedLine), 1u);
  t.nowMs += 60000;
  EXPECT_FALSE(t.controller.IsFlushNeeded());
}

TEST(PeriodicFlushControllerTest, AFlushBeforeThePeriodMovesTheMarkWithoutALine) {
  log_capture_t log;
  controller_t t(1, 60);
  // Called for its effect alone: it takes the first reading as the mark.
  t.controller.IsFlushNeeded();
  t.nowMs += 50000;
  t.controller.OnFlushed();
  EXPECT_EQ(count_of(log.text(), kFlushedLine), 0u);
  t.nowMs += 20000;
  EXPECT_FALSE(t.controller.IsFlushNeeded()) << "70 s since the start, 20 s since the flush";
  // Now 61 s have passed since the flush, just over the period.
  t.nowMs += 41000;
  EXPECT_TRUE(t.controller.IsFlushNeeded());
}

// A clock reading of 0 is a reading: the first mark does not wait for a later one.
TEST(PeriodicFlushControllerTest, AClockStartingAtZeroStillMarksItsFirstReading) {
  controller_t t(1, 30, 0);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  // Had 0 been taken to mean no mark yet, this reading would become the mark and nothing would be
  // due.
  t.nowMs = 31000;
  EXPECT_TRUE(t.controller.IsFlushNeeded());
}

// A 32-bit millisecond tick wraps after 49.7 days; the controller's clock must not.
TEST(PeriodicFlushControllerTest, FlushesGoOnPastTheThirtyTwoBitMillisecondWrap) {
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  // Starts 10 s before the wrap, so the reading at wrap + 21000 is 31000 ms later. Cut to 32 bits
  // it would be 21000, less than the mark.
  controller_t t(1, 30, wrap - 10000);
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.nowMs = wrap + 21000;
  EXPECT_TRUE(t.controller.IsFlushNeeded()) << "31 s passed across the wrap";
  t.controller.OnFlushed();
  t.nowMs = wrap + 40000;
  EXPECT_FALSE(t.controller.IsFlushNeeded());
  t.nowMs = wrap + 52000;
  EXPECT_TRUE(t.controller.IsFlushNeeded());
}

// The two readings may fall in the same millisecond, hence less or equal. The controller here is
// given no clock, and its first check only sets the mark, so it is not due.
TEST(PeriodicFlushControllerTest, TheDefaultClockIsMonotonicAndSixtyFourBits) {
  const std::uint64_t first = stglib::tstg::SteadyClockMs();
  const std::uint64_t second = stglib::tstg::SteadyClockMs();
  EXPECT_LE(first, second);
  CPeriodicFlushController controller;
  controller.Init(SMetaFlushSettings(1, 3600));
  EXPECT_FALSE(controller.IsFlushNeeded());
}

}  // namespace flushcontrollertest
