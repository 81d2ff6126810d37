// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_san_disk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/disk_path_dispatcher.h"
#include "io/ctk/ctk_cursor.h"
#include "tests/disks/vmfs/lun_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace vmfs_san_disk_tests {

using disklib::vmfs_san::CVmfsSanDisk;
using disklib::vmfs_san::DiskBlockInfo;
using disklib::vmfs_san::lvid_t;
using disklib::vmfs_san::SVmfsExtentRecord;
using testing::ElementsAre;
using testing::HasSubstr;
using vmfs_test::lun_table_t;

// Checks the virtual disk that CVmfsSanDisk builds from a block map over several LUNs, with the
// in-memory LUNs of lun_fakes.h behind it. The fixture holds a map, a device table and the LUNs; a
// test adjusts them, then calls Open, and the opener hands the disk the fixture's own LUN objects.
// Results are checked three ways: the bytes against an image made from the records, the device
// calls against the LUN logs, and the outcome of asynchronous reads through task_t, which counts
// how often it is told. The later tests cover the change tracker, opening by path, and concurrent
// reads.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kKiB = 1024;
const lvid_t kLvid0 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const lvid_t kLvid1 = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

// Hears the outcome of one asynchronous read; counts how often it hears.
class task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { Hear(""); }
  void OnFailed(const std::exception& error) override { Hear(error.what()); }
  bool WaitHeard() {
    std::unique_lock<std::mutex> guard(m_lock);
    // False means that nothing was heard within 20 seconds, which the tests report as a failure
    // instead of hanging.
    return m_heard.wait_for(guard, std::chrono::seconds(20), [this] { return calls > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return calls;
  }
  std::string Failure() {
    std::lock_guard<std::mutex> guard(m_lock);
    return failure;
  }

 private:
  void Hear(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A second report would overwrite the text, so only the count reveals it. That is why the
    // tests check Calls as well as Failure.
    ++calls;
    failure = text;
    m_heard.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_heard;
  int calls = 0;
  std::string failure;
};

// The length comes before the physical start. All three numbers have the same type, so swapping
// them would still compile.
SVmfsExtentRecord Record(std::int64_t logical, std::int64_t length, std::int64_t physical, bool lazyZero = false) {
  SVmfsExtentRecord r;
  r.logicalStart = logical;
  r.length = length;
  r.physicalStart = physical;
  r.lazyZero = lazyZero;
  return r;
}

// Two LUNs of 8 MiB. The virtual disk of 512 KiB:
//   [0, 64K)                LUN 0 at 2 MiB
//   [64K, 128K)             gap
//   [128K, 192K)            lazy-zero (LUN 0 at 3 MiB)
//   [192K, 192K + 100000)   LUN 1 at 1 MiB + 100      (unaligned start and length)
//   [.., + 50000)           LUN 0 at 5 MiB + 7
//   rest                    gap
class VmfsSanDisk : public testing::Test {
 protected:
  VmfsSanDisk() {
    // Different seeds give the LUNs different noise, so bytes fetched from the wrong LUN do not
    // match.
    lun0 = luns.Add("lun0", 8 * kMiB, 1);
    lun1 = luns.Add("lun1", 8 * kMiB, 2);
    info->size = 512 * kKiB;
    info->extent_groups.resize(2);
    info->extent_groups[0].lvid = kLvid0;
    // LUN 1's record lies between the second and third of this group, so reading the disk in order
    // means merging the groups by logical start.
    info->extent_groups[0].extents = {Record(0, 64 * kKiB, 2 * kMiB), Record(128 * kKiB, 64 * kKiB, 3 * kMiB, true),
                                      Record(192 * kKiB + 100000, 50000, 5 * kMiB + 7)};
    info->extent_groups[1].lvid = kLvid1;
    info->extent_groups[1].extents = {Record(192 * kKiB, 100000, kMiB + 100)};
    devices = {{kLvid0, "lun0"}, {kLvid1, "lun1"}};
  }

  std::shared_ptr<CVmfsSanDisk> Open(bool async = false) {
    // Every call builds a new disk and opens the LUNs again, which adds to luns.opens.
    return std::make_shared<CVmfsSanDisk>(info, devices, async, luns.Opener());
  }

  // What the disk must read, from the records alone.
  std::vector<std::uint8_t> Expected() {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(info->size), 0);
    for (std::size_t g = 0; g < info->extent_groups.size(); ++g) {
      const auto& lun = luns.luns.at(devices.at(info->extent_groups[g].lvid));
      for (const auto& r : info->extent_groups[g].extents) {
        // The LUN holds noise at that place, so a disk that read the device here instead of giving
        // zeros would differ from the image.
        if (r.lazyZero) continue;
        // Where records overlap the later one would win here, so the image suits only maps without
        // overlaps; the overlap test builds its own.
        std::memcpy(image.data() + r.logicalStart, lun->bytes.data() + r.physicalStart, r.length);
      }
    }
    return image;
  }

  // The openers point into this table. As a fixture member it outlives the disks that the test
  // bodies hold.
  lun_table_t luns;
  std::shared_ptr<vmfs_test::mem_lun_t> lun0;
  std::shared_ptr<vmfs_test::mem_lun_t> lun1;
  std::shared_ptr<DiskBlockInfo> info = std::make_shared<DiskBlockInfo>();
  disklib::vmfs_san::lvid_device_map_t devices;
};

// Reads over every kind of range, then random ones, each checked against the records.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadPlan() {
  // Chosen around the borders. {65535, 2} takes the last mapped byte and the first of the gap,
  // {150K, 50K} runs from the lazy-zero range into LUN 1, and {192K + 99999, 2} takes one byte
  // from each LUN. {300000, 7} lies 3392 bytes into the last mapping, so it is read from LUN 0 at
  // 5 MiB + 3399. The last two are an empty read at the very end and the final byte.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> plan = {
      {0, 512 * kKiB},          {0, 1},     {65535, 2},       {64 * kKiB, 128 * kKiB}, {150 * kKiB, 50 * kKiB},
      {192 * kKiB + 99999, 2}, {300000, 7}, {512 * kKiB, 0},   {512 * kKiB - 1, 1}};
  // The fixed seed repeats the same ranges in every run, so a failing one can be found again.
  std::mt19937_64 random(7);
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t offset = random() % (512 * kKiB);
    // The + 1 lets the size reach the end of the disk; a size of zero is possible too.
    plan.emplace_back(offset, random() % (512 * kKiB - offset + 1));
  }
  return plan;
}

