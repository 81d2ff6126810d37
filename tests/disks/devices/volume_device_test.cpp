// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/volume_device.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/devices/corrupted_block_tracker.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace volume_device_test {
namespace {

using disklib::win_dev::CVolumeDevice;
using testdev::bad_extent_t;
using testdev::device_answers_t;
using testdev::pattern_bytes;
using testdev::scratch_file_t;
using testdev::test_device_platform_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using range_t = util::rangeset_t;
using read_t = std::pair<std::uint64_t, std::uint32_t>;

// Used both as the key of the fake platform's device and in the expected log texts.
constexpr const char* kVolume = "\\\\.\\C:";
// 512 clusters of 4 KiB, or 32 blocks of 64 KiB; the expected values below rest on this size.
constexpr std::size_t kSize = 2 * 1048576;

class tracker_t : public disklib::ICorruptedBlockTracker {
 public:
  void ReportCorruptedBlocks(const std::string&, std::uint64_t offset, std::uint64_t length,
                             const rctapi::range_set_t& ranges) override {
    // Locked because an asynchronous read may report from the reader's thread. The ranges are
    // copied out, so a test can compare them after the read is over.
    std::lock_guard<std::mutex> guard(lock);
    reports.push_back({offset, length, *ranges});
  }
  struct report_t {
    std::uint64_t offset;
    std::uint64_t length;
    std::vector<range_t> ranges;
  };
  std::mutex lock;
  std::vector<report_t> reports;
};

class waiting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { Tell(true); }
  void OnFailed(const std::exception&) override { Tell(false); }
  // Returns false after ten seconds, so a lost callback fails the test instead of hanging it.
  // Testing the counters rather than the wake-up alone also covers a task that finished before the
  // wait began.
  bool Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_wake.wait_for(guard, std::chrono::seconds(10), [this] { return completed + failed > 0; });
  }
  // Counts instead of flags, so a task told of its result twice is noticed.
  int completed = 0;
  int failed = 0;

 private:
  void Tell(bool ok) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Changed under the lock, so a waiter can't miss the change between testing the counters and
    // going to sleep.
    ++(ok ? completed : failed);
    m_wake.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
};

device_answers_t volume_answers(std::vector<bad_extent_t> extents) {
  device_answers_t answers;
  answers.alignment = std::make_pair(512u, 512u);
  // Cluster 0 is at byte 0, so an LCN times 4096 is directly a byte offset on the volume.
  answers.clusters = disklib::win_dev::volume_cluster_facts_t{0, kSize / 4096, 4096};
  answers.badExtents = std::move(extents);
  return answers;
}

// A volume over a 2 MiB pattern file, with the platform installed for the life of the fixture.
// Devices have to be opened while it exists.
struct fixture_t {
  explicit fixture_t(device_answers_t answers)
      : file(pattern_bytes(kSize)), platform(std::make_shared<test_device_platform_t>()) {
    platform->Add(kVolume, {file.path(), std::move(answers)});
  }
  std::shared_ptr<CVolumeDevice> Open(bool async = false) {
    auto device = std::make_shared<CVolumeDevice>(kVolume, true, async);
    // Set before the device is handed out, so no read of a test goes unreported.
    device->SetCorruptedBlockTracker(tracker);
    return device;
  }
  // The handle of the latest open. After a second Open the earlier device still reads through its
  // own handle, which can't be reached from here.
  testdev::test_device_handle_t& Handle() { return *platform->handles.at(kVolume); }

  // Declared first and so destroyed last, after the platform and the handles it keeps on the file;
  // some systems refuse to remove a file that is still open.
  scratch_file_t file;
  testdev::scoped_device_platform_t platform;
  std::shared_ptr<tracker_t> tracker = std::make_shared<tracker_t>();
};

