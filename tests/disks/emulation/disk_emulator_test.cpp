// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/disk_emulator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/emulation/boot_records.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/disk/async_io_task.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace disk_emulator_test {
namespace {

using disklib::emulation::CEmulatedDiskIoNotifier;
using disklib::emulation::disk::CDiskCollection;
using disklib::emulation::disk::CDiskEmulatorImpl;
using disklib::emulation::disk::mbr::CBootRecord;
using disks_test::mem_disk_t;
using testing::ElementsAre;
using testing::HasSubstr;
using bytes_t = std::vector<std::uint8_t>;

// A source with an asynchronous side whose reads finish only when the test says so.
class async_mem_disk_t : public mem_disk_t, public io::disk::IAsyncIoDisk {
 public:
  using mem_disk_t::mem_disk_t;
  std::uint64_t GetPreReadBufSize() override { return 0; }
  std::uint64_t GetPreReadQueueDepth() override { return 0; }
  bool IsAsyncIoEnabled() override { return enabled; }
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    ++asyncReads;
    if (failAtOnce) {
      task->OnFailed(exc::runtime_exc_t(*failAtOnce));
      return;
    }
    std::lock_guard<std::mutex> guard(pendingLock);
    pending.push_back({offset, size, buffer, task});
  }
  // Reads and completes every queued request.
  void Finish() {
    std::vector<request_t> now;
    {
      std::lock_guard<std::mutex> guard(pendingLock);
      now.swap(pending);
    }
    for (auto& r : now) {
      try {
        Read(r.offset, r.size, r.buffer);
        r.task->OnCompleted();
      } catch (const std::exception& e) {
        r.task->OnFailed(e);
      }
    }
  }
  struct request_t {
    std::uint64_t offset, size;
    void* buffer;
    std::shared_ptr<io::disk::IAsyncIoTask> task;
  };
  bool enabled = true;
  std::optional<std::string> failAtOnce;
  std::atomic<int> asyncReads{0};
  std::mutex pendingLock;
  std::vector<request_t> pending;
};

class recording_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception& error) override {
    ++failed;
    failure = error.what();
  }
  std::atomic<int> completed{0};
  std::atomic<int> failed{0};
  std::string failure;
};

disklib::emulation::disk::mbr::partition_table_t Entries() {
  disklib::emulation::disk::mbr::partition_table_t t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(0x40 + i);
  return t;
}

// The picture, in bytes of the emulated disk:
//   [0, 512)        boot record
//   [512, 1024)     gap
//   [1024, 5120)    partition A (pattern from 0)
//   [5120, 8192)    gap
//   [8192, 10240)   partition B (pattern from 100000), asynchronous
//   [10240, 12288)  gap up to the disk size
constexpr std::uint64_t kDiskSize = 12288;

struct layout_t {
  std::shared_ptr<CBootRecord> record = std::make_shared<CBootRecord>(Entries(), 512);
  std::shared_ptr<mem_disk_t> a = std::make_shared<mem_disk_t>(4096, 0, "A");
  std::shared_ptr<async_mem_disk_t> b = std::make_shared<async_mem_disk_t>(2048, 0, "B");
  std::shared_ptr<CDiskCollection> collection = std::make_shared<CDiskCollection>();
  bytes_t image = bytes_t(kDiskSize, 0);

  layout_t() {
    a->bytes = disks_test::pattern(0, 4096);
    b->bytes = disks_test::pattern(100000, 2048);
    collection->AddLbaDevice(0, record, 512);
    collection->AddDisk(1024, a);
    collection->AddDisk(8192, b);
    record->Read({512, 0}, image.data(), 1);
    std::memcpy(image.data() + 1024, a->bytes.data(), a->bytes.size());
    std::memcpy(image.data() + 8192, b->bytes.data(), b->bytes.size());
  }

  std::shared_ptr<CDiskEmulatorImpl> Emulator(std::shared_ptr<CEmulatedDiskIoNotifier> notifier = nullptr,
                                              bool async = true) {
    return std::make_shared<CDiskEmulatorImpl>(collection, std::move(notifier), kDiskSize, async, 512);
  }
  bytes_t Expected(std::uint64_t offset, std::uint64_t size) const {
    return bytes_t(image.begin() + offset, image.begin() + offset + size);
  }
};