TEST_F(VmfsSanDisk, ReadsEqualTheMappedBytesSynchronouslyAndAsynchronously) {
  const auto expected = Expected();
  for (const bool queued : {false, true}) {
    // Without queueing, device reads finish inside ReadAsync; with it they finish on the LUNs'
    // threads, in reverse order within a batch, so the result may not depend on the order.
    lun0->queued = lun1->queued = queued;
    const auto disk = Open(true);
    for (const auto& [offset, size] : ReadPlan()) {
      // The extra byte shows a write past the end and keeps the vector from being empty when size
      // is zero.
      std::vector<std::uint8_t> got(size + 1, 0xEE);
      disk->Read(offset, size, got.data());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + size, expected.begin() + offset)) << offset << "+" << size;
      EXPECT_EQ(got[size], 0xEE) << "nothing past the request";

      // Refilled so that the asynchronous read cannot pass on the bytes left by the synchronous
      // one.
      std::fill(got.begin(), got.end(), 0xEE);
      const auto task = std::make_shared<task_t>();
      disk->ReadAsync(offset, size, got.data(), task);
      ASSERT_TRUE(task->WaitHeard());
      EXPECT_EQ(task->Failure(), "");
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + size, expected.begin() + offset)) << offset << "+" << size;
      // Once both LUNs are idle no device read can report any more, so the count below is final.
      // Counting earlier could miss a second report.
      lun0->Drain();
      lun1->Drain();
      EXPECT_EQ(task->Calls(), 1);
    }
  }
}