TEST(VolumeDevice, BadClustersComeFromTheRetrievalPointers) {
  struct case_t {
    const char* name;
    std::uint32_t error;
    std::uint64_t startingVcn;
    std::vector<bad_extent_t> extents;
    std::vector<range_t> regions;
  };
  std::vector<bad_extent_t> many;
  // Each extent is two clusters long and every second one has LCN -1, which leaves 750 real ones.
  // Their LCNs are 8 apart, so no two regions touch and merge.
  for (std::uint64_t i = 0; i < 1500; ++i) many.push_back({i * 2 + 2, static_cast<std::int64_t>(i % 2 ? -1 : i * 4)});
  // An LCN gives the place and the VCN difference the length: starting at 5, {7, 10} is two
  // clusters at 10 * 4096 = 40960, so the region ends at 49152. {9, -1} adds nothing but moves the
  // VCN to 9, so {10, 300} is one cluster at 1228800. "End of file" counts as an empty list, not
  // as a failure.
  const case_t cases[] = {
      {"one cluster at LCN 100", 0, 0, {{1, 100}}, {{409600, 413696}}},
      {"lengths from the previous extent, Lcn -1 skipped", 0, 5, {{7, 10}, {9, -1}, {10, 300}},
       {{40960, 49152}, {1228800, 1232896}}},
      {"all Lcn -1", 0, 0, {{4, -1}, {8, -1}}, {}},
      {"no bad clusters", disklib::win_dev::kErrorHandleEof, 0, {{1, 100}}, {}},
  };
  for (const auto& c : cases) {
    auto answers = volume_answers(c.extents);
    answers.retrievalError = c.error;
    answers.retrievalStartingVcn = c.startingVcn;
    fixture_t fixture(answers);
    log_capture_t log;
    auto device = fixture.Open();
    EXPECT_EQ(device->GetUnreadableRegions(), c.regions) << c.name;
    if (c.regions.empty()) {
      EXPECT_THAT(log.text(), Not(HasSubstr("is marked as corrupted"))) << c.name;
    }
  }
  // A list that does not fit is asked for again with twice the room.
  fixture_t fixture(volume_answers(many));
  auto device = fixture.Open();
  // 1500 extents need 24016 bytes: the first buffer is too small and the doubled one is enough.
  EXPECT_THAT(fixture.Handle().retrievalSizes, ElementsAre(16384u, 32768u));
  EXPECT_EQ(device->GetUnreadableRegions().size(), 750u);

  // Refused or damaged answers leave no regions.
  auto refused = volume_answers({});
  refused.retrievalError = 5;
  auto overclaimed = volume_answers({{1, 100}});
  overclaimed.claimedExtents = 1000;
  // The second extent would end at VCN 3 after the first ended at 5, which gives a negative
  // length. Extents are counted from 0 in the message.
  auto backwards = volume_answers({{5, 100}, {3, 200}});
  const std::pair<device_answers_t, const char*> damaged[] = {
      {refused, "Failed to locate bad clusters"},
      {overclaimed, "The bad-cluster list claims 1000 extents in 32 bytes."},
      {backwards, "Bad-cluster extent 1 ends at VCN 3, before its start 5."},
  };
  for (const auto& [answers, text] : damaged) {
    fixture_t failing(answers);
    log_capture_t log;
    // The failure is logged and not thrown: the device still opens and just has no regions to
    // avoid.
    EXPECT_THAT(failing.Open()->GetUnreadableRegions(), IsEmpty()) << text;
    EXPECT_THAT(log.text(), HasSubstr("Cannot enumerate unreadable regions for Device '\\\\.\\C:'"));
    EXPECT_THAT(log.text(), HasSubstr(text));
  }
}

TEST(VolumeDevice, BadClusterIsZerosAndReportedWithoutBeingRead) {
  fixture_t fixture(volume_answers({{1, 100}}));
  // The pattern with cluster 100, bytes 409600 to 413696, set to zero.
  const auto expected = [] {
    auto bytes = pattern_bytes(1048576);
    std::fill(bytes.begin() + 409600, bytes.begin() + 413696, 0);
    return bytes;
  }();
  for (bool async : {false, true}) {
    // The tracker is shared by both rounds and must be emptied; the list of reads starts empty by
    // itself, as each Open makes a new handle.
    fixture.tracker->reports.clear();
    auto device = fixture.Open(async);
    // Filled with a value other than zero, so the zeros in the bad cluster must have been written
    // by the device.
    std::vector<std::uint8_t> buffer(1048576, 0xAA);
    if (async) {
      auto task = std::make_shared<waiting_task_t>();
      device->ReadAsync(0, buffer.size(), buffer.data(), task);
      // Wait must come before the buffer and the handle's reads are looked at, since the reader's
      // thread fills both.
      ASSERT_TRUE(task->Wait());
      // The request is split into two reads around the bad cluster, yet the caller's task is told
      // once.
      EXPECT_EQ(task->completed, 1);
    } else {
      device->Read(0, buffer.size(), buffer.data());
    }
    EXPECT_EQ(buffer, expected) << async;
    EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, 409600}, read_t{413696, 1048576 - 413696})) << async;
    ASSERT_EQ(fixture.tracker->reports.size(), 1u) << async;
    // The report carries the caller's whole request, not the parts that were read, next to the
    // ranges that were bad.
    EXPECT_EQ(fixture.tracker->reports[0].offset, 0u);
    EXPECT_EQ(fixture.tracker->reports[0].length, 1048576u);
    EXPECT_THAT(fixture.tracker->reports[0].ranges, ElementsAre(range_t{409600, 413696}));
  }
}