struct read_case_t {
  const char* name;
  std::uint64_t offset, size;
  std::vector<std::string> callsOfA;
  std::vector<std::string> callsOfB;
};

const read_case_t kReads[] = {
    {"record alone", 0, 512, {}, {}},
    {"first byte of A", 1024, 1, {"read 0 1"}, {}},
    {"last byte of A", 5119, 1, {"read 4095 1"}, {}},
    {"record, gap and A", 100, 1500, {"read 0 576"}, {}},
    {"A, gap and B", 4000, 4500, {"read 2976 1120"}, {"read 0 308"}},
    {"wholly in a gap", 6000, 100, {}, {}},
    {"B into the trailing gap", 10000, 2288, {}, {"read 1808 240"}},
    {"the whole disk", 0, kDiskSize, {"read 0 4096"}, {"read 0 2048"}},
};

TEST(DiskEmulator, ReadsGiveEachExtentAtItsOffsetAndZeroGapsBothWays) {
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    for (const bool async : {false, true}) {
      SCOPED_TRACE(async ? "ReadAsync" : "Read");
      layout_t l;
      auto emulator = l.Emulator();
      bytes_t got(c.size, 0xEE);
      if (async) {
        auto task = std::make_shared<recording_task_t>();
        emulator->ReadAsync(c.offset, c.size, got.data(), task);
        l.b->Finish();
        EXPECT_EQ(task->completed, 1);
        EXPECT_EQ(task->failed, 0);
      } else {
        emulator->Read(c.offset, c.size, got.data());
      }
      EXPECT_EQ(got, l.Expected(c.offset, c.size));
      EXPECT_EQ(l.a->Calls(), c.callsOfA);
      EXPECT_EQ(l.b->Calls(), c.callsOfB);
    }
  }
}

TEST(DiskEmulator, AnAsynchronousReadWaitsForItsSourcesAndAGapReadCompletesAtOnce) {
  layout_t l;
  auto emulator = l.Emulator();
  bytes_t got(4500, 0xEE);
  auto task = std::make_shared<recording_task_t>();
  emulator->ReadAsync(4000, got.size(), got.data(), task);
  EXPECT_EQ(task->completed, 0) << "B has not answered yet";
  ASSERT_EQ(l.b->pending.size(), 1u);
  l.b->Finish();
  EXPECT_EQ(task->completed, 1);

  auto gapTask = std::make_shared<recording_task_t>();
  bytes_t gap(100, 0xEE);
  emulator->ReadAsync(6000, gap.size(), gap.data(), gapTask);
  EXPECT_EQ(gapTask->completed, 1);
  EXPECT_EQ(gap, bytes_t(100, 0));

  // A source whose asynchronous side is off is read in place.
  l.b->enabled = false;
  auto syncTask = std::make_shared<recording_task_t>();
  bytes_t whole(kDiskSize, 0xEE);
  emulator->ReadAsync(0, whole.size(), whole.data(), syncTask);
  EXPECT_EQ(syncTask->completed, 1);
  EXPECT_EQ(whole, l.image);
}

TEST(DiskEmulator, AsynchronousReadFailuresReachTheTaskOnce) {
  layout_t l;
  {
    log_capture_t log;
    auto task = std::make_shared<recording_task_t>();
    bytes_t got(16);
    l.Emulator(nullptr, false)->ReadAsync(1024, got.size(), got.data(), task);
    EXPECT_EQ(task->failed, 1);
    EXPECT_THAT(task->failure, HasSubstr("Async I/O is not enabled"));
    EXPECT_THAT(log.text(), HasSubstr("Failed to queue async read from emulated disk at offset '1024', data size '16'"));
  }
  {
    // A's synchronous read fails: the task hears it once, and B, after A, is not started.
    l.a->readFailure = "A is gone";
    log_capture_t log;
    auto task = std::make_shared<recording_task_t>();
    bytes_t got(kDiskSize);
    l.Emulator()->ReadAsync(0, got.size(), got.data(), task);
    EXPECT_EQ(l.b->asyncReads, 0);
    l.b->Finish();
    EXPECT_EQ(task->failed, 1);
    EXPECT_EQ(task->completed, 0);
    EXPECT_THAT(task->failure, HasSubstr("A is gone"));
    EXPECT_THAT(log.text(), HasSubstr("Failed to queue async read from emulated disk at offset '0', data size '12288'"));
  }
  {
    // B fails asynchronously.
    l.a->readFailure.reset();
    l.b->readFailure = "B is gone";
    auto task = std::make_shared<recording_task_t>();
    bytes_t got(kDiskSize);
    l.Emulator()->ReadAsync(0, got.size(), got.data(), task);
    l.b->Finish();
    EXPECT_EQ(task->failed, 1);
    EXPECT_EQ(task->completed, 0);
    EXPECT_THAT(task->failure, HasSubstr("B is gone"));
  }
}