TEST_F(VmfsSanDisk, DeviceReadsCoverOnlyTheMappedRangesInWholeAlignmentUnits) {
  const auto disk = Open();
  std::vector<std::uint8_t> buffer(512 * kKiB);
  // Wholly inside the gap and the lazy-zero range: no device is touched.
  disk->Read(64 * kKiB, 128 * kKiB, buffer.data());
  EXPECT_TRUE(lun0->Calls().empty());
  EXPECT_TRUE(lun1->Calls().empty());
  // Across the two mappings on different LUNs; the unaligned ones through a rounded-up buffer.
  disk->Read(100 * kKiB, 300 * kKiB, buffer.data());
  // The mapping covers bytes 100 to 100100 after 1 MiB. Rounded outwards to 512-byte units, that
  // is a start at 1 MiB and 196 * 512 = 100352 bytes.
  EXPECT_THAT(lun1->Calls(), ElementsAre("read 1048576 100352"));
  // Likewise 7 to 50007 after 5 MiB becomes 98 * 512 = 50176 bytes. The request starts at 100K, so
  // LUN 0's first mapping, which ends at 64K, is not read.
  EXPECT_THAT(lun0->Calls(), ElementsAre("read 5242880 50176"));
}

TEST_F(VmfsSanDisk, RangesAreCheckedBeforeAnyDeviceIsTouched) {
  const auto disk = Open();
  // Two bytes are enough although the requests claim far more, because a refused read must not
  // write anything.
  std::vector<std::uint8_t> buffer(2);
  // An empty read exactly at the end is within the range and must not throw.
  disk->Read(512 * kKiB, 0, buffer.data());
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read(512 * kKiB, 1, buffer.data()); }),
            "Data size or offset is greater than disk size [524288].");
  // Offset plus size wraps around to 1 here, so a check that simply added them would let the read
  // through.
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read(~std::uint64_t{0}, 2, buffer.data()); }),
            "Data size or offset is greater than disk size [524288].");
  // This size is also larger than the disk, yet the message is another one: the limit on the size
  // is checked before the disk's range.
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read(0, 0xFFFFFC00, buffer.data()); }),
            "Data size is out of valid range.");
  EXPECT_THAT(testsupport::what_of([&] { disk->Read(512 * kKiB, 1, buffer.data()); }),
              HasSubstr("void __cdecl disklib::vmfs_san::CVmfsSanDisk::ReadImpl(unsigned __int64,unsigned "
                        "__int64,void *,class boost::shared_ptr<class "
                        "disklib::vmfs_san::async::CVmfsAsyncReadAggregator>) failed. Start offset: [524288], data "
                        "size: [1]."));
  const auto task = std::make_shared<task_t>();
  // The asynchronous form does not throw for a bad range. The task is told instead, already before
  // ReadAsync returns.
  disk->ReadAsync(512 * kKiB, 1, buffer.data(), task);
  EXPECT_EQ(task->Calls(), 1);
  EXPECT_THAT(task->Failure(), HasSubstr("Data size or offset is greater than disk size [524288]."));
  EXPECT_TRUE(lun0->Calls().empty());
  EXPECT_TRUE(lun1->Calls().empty());
}

TEST_F(VmfsSanDisk, AnAsynchronousReadWithoutDeviceReadsCompletesAtSubmission) {
  lun0->queued = lun1->queued = true;
  const auto disk = Open(true);
  std::vector<std::uint8_t> buffer(64 * kKiB, 0xEE);
  const auto task = std::make_shared<task_t>();
  disk->ReadAsync(64 * kKiB, 64 * kKiB, buffer.data(), task);
  // Nothing is waited for: the LUNs would queue their reads, but this range is all gap, so the
  // task must have been told by the time ReadAsync returns.
  EXPECT_EQ(task->Calls(), 1);
  EXPECT_EQ(task->Failure(), "");
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64 * kKiB, 0));
}