TEST(VolumeDevice, ReadsAroundRegionsTheyTouch) {
  // Regions [40960, 49152) and [81920, 86016).
  fixture_t fixture(volume_answers({{10, -1}, {12, 10}, {20, -1}, {21, 20}}));
  auto device = fixture.Open();
  struct case_t {
    const char* name;
    std::uint64_t offset;
    std::uint64_t size;
    std::vector<read_t> reads;
    std::vector<range_t> reported;
  };
  // Regions are half-open, so a read that merely touches an edge is passed on whole and not
  // reported. The read over both regions runs from 36864 to 90112: its three parts end at 40960,
  // 81920 and 90112 and leave out exactly the two regions.
  const case_t cases[] = {
      {"ends at a region's start", 32768, 8192, {{32768, 8192}}, {}},
      {"begins at a region's end", 49152, 8192, {{49152, 8192}}, {}},
      {"covers two regions", 36864, 53248, {{36864, 4096}, {49152, 32768}, {86016, 4096}},
       {{40960, 49152}, {81920, 86016}}},
      {"inside a region", 41984, 1024, {}, {{41984, 43008}}},
      {"begins inside a region", 45056, 8192, {{49152, 4096}}, {{45056, 49152}}},
  };
  const auto bytes = pattern_bytes(kSize);
  for (const auto& c : cases) {
    // One device serves all cases, so both logs are emptied before each.
    fixture.Handle().reads.clear();
    fixture.tracker->reports.clear();
    std::vector<std::uint8_t> buffer(c.size, 0xAA);
    device->Read(c.offset, c.size, buffer.data());
    EXPECT_EQ(fixture.Handle().reads, c.reads) << c.name;
    if (c.reported.empty()) {
      EXPECT_TRUE(fixture.tracker->reports.empty()) << c.name;
    } else {
      // One report per request, even when it covers two regions. Ranges are volume offsets cut to
      // the request: a read of 1024 bytes at 41984 reports 41984 to 43008, not the whole region.
      ASSERT_EQ(fixture.tracker->reports.size(), 1u) << c.name;
      EXPECT_EQ(fixture.tracker->reports[0].ranges, c.reported) << c.name;
    }
    for (std::uint64_t i = 0; i < c.size; ++i) {
      const std::uint64_t at = c.offset + i;
      const bool bad = (at >= 40960 && at < 49152) || (at >= 81920 && at < 86016);
      // An assertion rather than an expectation, so a wrong read stops at its first bad byte
      // instead of printing thousands.
      ASSERT_EQ(buffer[i], bad ? 0 : bytes[at]) << c.name << " at " << at;
    }
  }
  // Asynchronously, a request wholly inside a region completes at once.
  auto async = fixture.Open(true);
  auto task = std::make_shared<waiting_task_t>();
  std::vector<std::uint8_t> buffer(1024, 0xAA);
  async->ReadAsync(41984, 1024, buffer.data(), task);
  // Checked without Wait on purpose: nothing has to be read, so the task must be completed before
  // ReadAsync returns.
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(1024, 0));
}

