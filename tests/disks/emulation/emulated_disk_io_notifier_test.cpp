// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/emulated_disk_io_notifier.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/logging/log_capture.h"

namespace emulated_disk_io_notifier_test {
namespace {

using disklib::emulation::CEmulatedDiskIoNotifier;
using testing::ElementsAre;
using testing::HasSubstr;
using lines_t = std::vector<std::string>;

// Feeds the notifier reads, writes, extent infos and corruption reports, then compares the lines
// that reach a captured console and parts of the log text. Next-extent lines and a device's first
// corruption line appear while the notifier lives, but the corruption summary comes from its
// destructor. So the tests end the notifier's life in an inner scope before they look at the
// summary, while the capture objects outlive it.
rctapi::range_set_t ranges(std::vector<util::rangeset_t> list) {
  return std::make_shared<std::vector<util::rangeset_t>>(std::move(list));
}

// A line is due when the offset differs from the previous call's, be that a read or a write. It
// carries the offset, the running byte total of that direction, and 0 for reads or 1 for writes.
// Silent calls still count: the write at 4096 shows 100 + 200 = 300, the read at 8192 shows 512 +
// 512 + 1 = 1025. Returning to offset 0 prints again.
TEST(EmulatedDiskIoNotifier, ProgressIsNoticedOncePerExtentReachedAcrossReadsAndWrites) {
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  auto notifier = std::make_shared<CEmulatedDiskIoNotifier>(console.multiplexor());
  notifier->NotifyRead(0, 512);
  notifier->NotifyRead(0, 512);      // same extent: only counted
  notifier->NotifyWrite(0, 100);     // the last extent is shared with reads
  notifier->NotifyWrite(4096, 200);  // a new extent: bytes written so far
  notifier->NotifyRead(8192, 1);
  notifier->NotifyRead(0, 1);
  notifier->NotifyExtentInfo(8192, 77);
  notifier->NotifyExtentInfo(8192, 77);  // no de-duplication
  notifier.reset();
  EXPECT_THAT(console.lines(),
              ElementsAre("--asyncNtf:--vdisk_next_extent:0:512:0", "--asyncNtf:--vdisk_next_extent:4096:300:1",
                          "--asyncNtf:--vdisk_next_extent:8192:1025:0", "--asyncNtf:--vdisk_next_extent:0:1026:0",
                          "--asyncNtf:--vdisk_extent_info:8192:77", "--asyncNtf:--vdisk_extent_info:8192:77"));
}

TEST(EmulatedDiskIoNotifier, CorruptedRangesAreSummarisedMergedPerDeviceAtDestruction) {
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  {
    CEmulatedDiskIoNotifier notifier(console.multiplexor());
    notifier.ReportCorruptedBlocks("\\\\.\\PhysicalDrive1", 0, 4096, ranges({{0, 512}}));
    // Together with the first report this gives 0->512, 512->1024 and 100->200, so touching and
    // overlapping ranges must merge into one extent of 1024 bytes. The device has had its
    // corruption line already and gets no second one.
    notifier.ReportCorruptedBlocks("\\\\.\\PhysicalDrive1", 0, 4096, ranges({{512, 1024}, {100, 200}}));
    notifier.ReportCorruptedBlocks("\\\\.\\C:", 0, 4096, ranges({{4096, 8192}}));
    // Checked while the notifier still lives: one line per device in order of first report, no
    // statistics yet.
    EXPECT_THAT(console.lines(),
                ElementsAre("--asyncNtf:--vdisk_corrupted:\\\\.\\PhysicalDrive1", "--asyncNtf:--vdisk_corrupted:\\\\.\\C:"));
  }
  const lines_t lines = console.lines();
  ASSERT_EQ(lines.size(), 4u);
  // Devices in ascending order of their paths.
  EXPECT_EQ(lines[2], "--asyncNtf:--vdisk_corrupted_stats:4096:\\\\.\\C:");
  EXPECT_EQ(lines[3], "--asyncNtf:--vdisk_corrupted_stats:1024:\\\\.\\PhysicalDrive1");
  EXPECT_THAT(log.text(), HasSubstr("Cannot read '1024' bytes ('1' extents) from '\\\\.\\PhysicalDrive1' due to "
                                    "device or data corruption: '0->1024'"));
  EXPECT_THAT(log.text(), HasSubstr("Cannot read '4096' bytes ('1' extents) from '\\\\.\\C:' due to device or data "
                                    "corruption: '4096->8192'"));
}

TEST(EmulatedDiskIoNotifier, TheSummaryListsTwentyRangesAndThenAnEllipsis) {
  for (const std::size_t count : {std::size_t{20}, std::size_t{21}}) {
    ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
    log_capture_t log;
    {
      CEmulatedDiskIoNotifier notifier(console.multiplexor());
      // One-byte ranges ten apart cannot merge, so the byte and extent totals both equal count.
      for (std::uint64_t i = 0; i < count; ++i) notifier.ReportCorruptedBlocks("dev", 0, 0, ranges({{i * 10, i * 10 + 1}}));
    }
    std::string list;
    for (std::uint64_t i = 0; i < 20; ++i) list += (i ? "," : "") + std::to_string(i * 10) + "->" + std::to_string(i * 10 + 1);
    // The 21st range, 200->201, is not spelled out but stays in both totals. The closing quote and
    // newline in the expected text show that nothing follows the list.
    if (count == 21) list += ",...";
    EXPECT_THAT(log.text(), HasSubstr("Cannot read '" + std::to_string(count) + "' bytes ('" + std::to_string(count) +
                                      "' extents) from 'dev' due to device or data corruption: '" + list + "'\n"));
  }
}

TEST(EmulatedDiskIoNotifier, WithoutReportsNothingIsWrittenAtDestruction) {
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  { CEmulatedDiskIoNotifier notifier(console.multiplexor()); }
  EXPECT_TRUE(console.lines().empty());
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Cannot read")));
}

// Reads, writes and reports from several threads: every byte is counted
// once, no line is torn, and the summary holds every report.
TEST(EmulatedDiskIoNotifier, StressFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr std::uint64_t kRounds = 2000;
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  log_capture_t log;
  {
    auto notifier = std::make_shared<CEmulatedDiskIoNotifier>(console.multiplexor());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([notifier, t] {
        for (std::uint64_t i = 0; i < kRounds; ++i) {
          notifier->NotifyRead((i % 4) * 4096, 1);
          notifier->NotifyWrite((i % 3) * 4096, 2);
          // Gives 40 reports per thread, for dev0 when t is even and dev1 when it is odd. Each
          // range covers 4 bytes from its own multiple of 8, so the gaps keep ranges from merging.
          if (i % 50 == 0)
            notifier->ReportCorruptedBlocks("dev" + std::to_string(t % 2), 0, 0,
                                            ranges({{(t * kRounds + i) * 8, (t * kRounds + i) * 8 + 4}}));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The threads never use these two offsets, so the zero-length calls force one more line per
    // direction with the final totals. They have to follow the joins, or the totals could still
    // grow.
    notifier->NotifyRead(std::uint64_t{1} << 30, 0);
    notifier->NotifyWrite(std::uint64_t{2} << 30, 0);
  }
  const lines_t lines = console.lines();
  std::size_t corruptedLines = 0;
  for (const std::string& line : lines) {
    ASSERT_THAT(line, testing::StartsWith("--asyncNtf:--vdisk_"));
    if (line.rfind("--asyncNtf:--vdisk_corrupted:", 0) == 0) ++corruptedLines;
  }
  EXPECT_EQ(corruptedLines, 2u);
  // 8 * 2000 = 16000 one-byte reads; writes carry two bytes each, hence 32000 for them.
  const std::uint64_t reads = kThreads * kRounds;
  const auto at = [&](const std::string& needle) { return std::find(lines.begin(), lines.end(), needle) != lines.end(); };
  EXPECT_TRUE(at("--asyncNtf:--vdisk_next_extent:1073741824:" + std::to_string(reads) + ":0"));
  EXPECT_TRUE(at("--asyncNtf:--vdisk_next_extent:2147483648:" + std::to_string(2 * reads) + ":1"));
  // 4 threads * 40 reports = 160 per device, which is 640 bytes at 4 bytes each.
  const std::uint64_t reportsPerDevice = (kThreads / 2) * (kRounds / 50);
  EXPECT_TRUE(at("--asyncNtf:--vdisk_corrupted_stats:" + std::to_string(reportsPerDevice * 4) + ":dev0"));
  EXPECT_TRUE(at("--asyncNtf:--vdisk_corrupted_stats:" + std::to_string(reportsPerDevice * 4) + ":dev1"));
}

}  // namespace
}  // namespace emulated_disk_io_notifier_test