TEST_F(VmfsSanDisk, DeviceFailuresReachTheCallerOnce) {
  // Lies inside LUN 1's only mapping, whose device read covers 1 MiB to 1 MiB + 100352. LUN 0's
  // reads still succeed, so success and failure meet in one request.
  lun1->failAt = kMiB + 4096;
  const auto disk = Open(true);
  std::vector<std::uint8_t> buffer(512 * kKiB);
  const std::string text = testsupport::what_of([&] { disk->Read(0, 512 * kKiB, buffer.data()); });
  EXPECT_THAT(text, HasSubstr("The device is not ready."));
  EXPECT_THAT(text, HasSubstr("Start offset: [0], data size: [524288]."));
  for (const bool queued : {false, true}) {
    lun0->queued = lun1->queued = queued;
    const auto task = std::make_shared<task_t>();
    disk->ReadAsync(0, 512 * kKiB, buffer.data(), task);
    ASSERT_TRUE(task->WaitHeard());
    // Reads that were still running when the failure was told could report as well; the count is
    // taken only after they ended.
    lun0->Drain();
    lun1->Drain();
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_THAT(task->Failure(), HasSubstr("The device is not ready."));
  }
}

TEST_F(VmfsSanDisk, AFailedSubmissionIsToldOnlyAfterTheReadsItStartedFinished) {
  // LUN 0's read of [0, 64K) is held in its queue while LUN 1 refuses its read outright.
  class refusing_lun_t : public vmfs_test::mem_lun_t {
   public:
    using mem_lun_t::mem_lun_t;
    // Throws without telling the task, as a device does that cannot even accept the request.
    void ReadAsync(void*, std::uint64_t, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
      throw exc::runtime_exc_t("The request could not be queued.");
    }
  };
  // The table entry has to be replaced before Open, which is when the disk gets its LUNs. The
  // fixture's lun1 still points to the old object, which this disk does not use.
  luns.luns["lun1"] = std::make_shared<refusing_lun_t>("lun1", 8 * kMiB, 2);
  lun0->queued = true;
  // Held before the request, so LUN 0's read is certain to be pending when LUN 1 refuses.
  lun0->Hold();
  const auto disk = Open(true);
  std::vector<std::uint8_t> buffer(512 * kKiB);
  const auto task = std::make_shared<task_t>();
  disk->ReadAsync(0, 512 * kKiB, buffer.data(), task);
  // Once told, a caller may free its buffer, but LUN 0's worker has yet to write into it. The
  // failure therefore has to wait for that read.
  EXPECT_EQ(task->Calls(), 0) << "a read into the buffer is still pending";
  lun0->Release();
  ASSERT_TRUE(task->WaitHeard());
  lun0->Drain();
  EXPECT_EQ(task->Calls(), 1);
  EXPECT_THAT(task->Failure(), HasSubstr("The request could not be queued."));
}

TEST_F(VmfsSanDisk, ADeviceThatFailsItsTaskAndThrowsIsToldOnce) {
  // As the drives do: the task hears the failure, then the submission throws.
  class failing_lun_t : public vmfs_test::mem_lun_t {
   public:
    using mem_lun_t::mem_lun_t;
    void ReadAsync(void*, std::uint64_t, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
      // Keeping the task stands for a device that lets go of it late. If the outcome were given
      // only when the last reference went, the caller would hear nothing until then.
      kept = task;
      const exc::runtime_exc_t error("I/O device opened in synchronous mode");
      task->OnFailed(error);
      // The same failure arrives a second way, as an exception from the submission; the caller
      // must still hear of it once.
      throw error;
    }
    std::shared_ptr<io::disk::IAsyncIoTask> kept;
  };
  auto failing = std::make_shared<failing_lun_t>("lun1", 8 * kMiB, 2);
  luns.luns["lun1"] = failing;
  const auto disk = Open(true);
  std::vector<std::uint8_t> buffer(512 * kKiB);
  const auto task = std::make_shared<task_t>();
  disk->ReadAsync(0, 512 * kKiB, buffer.data(), task);
  EXPECT_EQ(task->Calls(), 1) << "told while the device still holds its task";
  EXPECT_THAT(task->Failure(), HasSubstr("I/O device opened in synchronous mode"));
  // Dropping the device's reference must not cause another report.
  failing->kept.reset();
  EXPECT_EQ(task->Calls(), 1);
}