TEST(VolumeDevice, AReadPastItsEndFailsEvenWhereBadClustersAreListed) {
  // A damaged list puts clusters [512, 516) just behind the 2 MiB volume.
  fixture_t fixture(volume_answers({{4, 512}}));
  // The first request lies wholly in the listed region and needs no read from the handle, so
  // nothing but the device's own bounds check can refuse it. The second has 4 KiB inside the
  // volume and 4 KiB behind it.
  const std::pair<std::uint64_t, std::uint64_t> requests[] = {{kSize, 4096}, {kSize - 4096, 8192}};
  for (const auto& [offset, size] : requests) {
    auto device = fixture.Open();
    // Four clusters from LCN 512 give 2 MiB to 2 MiB + 16384. The region is kept as listed, not
    // cut at the volume's end, which makes the order of the checks matter.
    ASSERT_EQ(device->GetUnreadableRegions(), (std::vector<range_t>{{kSize, kSize + 16384}}));
    std::vector<std::uint8_t> buffer(size, 0xAA);
    // The init captures are needed because lambdas can't capture structured bindings before C++20.
    EXPECT_THAT(testsupport::what_of([&, offset = offset, size = size] { device->Read(offset, size, buffer.data()); }),
                HasSubstr("Attempt to read beyond end of device"))
        << offset;
    auto async = fixture.Open(true);
    auto task = std::make_shared<waiting_task_t>();
    EXPECT_THAT(testsupport::what_of(
                    [&, offset = offset, size = size] { async->ReadAsync(offset, size, buffer.data(), task); }),
                HasSubstr("Attempt to read beyond end of device"))
        << offset;
    EXPECT_EQ(task->completed, 0) << offset;
    // The caller gets both the exception and a single OnFailed, so a task waiting elsewhere is
    // released too.
    EXPECT_EQ(task->failed, 1) << offset;
  }
  // A refused request must not be reported as corrupted data, although its range overlaps a listed
  // region.
  EXPECT_TRUE(fixture.tracker->reports.empty());
}

TEST(VolumeDevice, LocksOrElseDismountsOnce) {
  struct case_t {
    const char* name;
    std::uint32_t lockError;
    std::uint32_t dismountError;
    bool locked;
    bool dismounted;
    const char* line;
  };
  // Dismounting is tried after the lock is refused, and the two states exclude each other: a
  // locked volume isn't marked as dismounted.
  const case_t cases[] = {
      {"lock granted", 0, 0, true, false, "Volume was locked"},
      {"lock refused, dismounted", 5, 0, false, true, "Volume was dismounted"},
      {"both refused", 5, 5, false, false, "Failed to dismount volume \\\\.\\C:"},
  };
  for (const auto& c : cases) {
    auto answers = volume_answers({});
    answers.lockError = c.lockError;
    answers.dismountError = c.dismountError;
    fixture_t fixture(answers);
    auto device = std::make_shared<CVolumeDevice>(kVolume, true, false);
    log_capture_t log;
    const std::string what = testsupport::what_of([&] { device->LockOrDismount(); });
    EXPECT_EQ(device->IsLocked(), c.locked) << c.name;
    EXPECT_EQ(device->IsDismounted(), c.dismounted) << c.name;
    // The text may arrive in the log or in an exception, so both are searched as one string.
    EXPECT_THAT(log.text() + what, HasSubstr(c.line)) << c.name;
    if (c.lockError != 0) {
      // The double colon is right: the path itself ends in one.
      EXPECT_THAT(log.text(), HasSubstr("Cannot lock volume \\\\.\\C:: System error 5.")) << c.name;
    }
    // A second call has nothing to do once the volume is locked or dismounted, so the lock count
    // stays at 1. If both were refused, it tries the lock again and the count becomes 2.
    testsupport::what_of([&] { device->LockOrDismount(); });
    const int expectedLocks = c.locked || c.dismounted ? 1 : 2;
    EXPECT_EQ(fixture.Handle().lockCalls, expectedLocks) << c.name;
  }
}