// A caller that hears of a failure reuses its buffer at once; a piece still being read must not
// write into it afterwards, and no piece starts once a failure is known.
TEST(DiskEmulator, AFailedAsynchronousReadIsReportedOnlyAfterEveryStartedPieceFinished) {
  // The caller's task: on failure it fills the buffer with its own bytes.
  class reusing_task_t : public recording_task_t {
   public:
    explicit reusing_task_t(bytes_t* buffer) : m_buffer(buffer) {}
    void OnFailed(const std::exception& error) override {
      std::fill(m_buffer->begin(), m_buffer->end(), std::uint8_t{0x5A});
      recording_task_t::OnFailed(error);
    }

   private:
    bytes_t* m_buffer;
  };
  struct case_t {
    const char* name;
    std::optional<std::string> firstFailsAtOnce;  // the asynchronous piece at 0
    std::optional<std::string> syncFails;         // the synchronous piece at 2048
    std::optional<std::string> lastFailsAtOnce;   // the asynchronous piece at 4096
    const char* failure;
    int readsOfLast;
  };
  const case_t cases[] = {
      {"a synchronous piece fails after an asynchronous one started", {}, "S is gone", {}, "S is gone", 0},
      {"an asynchronous piece fails while an earlier one is held", {}, {}, "L is gone", "L is gone", 1},
      {"an asynchronous piece fails at once", "F is gone", {}, {}, "F is gone", 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<async_mem_disk_t>(2048, 0, "H");
    held->bytes = disks_test::pattern(7, 2048);
    auto first = c.firstFailsAtOnce ? std::make_shared<async_mem_disk_t>(2048, 0, "F") : held;
    first->failAtOnce = c.firstFailsAtOnce;
    auto sync = std::make_shared<mem_disk_t>(2048, 0, "S");
    sync->readFailure = c.syncFails;
    auto last = std::make_shared<async_mem_disk_t>(2048, 0, "L");
    last->failAtOnce = c.lastFailsAtOnce;
    auto collection = std::make_shared<CDiskCollection>();
    collection->AddDisk(0, first);
    collection->AddDisk(2048, sync);
    collection->AddDisk(4096, last);
    if (first != held) collection->AddDisk(6144, held);
    CDiskEmulatorImpl emulator(collection, nullptr, 8192, true, 512);

    bytes_t buffer(8192, 0xEE);
    auto task = std::make_shared<reusing_task_t>(&buffer);
    log_capture_t log;
    emulator.ReadAsync(0, buffer.size(), buffer.data(), task);
    if (first == held) {
      EXPECT_EQ(task->failed, 0) << "H is still reading into the buffer";
      held->Finish();
    } else {
      EXPECT_EQ(held->asyncReads, 0) << "nothing starts after the failure";
    }
    EXPECT_EQ(task->failed, 1);
    EXPECT_EQ(task->completed, 0);
    EXPECT_THAT(task->failure, HasSubstr(c.failure));
    EXPECT_EQ(last->asyncReads, c.readsOfLast);
    EXPECT_EQ(buffer, bytes_t(8192, 0x5A)) << "nothing wrote into the buffer after the caller heard";
  }
}

TEST(DiskEmulator, RequestsEndingAtTheDiskSizeAreValidAndOneBytePastIsRefused) {
  layout_t l;
  auto emulator = l.Emulator();
  bytes_t buffer(2, 0xEE);
  EXPECT_EQ(testsupport::what_of([&] { emulator->Read(kDiskSize, 0, buffer.data()); }), testsupport::kNoException);
  EXPECT_EQ(testsupport::what_of([&] { emulator->Read(kDiskSize - 1, 1, buffer.data()); }), testsupport::kNoException);
  struct {
    std::uint64_t offset, size;
  } const past[] = {{kDiskSize, 1}, {kDiskSize - 1, 2}, {0, kDiskSize + 1}, {std::numeric_limits<std::uint64_t>::max(), 2}};
  for (const auto& p : past) {
    SCOPED_TRACE(std::to_string(p.offset) + "+" + std::to_string(p.size));
    EXPECT_THAT(testsupport::what_of([&] { emulator->Read(p.offset, p.size, buffer.data()); }),
                HasSubstr("Attempted to read beyond the disk boundary"));
    EXPECT_THAT(testsupport::what_of([&] { emulator->Write(p.offset, p.size, buffer.data()); }),
                HasSubstr("Attempted to write beyond the disk boundary"));
  }
  EXPECT_TRUE(l.a->Calls().empty());
  EXPECT_TRUE(l.b->Calls().empty());
  EXPECT_EQ(buffer, (bytes_t{0, 0xEE})) << "only the valid one-byte read at the end (a gap) wrote";
}

TEST(DiskEmulator, WritesReachEachExtentAtItsOffsetAndGapBytesAreDropped) {
  layout_t l;
  auto emulator = l.Emulator();
  const bytes_t data = disks_test::pattern(777, 4500);
  emulator->Write(4000, data.size(), data.data());
  EXPECT_EQ(l.a->Calls(), (std::vector<std::string>{"write 2976 1120"}));
  EXPECT_EQ(l.b->Calls(), (std::vector<std::string>{"write 0 308"}));
  EXPECT_EQ(bytes_t(l.a->bytes.begin() + 2976, l.a->bytes.end()), bytes_t(data.begin(), data.begin() + 1120));
  EXPECT_EQ(bytes_t(l.b->bytes.begin(), l.b->bytes.begin() + 308), bytes_t(data.begin() + 4192, data.end()));
  bytes_t back(data.size());
  emulator->Read(4000, back.size(), back.data());
  for (std::uint64_t i = 1120; i < 4192; ++i) ASSERT_EQ(back[i], 0) << "gap byte " << i;
}

TEST(DiskEmulator, OverlappingExtentsAreRefusedAndAdjacentOnesTaken) {
  struct {
    std::uint64_t start, size;
    bool taken;
  } const cases[] = {
      {0, 1024, true},     // ends exactly where A begins
      {5120, 100, true},   // begins exactly where A ends
      {1023, 2, false},    // one byte into A's start
      {5119, 10, false},   // one byte into A's end
      {2000, 10, false},   // inside A
      {0, 8192, false},    // around A
      {1024, 4096, false}, // A itself again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.size));
    CDiskCollection collection;
    collection.AddDisk(1024, std::make_shared<mem_disk_t>(4096));
    const std::string what =
        testsupport::what_of([&] { collection.AddDisk(c.start, std::make_shared<mem_disk_t>(c.size)); });
    if (c.taken) {
      EXPECT_EQ(what, testsupport::kNoException);
      EXPECT_EQ(collection.Extents().size(), 2u);
    } else {
      EXPECT_THAT(what, HasSubstr("Cannot aggregate overlapping disks"));
      EXPECT_EQ(collection.Extents().size(), 1u);
    }
  }
  CDiskCollection collection;
  EXPECT_THAT(testsupport::what_of([&] { collection.AddDisk(7, std::make_shared<mem_disk_t>(0)); }),
              HasSubstr("Cannot aggregate an empty disk at offset 7"));
  EXPECT_THAT(testsupport::what_of([&] {
                collection.AddDisk(std::numeric_limits<std::uint64_t>::max() - 10, std::make_shared<mem_disk_t>(11));
              }),
              HasSubstr("ends past 2^64"));
  EXPECT_TRUE(collection.Extents().empty());
}

TEST(DiskEmulator, LogicalSectorSizeIsTheLargestOfTheExtentsAndAtLeast512) {
  layout_t l;
  EXPECT_EQ(l.Emulator()->GetLogicalSectorSize(), 512u);
  l.b->sectorSize = 4096;
  EXPECT_EQ(l.Emulator()->GetLogicalSectorSize(), 4096u);
  CDiskCollection small;
  auto tiny = std::make_shared<mem_disk_t>(1024);
  tiny->sectorSize = 256;
  small.AddDisk(0, tiny);
  EXPECT_EQ(CDiskEmulatorImpl(std::make_shared<CDiskCollection>(std::move(small)), nullptr, 1024, false, 512)
                .GetLogicalSectorSize(),
            512u);
}

std::string Bits(const cnt::CBlocksBitMask& mask) {
  std::string s;
  for (std::uint64_t i = 0; i < mask.GetBitsCount(); ++i) s += mask.GetBit(i) ? '1' : '0';
  return s;
}

TEST(DiskEmulator, DefinedBlockMaskSetsRecordsAndExtentsAndLeavesGapsClear) {
  layout_t l;
  // 512-byte blocks: 24 bits. The record is bit 0, A bits 2..9, B bits 16..19.
  EXPECT_EQ(Bits(*l.Emulator()->TryCreateDefinedBlockMask(512)), "101111111100000011110000");
  // B tells: only its second 512-byte block holds data.
  l.b->definedMask = std::make_shared<cnt::CBlocksBitMask>(2048, 512, false);
  l.b->definedMask->SetBit(1, true);
  EXPECT_EQ(Bits(*l.Emulator()->TryCreateDefinedBlockMask(512)), "101111111100000001000000");
  EXPECT_EQ(l.b->maskBlockSize, 512u);
  // Coarser blocks take every block a defined byte touches.
  EXPECT_EQ(Bits(*l.Emulator()->TryCreateDefinedBlockMask(4096)), "111");
  // A lying mask wider than its extent defines nothing past it.
  l.b->definedMask = std::make_shared<cnt::CBlocksBitMask>(8192, 512, true);
  EXPECT_EQ(Bits(*l.Emulator()->TryCreateDefinedBlockMask(512)), "101111111100000011110000");
}

TEST(DiskEmulator, TheNotifierHearsEveryPieceOfReadsAndWrites) {
  layout_t l;
  ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
  auto notifier = std::make_shared<CEmulatedDiskIoNotifier>(console.multiplexor());
  auto emulator = l.Emulator(notifier);
  bytes_t buffer(kDiskSize);
  emulator->Read(0, kDiskSize, buffer.data());
  emulator->Write(1000, 34, buffer.data());
  EXPECT_THAT(console.lines(),
              ElementsAre("--asyncNtf:--vdisk_next_extent:0:512:0", "--asyncNtf:--vdisk_next_extent:1024:4608:0",
                          "--asyncNtf:--vdisk_next_extent:8192:6656:0", "--asyncNtf:--vdisk_next_extent:1024:10:1"));
}

TEST(DiskEmulator, ResizeAndManualExpandAreNotImplemented) {
  layout_t l;
  auto emulator = l.Emulator();
  EXPECT_THAT(testsupport::what_of<exc::CNotImplExc>([&] { emulator->Resize(1); }),
              HasSubstr("void __cdecl disklib::emulation::disk::CDiskEmulatorImpl::Resize(unsigned __int64)"));
  EXPECT_THAT(testsupport::what_of<exc::CNotImplExc>([&] { emulator->IsManualExpandRequired(); }),
              HasSubstr("bool __cdecl disklib::emulation::disk::CDiskEmulatorImpl::IsManualExpandRequired(void)"));
  EXPECT_EQ(emulator->GetPath4Log(), "Disk emulator");
  EXPECT_EQ(emulator->SafeGetDiskSize4Log(), kDiskSize);
}

TEST(DiskEmulatorStress, ConcurrentReadsAcrossTheRecordAndPartitionsGetTheirOwnBytes) {
  layout_t l;
  auto emulator = l.Emulator();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const std::uint64_t offset = (t * 131 + i * 37) % 2000;
        const std::uint64_t size = 1 + (t * 17 + i * 53) % 9000;
        bytes_t got(size);
        emulator->Read(offset, size, got.data());
        if (got != l.Expected(offset, size)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace disk_emulator_test