TEST_F(VmfsSanDisk, OverlappingRecordsReadTheSameBytesFromEveryOffset) {
  // [0, 64K) from LUN 0 and [32K, 96K) from LUN 1: the first holds [32K, 64K).
  info->size = 128 * kKiB;
  // Both records start at 0. The one of 4096 bytes lies wholly inside the longer one and must have
  // no effect.
  info->extent_groups[0].extents = {Record(0, 64 * kKiB, 2 * kMiB), Record(0, 4096, 6 * kMiB)};
  // The record at 40K is nested in the one that starts at 32K, so its bytes at 7 MiB must not
  // appear either.
  info->extent_groups[1].extents = {Record(32 * kKiB, 64 * kKiB, kMiB), Record(40 * kKiB, 4096, 7 * kMiB)};
  const auto disk = Open();
  std::vector<std::uint8_t> expected(128 * kKiB, 0);
  std::memcpy(expected.data(), lun0->bytes.data() + 2 * kMiB, 64 * kKiB);
  // Logical 64K is 32K into LUN 1's record, so the bytes start at 1 MiB + 32K, not at 1 MiB.
  std::memcpy(expected.data() + 64 * kKiB, lun1->bytes.data() + kMiB + 32 * kKiB, 32 * kKiB);
  // Reads that start at or after 32K begin where several records claim the bytes. A lookup that
  // took the record starting nearest to the offset would choose LUN 1 there and give other bytes
  // than the read from 0.
  for (const std::uint64_t offset : {std::uint64_t{0}, 32 * kKiB, 40 * kKiB, 48 * kKiB, 63 * kKiB}) {
    std::vector<std::uint8_t> got(128 * kKiB - offset);
    disk->Read(offset, got.size(), got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + offset)) << offset;
  }
  // Four records went in; the two nested ones leave no entry.
  EXPECT_EQ(disk->GetBlockMap().size(), 2u);
}

TEST_F(VmfsSanDisk, BadBlockMapsFailTheOpening) {
  // The message spells the bytes 15, 14, ... 0 in the grouped form: 0f 0e 0d 0c gives 0c0d0e0f,
  // and 0b 0a gives 0a0b.
  devices.erase(kLvid1);
  EXPECT_EQ(testsupport::first_msg_of([&] { Open(); }),
            "Unable to find matching device for LVID '{0c0d0e0f-0a0b-0809-0706-050403020100}'");
  // Both devices are back, so the cases below can fail only because of their extents.
  devices = {{kLvid0, "lun0"}, {kLvid1, "lun1"}};
  struct {
    // Three negative fields, then two sums that overflow: 0x7FFFFFFFFFFFFFF0 + 0x20 passes the
    // signed 64-bit maximum by 17, once for the logical and once for the physical end.
    SVmfsExtentRecord record;
  } cases[] = {{Record(-1, 10, 0)}, {Record(0, -10, 0)}, {Record(0, 10, -1)},
               {Record(0x7FFFFFFFFFFFFFF0, 0x20, 0)}, {Record(0, 0x20, 0x7FFFFFFFFFFFFFF0)}};
  for (const auto& c : cases) {
    info->extent_groups[1].extents = {c.record};
    EXPECT_THAT(testsupport::first_msg_of([&] { Open(); }), HasSubstr("Invalid extent in the block map of LVID"));
  }
  // The last bad extent has to go, or it could be the reason for the failure instead of the size.
  info->extent_groups[1].extents.clear();
  info->size = -1;
  EXPECT_EQ(testsupport::first_msg_of([&] { Open(); }), "Invalid VMFS disk size in the block map: -1.");
}