TEST(VolumeDevice, ChangeTrackerFollowsTheWindowsVolumeParameters) {
  auto answers = volume_answers({});
  answers.usedClusters = {0, 1, 100};
  fixture_t fixture(answers);
  auto device = std::make_shared<CVolumeDevice>(kVolume, true, false);

  log_capture_t log;
  // A null specification and one without parameters both mean no tracker, and neither may throw.
  EXPECT_FALSE(device->TryCreateTracker(kSize, 65536, nullptr, nullptr));
  auto plain = std::make_shared<disklib::ctk::spec::ctk_spec_t>();
  EXPECT_FALSE(device->TryCreateTracker(kSize, 65536, plain, nullptr));
  EXPECT_THAT(log.text(), HasSubstr("No change tracker for \\\\.\\C:"));

  auto volumeSpec = std::make_shared<disklib::ctk::spec::ctk_spec_t>();
  volumeSpec->params = std::make_shared<disklib::ctk::spec::CWinVolumeCtkParams>();
  auto cursor = device->TryCreateTracker(kSize, 65536, volumeSpec, nullptr);
  ASSERT_TRUE(cursor);
  EXPECT_THAT(log.text(), HasSubstr("Creating volume bitmap change tracker for \\\\.\\C:"));
  io::ctk::block_run_t run;
  cursor->GetNextChangedBlock(run);
  // Clusters 0 and 1 are in use, so the first run has to start at block 0.
  EXPECT_EQ(run.firstBlock, 0u);
  EXPECT_EQ(run.areaType, 1);

  // The bitmap tracker switched off: none.
  auto params = std::make_shared<disklib::ctk::spec::CWinVolumeCtkParams>();
  params->bitmapTrackerOff = true;
  // The specification shares this object, so the later changes to params apply without setting it
  // again.
  volumeSpec->params = params;
  // A capture of its own, since the earlier one already holds a "No change tracker" line that
  // would satisfy the check.
  log_capture_t offLog;
  EXPECT_FALSE(device->TryCreateTracker(kSize, 65536, volumeSpec, nullptr));
  EXPECT_THAT(offLog.text(), HasSubstr("No change tracker for \\\\.\\C:"));

  // A change-tracking file of this volume comes first, also when it cannot be read.
  auto file = std::make_shared<disklib::ctk::spec::CFileCtkParams>();
  file->ctpPath = testing::TempDir() + "no_such_volume.ctp";
  // An entry for another volume, to show that the file is picked by the volume's path and not by
  // its place in the map.
  params->fileParams["\\\\.\\D:"] = std::make_shared<disklib::ctk::spec::CFileCtkParams>();
  params->fileParams[kVolume] = file;
  // The bitmap tracker is allowed again, yet no cursor may come back: an unreadable file does not
  // lead on to the bitmap.
  params->bitmapTrackerOff = false;
  log_capture_t fileLog;
  EXPECT_FALSE(device->TryCreateTracker(kSize, 65536, volumeSpec, nullptr));
  EXPECT_THAT(fileLog.text(), HasSubstr("Creating file change tracker for \\\\.\\C:"));
  EXPECT_THAT(fileLog.text(), HasSubstr("Failed to initialize volume bitmap tracker. Path: Device '\\\\.\\C:'."));
  EXPECT_THAT(fileLog.text(), HasSubstr("No change tracker for \\\\.\\C:"));
}

TEST(VolumeDevice, DefinedBlockMaskMarksBlocksWithUsedClusters) {
  auto answers = volume_answers({});
  // Clusters 0 and 1 lie in block 0, 100 in block 6, 511 in block 31.
  answers.usedClusters = {0, 1, 100, 511};
  fixture_t fixture(answers);
  auto device = std::make_shared<CVolumeDevice>(kVolume, true, false);
  // A 64 KiB block holds 16 clusters, so a cluster's block is its number divided by 16: 100 / 16 =
  // 6 and 511 / 16 = 31.
  auto mask = device->TryCreateDefinedBlockMask(65536);
  ASSERT_TRUE(mask);
  std::vector<std::uint64_t> set;
  for (std::uint64_t block = 0; block < kSize / 65536; ++block)
    if (mask->GetBit(block)) set.push_back(block);
  EXPECT_THAT(set, ElementsAre(0u, 6u, 31u));

  // Changes the platform's stored answers, which are copied at open, so the device above is
  // unaffected and a new one is needed.
  fixture.platform->Device(kVolume).answers.clusters.reset();
  auto without = std::make_shared<CVolumeDevice>(kVolume, true, false);
  log_capture_t log;
  // Without cluster facts the result is a null mask and a log line, not an exception, so the
  // caller has to test the pointer.
  EXPECT_FALSE(without->TryCreateDefinedBlockMask(65536));
  EXPECT_THAT(log.text(), HasSubstr("Failed to define used blocks for volume \\\\.\\C:"));
}

}  // namespace
}  // namespace volume_device_test