TEST_F(VmfsSanDisk, WritesAndResizingAreRefused) {
  const auto disk = Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(0, 1, &byte); }),
            "void __cdecl disklib::vmfs_san::CVmfsSanDisk::Write(unsigned __int64,unsigned __int64,void *) is not "
            "supported.");
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Resize(0); }),
            "void __cdecl disklib::vmfs_san::CVmfsSanDisk::Resize(unsigned __int64) is not supported.");
  EXPECT_EQ(disk->GetPath4Log(), "VMFS SAN Disk");
  EXPECT_EQ(disk->GetDiskSize(), 512 * kKiB);
  EXPECT_FALSE(disk->IsAsyncIoEnabled());
  EXPECT_TRUE(Open(true)->IsAsyncIoEnabled());
  EXPECT_EQ(disk->GetPreReadBufSize(), 4194304u);
  EXPECT_EQ(disk->GetPreReadQueueDepth(), 4u);
  // Each disk opens every LUN once, in its own mode, and the refused calls above open nothing.
  EXPECT_THAT(luns.opens, ElementsAre("lun0 sync", "lun1 sync", "lun0 async", "lun1 async"));
}

// Runs of a cursor from its start: "first-end:type".
std::vector<std::string> Runs(io::ctk::ctk_tracker_cursor_t& cursor) {
  std::vector<std::string> runs;
  io::ctk::seek_result_t seek;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    runs.push_back(std::to_string(run.firstBlock) + "-" + std::to_string(run.endBlock) + ":" +
                   std::to_string(run.areaType));
    // The end block is exclusive, so it is also where the next run begins.
    cursor.SeekToBlock(run.endBlock, seek);
  }
  return runs;
}

TEST_F(VmfsSanDisk, TheTrackerMarksMappedBlocksUnlessAViDumpIsGiven) {
  info->size = 4 * kMiB;
  // 1.5 MiB covers block 0 and half of block 1; a partly mapped block counts as a whole.
  info->extent_groups[0].extents = {Record(0, 3 * kMiB / 2, 0)};
  // A single lazy-zero byte in block 3. It does not make the block a mapped one.
  info->extent_groups[1].extents = {Record(3 * kMiB, 1, 0, true)};
  const auto disk = Open();
  const auto bitmap = disk->TryCreateTracker(4 * kMiB, kMiB, nullptr, nullptr);
  ASSERT_TRUE(bitmap);
  // Type 1 marks the mapped blocks. Block 2, which is a gap, and block 3, which is only lazy-zero,
  // form one run of type 2.
  EXPECT_THAT(Runs(*bitmap), ElementsAre("0-1:1", "1-2:1", "2-4:2"));

  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "dump.xml",
                          "<changedExtents><extent startOffset=\"3145728\" length=\"10\"/></changedExtents>");
  auto spec = std::make_shared<disklib::ctk::spec::ctk_spec_t>();
  auto params = std::make_shared<disklib::ctk::spec::CViCtkDumpParams>();
  params->path = dir / "dump.xml";
  spec->params = params;
  const auto vi = disk->TryCreateTracker(4 * kMiB, kMiB, spec, nullptr);
  // The dump names byte 3145728, which is 3 * 1 MiB, so only block 3 is changed. The block map,
  // which would have marked blocks 0 and 1, is not used.
  EXPECT_THAT(Runs(*vi), ElementsAre("0-3:3", "3-4:1"));

  params->path = dir / "missing.xml";
  log_capture_t log;
  // A dump that cannot be read does not fail the call: the result is the block map's answer again,
  // and the reason goes to the log.
  EXPECT_THAT(Runs(*disk->TryCreateTracker(4 * kMiB, kMiB, spec, nullptr)), ElementsAre("0-1:1", "1-2:1", "2-4:2"));
  EXPECT_THAT(log.text(), HasSubstr("Cannot initialize VI disk change tracker"));
}

TEST_F(VmfsSanDisk, TheDispatcherOpensVmfsSanPathsThroughTheInstalledOpener) {
  // The path lists only device names, so each LUN has to carry its own identifier at 1 MiB to be
  // matched with the map. The document's 0c0d0e0f-08090a0b-0607-050403020100 is kLvid1, which
  // makes lun1 the source although lun0 is listed first.
  lun0->Place(kMiB, vmfs_test::vib_bytes(kLvid0));
  lun1->Place(kMiB, vmfs_test::vib_bytes(kLvid1));
  // LUN 1's block sits where its mapping reads: the disk sees the block's bytes there.
  testsupport::temp_dir_t dir;
  testsupport::write_file(
      dir / "map.xml",
      "<HostDiskManagerLeaseInfo><blockInfo><size>8192</size><granularity>512</granularity><minBlockSize>512"
      "</minBlockSize><map><element>LVID:0c0d0e0f-08090a0b-0607-050403020100/x</element><extent><lazyZero>false"
      "</lazyZero><logicalStart>0</logicalStart><physicalStart>1048576</physicalStart><length>4096</length>"
      "<readOnly>true</readOnly></extent></map></blockInfo></HostDiskManagerLeaseInfo>");
  const std::string path = "vmfssan://<vmfssan path=\"" + (dir / "map.xml") +
                           "\"><datastoreExtents><extent name=\"lun0\"/><extent name=\"lun1\"/>"
                           "</datastoreExtents></vmfssan>";
  disklib::vmfs_san::InstallVmfsSanDiskBackend(luns.Opener());
  const auto disk = disklib::CreateDiskByPath(path, true, nullptr);
  std::vector<std::uint8_t> got(8192);
  disk->Read(0, got.size(), got.data());
  std::vector<std::uint8_t> expected = vmfs_test::vib_bytes(kLvid1);
  // Grown to the mapped 4096 bytes first, so that the copy below has room. It puts the LUN's noise
  // behind the 512 bytes of the block.
  expected.resize(4096);
  std::copy(lun1->bytes.begin() + kMiB + 512, lun1->bytes.begin() + kMiB + 4096, expected.begin() + 512);
  // The map covers only the first half of the 8192 bytes; the rest reads as zero.
  expected.resize(8192, 0);
  EXPECT_EQ(got, expected);
  // The installed opener points to this fixture's table, so it is removed before the fixture goes.
  // The same path must then be refused.
  disklib::SetDiskBackendMaker(disklib::disk_backend_t::vmfssan, nullptr);
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::CreateDiskByPath(path, true, nullptr); }),
            "vmfssan:// disks are not available in this build.");
}

TEST_F(VmfsSanDisk, ConcurrentAsynchronousReadsStress) {
  // All four threads feed the same two queues, so one batch can mix reads of several requests and
  // finish them out of order.
  lun0->queued = lun1->queued = true;
  const auto disk = Open(true);
  const auto expected = Expected();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // One generator per thread, because the engine may not be shared without a lock; the seeds
      // give the threads different ranges.
      std::mt19937_64 random(100 + t);
      for (int i = 0; i < 150; ++i) {
        const std::uint64_t offset = random() % (512 * kKiB);
        const std::uint64_t size = random() % (512 * kKiB - offset + 1);
        std::vector<std::uint8_t> got(size);
        const auto task = std::make_shared<task_t>();
        disk->ReadAsync(offset, size, got.data(), task);
        // The order matters: the bytes are compared only after the task was told of success, when
        // the buffer is complete.
        if (!task->WaitHeard() || task->Failure() != "" ||
            !std::equal(got.begin(), got.end(), expected.begin() + offset))
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread waited for its own tasks, but a worker may still be finishing its batch.
  lun0->Drain();
  lun1->Drain();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace vmfs_san_disk_tests
