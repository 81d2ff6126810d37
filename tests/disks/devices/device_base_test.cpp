// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_base.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/devices/corrupted_block_tracker.h"
#include "logging/options/options.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace device_base_test {
namespace {

using disklib::win_dev::CDeviceBase;
using testdev::bad_read_t;
using testdev::device_answers_t;
using testdev::pattern_bytes;
using testdev::scratch_file_t;
using testdev::test_device_platform_t;
using testing::ElementsAre;
using testing::HasSubstr;
using read_t = std::pair<std::uint64_t, std::uint32_t>;

// The key under which the test platform finds the scratch file; no real drive is opened.
constexpr const char* kDrive = "\\\\.\\PhysicalDrive1";

// Puts a scratch file of patterned bytes behind kDrive and installs the test platform. A test
// changes the answers or the platform's fields, opens a CDeviceBase and then compares the
// transfers that the handle recorded.
struct fixture_t {
  explicit fixture_t(std::size_t size, device_answers_t answers = {}, bool inlineAsync = false)
      : file(pattern_bytes(size)), platform(std::make_shared<test_device_platform_t>()) {
    platform->Add(kDrive, {file.path(), std::move(answers), inlineAsync});
  }
  // Each call makes a new device over the same file. Platform fields such as versionFamily must be
  // set before it, since the device takes its largest transfer size from them.
  std::shared_ptr<CDeviceBase> Open(bool readOnly = true, bool async = false) {
    return std::make_shared<CDeviceBase>(kDrive, readOnly, async);
  }
  // Valid only after an Open. The platform keeps the handle, so the recorded reads can still be
  // checked when the device is gone.
  testdev::test_device_handle_t& Handle() { return *platform->handles.at(kDrive); }

  // Declared before the platform because the constructor passes on its path, and so destroyed
  // after it.
  scratch_file_t file;
  testdev::scoped_device_platform_t platform;
};

// Answers with an alignment descriptor. Without one the device falls back to its sector size and
// length, so tests that count transfers set it to fix the window size.
device_answers_t aligned_at(std::uint32_t logical, std::uint32_t physical) {
  device_answers_t answers;
  answers.alignment = std::make_pair(logical, physical);
  return answers;
}

// Remembers what a device could not read.
class tracker_t : public disklib::ICorruptedBlockTracker {
 public:
  struct report_t {
    std::uint64_t offset;
    std::uint64_t length;
    std::vector<util::rangeset_t> ranges;
  };
  void ReportCorruptedBlocks(const std::string& path, std::uint64_t offset, std::uint64_t length,
                             const rctapi::range_set_t& ranges) override {
    // Reports may arrive on a thread of the device while a test runs its own.
    std::lock_guard<std::mutex> guard(lock);
    paths.push_back(path);
    // A null set is stored as an empty list, so a test sees no difference between the two.
    reports.push_back({offset, length, ranges ? *ranges : std::vector<util::rangeset_t>{}});
  }
  std::mutex lock;
  std::vector<std::string> paths;
  std::vector<report_t> reports;
};

// Counts how the caller of an asynchronous read is told.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  // The empty text is the mark for success in Tell, so a failure is counted as one only when its
  // exception brings a text.
  void OnCompleted() override { Tell(""); }
  void OnFailed(const std::exception& e) override { Tell(e.what()); }
  // Waits for the first word; false after ten seconds.
  bool Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate also covers a task that was told before Wait began, which returns at once.
    // Wait stops at the first word, so a test for a single word has to look at both counters.
    return m_wake.wait_for(guard, std::chrono::seconds(10), [this] { return completed + failed > 0; });
  }
  int completed = 0;
  int failed = 0;
  std::string failure;

 private:
  void Tell(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (text.empty())
      ++completed;
    else {
      ++failed;
      failure = text;
    }
    m_wake.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
};

// The rules in their order: a descriptor's physical size if it is a power of two, otherwise its
// logical size, as 512/3072 shows. Without a usable descriptor, 4096-byte sectors give 4096, and
// so does a length that is a multiple of 4096; otherwise it is 512. 8704 is 2 * 4096 + 512 and
// 12800 is 3 * 4096 + 512, so neither qualifies, while an empty device does, 0 being a multiple.
TEST(DeviceBase, ChoosesTheIoAlignmentFromTheDescriptorOrFallsBackToSectorAndLength) {
  struct case_t {
    const char* name;
    device_answers_t answers;
    std::size_t length;
    std::uint32_t alignment;
  };
  // Has no descriptor, so the sector size alone must lift 12800 bytes to an alignment of 4096.
  device_answers_t sector4096;
  sector4096.bytesPerSector = 4096;
  device_answers_t otherError;
  otherError.alignmentError = 1;
  const case_t cases[] = {
      {"512/4096", aligned_at(512, 4096), 8704, 4096},
      {"512/512", aligned_at(512, 512), 8192, 512},
      {"512/3072 is not a power of two", aligned_at(512, 3072), 8192, 512},
      {"4096/4096", aligned_at(4096, 4096), 8192, 4096},
      {"zero sizes mean no descriptor, length a multiple of 4096", aligned_at(0, 0), 8192, 4096},
      {"zero sizes mean no descriptor, length not a multiple", aligned_at(0, 0), 8704, 512},
      {"no descriptor, length a multiple of 4096", {}, 12288, 4096},
      {"no descriptor, length not a multiple of 4096", {}, 12800, 512},
      {"no descriptor, empty device", {}, 0, 4096},
      {"no descriptor, 4096-byte sectors", sector4096, 12800, 4096},
      {"the query fails otherwise", otherError, 12800, 512},
  };
  for (const auto& c : cases) {
    fixture_t fixture(c.length, c.answers);
    log_capture_t log;
    EXPECT_EQ(fixture.Open()->GetIoAlignment(), c.alignment) << c.name;
    // Row 10 is the one whose query fails with another error. It takes the same fallback but must
    // leave a trace in the log. The index has to move along when rows are added before it.
    if (&c == &cases[10]) {
      EXPECT_THAT(log.text(), HasSubstr("Cannot detect physical sector size."));
      EXPECT_THAT(log.text(), HasSubstr("Failed to query storage access alignment information."));
    }
  }
}

TEST(DeviceBase, LargestTransferFollowsVersionFamilyAndArchitecture) {
  struct case_t {
    std::uint32_t family;
    std::uint32_t architecture;
    std::uint64_t size;
  };
  // From family 600 on, the architecture makes no difference: 1 GiB for 600 and 2 GiB for 610 and
  // 10000. Below that, architecture 1 gets 32 MiB and architecture 2 gets 16 MiB, and family 0 is
  // treated like the old ones.
  const case_t cases[] = {
      {10000, 2, 2147483648u}, {610, 1, 2147483648u}, {600, 2, 1073741824u}, {600, 1, 1073741824u},
      {520, 1, 33554432u},     {510, 2, 16777216u},   {0, 1, 33554432u},     {0, 2, 16777216u},
  };
  for (const auto& c : cases) {
    // Both alignments must give the same size; the sizes listed are multiples of either.
    for (std::uint32_t alignment : {512u, 4096u})
      EXPECT_EQ(disklib::win_dev::ComputeMaxBufferSize(c.family, c.architecture, alignment), c.size)
          << c.family << "/" << c.architecture << "/" << alignment;
  }
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::win_dev::ComputeMaxBufferSize(610, 4, 512); }),
            "Unsupported architecture: 4");

  fixture_t fixture(8192);
  fixture.platform->architecture = 3;
  // The constructor computes the transfer size, so a bad architecture already fails the opening.
  // The message then holds the cause and the context with path and mode.
  const std::string what = testsupport::what_of([&] { fixture.Open(); });
  EXPECT_THAT(what, HasSubstr("Unsupported architecture: 3"));
  EXPECT_THAT(what, HasSubstr("Failed to open device '\\\\.\\PhysicalDrive1' (read-only: 'true')."));
}

TEST(DeviceBase, UnalignedReadsGoThroughTheCoveringWindow) {
  fixture_t fixture(16384, aligned_at(512, 4096));
  const auto expected = pattern_bytes(16384);
  auto device = fixture.Open();

  std::uint8_t byte = 0;
  // Byte 1 lies in the window [0, 4096), so the handle sees one read of 4096 bytes for a request
  // of one.
  device->Read(1, 1, &byte);
  EXPECT_EQ(byte, expected[1]);
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, 4096}));

  // Aligned offset and size in a buffer that is not: still through the window.
  std::vector<std::uint8_t> storage(4096 + 4096 + 1);
  // Rounds the address up to a multiple of 4096. That skips at most 4095 bytes, and with the shift
  // by one and 4096 bytes of data the 8193 bytes of storage suffice.
  auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 4095) & ~4095ull);
  device->Read(4096, 4096, aligned + 1);
  EXPECT_EQ(0, std::memcmp(aligned + 1, expected.data() + 4096, 4096));
  // Offset, size and buffer are all aligned now, so the device reads straight into the buffer. The
  // list of transfers cannot show the difference; the statistics below do.
  device->Read(8192, 4096, aligned);
  EXPECT_EQ(0, std::memcmp(aligned, expected.data() + 8192, 4096));
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, 4096}, read_t{4096, 4096}, read_t{8192, 4096}));

  const auto& statistics = device->GetStatistics();
  // Counts the bytes the caller asked for, 1 + 4096, not the 8192 that the windows moved.
  EXPECT_EQ(statistics.unalignedBytesRead, 4097u);
  EXPECT_EQ(statistics.unalignedReadRequests, 2u);
  EXPECT_EQ(statistics.bytesRead, 4096u);
  EXPECT_EQ(statistics.readRequests, 1u);
}

TEST(DeviceBase, ReadsUpToTheEndAndRefusesOneBytePastItBeforeAnyIo) {
  fixture_t fixture(8192, aligned_at(512, 512));
  auto device = fixture.Open();
  std::vector<std::uint8_t> buffer(512);
  device->Read(8192 - 512, 512, buffer.data());
  // Forgets the good read, so that the list at the end speaks only of the refused one.
  fixture.Handle().reads.clear();
  // Offset 7681 plus 512 is 8193, one byte more than the device has.
  const std::string what = testsupport::what_of([&] { device->Read(8192 - 511, 512, buffer.data()); });
  EXPECT_THAT(what, HasSubstr("Attempt to read beyond end of device"));
  EXPECT_THAT(what, HasSubstr("Storage device: failed to read 512 bytes, offset 7681."));
  EXPECT_TRUE(fixture.Handle().reads.empty());
}

TEST(DeviceBase, UnalignedWriteReadsModifiesAndWritesTheWindow) {
  fixture_t fixture(4096, aligned_at(512, 512));
  auto device = fixture.Open(false);
  const std::vector<std::uint8_t> patch(512, 0xEE);
  // The bytes [100, 612) touch two sectors, so the window is [0, 1024). It is read first because
  // bytes 0-99 and 612-1023 must go back as they were.
  device->Write(100, 512, patch.data());
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, 1024}));
  EXPECT_THAT(fixture.Handle().writes, ElementsAre(read_t{0, 1024}));

  auto expected = pattern_bytes(4096);
  std::fill(expected.begin() + 100, expected.begin() + 612, 0xEE);
  EXPECT_EQ(fixture.file.bytes(), expected);

  // Whole sectors in an aligned buffer need no read.
  fixture.Handle().reads.clear();
  std::vector<std::uint8_t> storage(1024 + 512);
  auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 511) & ~511ull);
  std::memset(aligned, 0x11, 1024);
  device->Write(2048, 1024, aligned);
  EXPECT_TRUE(fixture.Handle().reads.empty());
  EXPECT_EQ(device->GetStatistics().bytesWritten, 1024u);
  // Still the 512 bytes of the first write: the aligned one is counted apart, and the window's
  // other 512 bytes not at all.
  EXPECT_EQ(device->GetStatistics().unalignedBytesWritten, 512u);
}

// Several threads on one device: each synchronous call reads or writes its
// own bytes whole, however the windows of their calls overlap, and every
// call is counted.
TEST(DeviceBaseStress, SynchronousCallersOnSeveralThreadsKeepTheirOwnBytesAndCounts) {
  constexpr std::size_t kSize = 65536;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  // Seven bytes written and one left alone, so a write that strays by a byte shows up in the final
  // comparison.
  constexpr std::uint64_t kSlot = 8;
  fixture_t fixture(kSize, aligned_at(512, 4096));
  auto device = fixture.Open(false);
  // Round r of thread t writes 7 bytes at 1 + 8 * (r * kThreads + t): the
  // threads' slots interleave, so their 4 KiB windows meet all the time.
  const auto slot_bytes = [](int t, int r) {
    return std::vector<std::uint8_t>(7, static_cast<std::uint8_t>(t * 61 + r));
  };
  // One entry for each thread, so no lock is needed; the main thread looks at them after the
  // joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const auto original = pattern_bytes(kSize);
      try {
        for (int r = 0; r < kRounds && failures[t].empty(); ++r) {
          // The last slot starts at 1 + 8 * 1199 = 9593, so the writes stay far below the upper
          // half that is read as untouched. Neighbouring slots share a window, and a
          // read-modify-write that is not kept whole would put back a neighbour's old bytes.
          const std::uint64_t at = 1 + kSlot * static_cast<std::uint64_t>(r * kThreads + t);
          const auto mine = slot_bytes(t, r);
          device->Write(at, mine.size(), mine.data());
          std::vector<std::uint8_t> back(mine.size());
          device->Read(at, back.size(), back.data());
          if (back != mine) failures[t] = "slot at " + std::to_string(at) + " read back other bytes";
          // Bytes nobody writes, through windows of their own size.
          const std::uint64_t from = kSize / 2 + 3 + 97 * static_cast<std::uint64_t>(r);
          // The length differs by thread. The furthest read starts at 32771 + 97 * 299 = 61774 and
          // takes at most 1039 bytes, which still ends inside the 65536.
          std::vector<std::uint8_t> untouched(1000 + 13 * t);
          device->Read(from, untouched.size(), untouched.data());
          if (!std::equal(untouched.begin(), untouched.end(), original.begin() + static_cast<std::ptrdiff_t>(from)))
            failures[t] = "untouched bytes at " + std::to_string(from) + " read as others";
        }
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole process, so it is kept
        // as text.
        failures[t] = e.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

  // Replays all writes in memory. Their order does not matter, as no two slots overlap.
  auto expected = pattern_bytes(kSize);
  std::uint64_t readBytes = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) {
      const auto mine = slot_bytes(t, r);
      std::copy(mine.begin(), mine.end(), expected.begin() + 1 + kSlot * static_cast<std::size_t>(r * kThreads + t));
      readBytes += 7 + 1000 + 13 * static_cast<std::uint64_t>(t);
    }
  EXPECT_TRUE(fixture.file.bytes() == expected) << "a write of one thread undid another's";
  const auto& statistics = device->GetStatistics();
  EXPECT_EQ(statistics.unalignedWriteRequests, static_cast<std::uint32_t>(kThreads * kRounds));
  EXPECT_EQ(statistics.unalignedBytesWritten, 7u * kThreads * kRounds);
  // Two for each round, the read back and the untouched one. The reads that the unaligned writes
  // make for their windows are not counted as requests.
  EXPECT_EQ(statistics.unalignedReadRequests, 2u * kThreads * kRounds);
  EXPECT_EQ(statistics.unalignedBytesRead, readBytes);
}

TEST(DeviceBase, SynchronousReadsAreSplitAtTheLargestTransferAndAShortChunkFailsTheRead) {
  constexpr std::uint64_t kChunk = 16777216;  // x64 before Vista
  device_answers_t answers = aligned_at(512, 512);
  // The device claims 2 * kChunk + 8192 bytes while its file holds only kChunk + 8192. A read of
  // two chunks therefore passes the check against the end and then gets 8192 bytes for its second
  // chunk.
  answers.length = 2 * kChunk + 8192;
  fixture_t fixture(kChunk + 8192, answers);
  // Family 0 brings the largest transfer down to 16 MiB, which keeps the buffers of this test
  // small.
  fixture.platform->versionFamily = 0;
  auto device = fixture.Open();
  ASSERT_EQ(device->GetMaxBufferSize(), kChunk);

  std::vector<std::uint8_t> buffer(kChunk + 8192);
  device->Read(0, buffer.size(), buffer.data());
  EXPECT_EQ(buffer, pattern_bytes(kChunk + 8192));
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, kChunk}, read_t{kChunk, 8192}));

  // In a sector-aligned buffer, so that the chunks land in it directly.
  std::vector<std::uint8_t> storage(2 * kChunk + 512, 0xAA);
  auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 511) & ~511ull);
  // The error names the chunk that came up short and not the whole request. Callers must treat the
  // buffer as partly filled after such a failure.
  const std::string what = testsupport::what_of([&] { device->Read(0, 2 * kChunk, aligned); });
  EXPECT_THAT(what, HasSubstr("Failed to read '16777216' bytes from the device (received: '8192')."));
  // The first chunk's bytes are there.
  EXPECT_EQ(0, std::memcmp(aligned, buffer.data(), kChunk));
}

TEST(DeviceBase, CorruptedBlockFailsTheReadNamingTheChunkWhileReadingAroundIsOff) {
  device_answers_t answers = aligned_at(512, 512);
  answers.badReads = {{5000, 5001, disklib::win_dev::kErrorIoDevice}};
  fixture_t fixture(16384, answers);
  auto device = fixture.Open();
  std::vector<std::uint8_t> buffer(8192);
  // Only byte 5000 is bad, but the message names the whole transfer, 8192 bytes at 4096. Without a
  // tracker the device does not search for the bad piece.
  const std::string what = testsupport::what_of<exc::exc_base_t>([&] { device->Read(4096, 8192, buffer.data()); });
  EXPECT_THAT(what, HasSubstr("The block at offset 4096 (length 8192) is corrupted."));

  // Other errors pass unchanged.
  fixture.Handle().Answers().badReads = {{0, 512, 5}};
  EXPECT_EQ(testsupport::what_of<exc::win_sys_exc_t>([&] { device->Read(0, 512, buffer.data()); }).find("corrupted"),
            std::string::npos);
}

TEST(DeviceBase, QueryFailuresCarryTheirTexts) {
  device_answers_t answers = aligned_at(512, 512);
  // The first geometry query offers 24 bytes. The device has to ask again with the 48 that the
  // answer wants, as the two recorded sizes show.
  answers.geometryWants = 48;
  fixture_t fixture(8192, answers);
  auto device = fixture.Open();
  EXPECT_EQ(device->GetLogicalSectorSize(), 512u);
  EXPECT_THAT(fixture.Handle().geometrySizes, ElementsAre(24u, 48u));
  EXPECT_EQ(device->GetPath4Log(), "Device '\\\\.\\PhysicalDrive1'");
  EXPECT_EQ(testsupport::first_msg_of([&] { device->Resize(1); }), "CDeviceBase: Resize is not supported.");

  // Set after the first device has its sector size, so that the errors meet a second device whose
  // answers are not cached yet.
  fixture.platform->Device(kDrive).answers.lengthError = 50;
  fixture.platform->Device(kDrive).answers.geometryError = 50;
  auto other = fixture.Open();
  EXPECT_THAT(testsupport::what_of([&] { other->GetDiskSize(); }),
              HasSubstr("WINAPI: Cannot get file size. File: [Device '\\\\.\\PhysicalDrive1']."));
  // All bits set stands for an unknown size. The logging variant must not throw where GetDiskSize
  // does.
  EXPECT_EQ(other->SafeGetDiskSize4Log(), static_cast<std::uint64_t>(-1));
  EXPECT_THAT(testsupport::what_of([&] { other->GetLogicalSectorSize(); }),
              HasSubstr("Failed to retrieve info about disk geometry."));
  // Cached answers stay.
  EXPECT_EQ(device->GetDiskSize(), 8192u);
}

TEST(DeviceBase, WritesTheStatisticsLineWhenDestroyed) {
  fixture_t fixture(16384, aligned_at(512, 512));
  {
    log_capture_t log;
    // Opened and let go without a transfer, which still writes a line, with n/a in place of the
    // counts.
    fixture.Open().reset();
    EXPECT_THAT(log.text(), HasSubstr("I/O statistics for '\\\\.\\PhysicalDrive1': n/a"));
  }
  // Stands outside the inner block because the device writes its line while it is destroyed, and
  // the capture must still be there.
  log_capture_t log;
  {
    auto device = fixture.Open(false);
    std::vector<std::uint8_t> buffer(4096 + 512);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(buffer.data()) + 511) & ~511ull);
    device->Read(0, 1024, aligned);
    device->Read(0, 512, aligned);
    // Offset 3 and length 10 make this an unaligned request. With the two reads above the line has
    // 1024 + 512 = 1536 bytes in 2 requests, then 10 bytes in 1. There was no aligned write, and
    // the line leaves that kind out instead of showing zeros.
    device->Read(3, 10, aligned);
    device->Write(1, 2, aligned);
  }
  EXPECT_THAT(log.text(), HasSubstr("I/O statistics for '\\\\.\\PhysicalDrive1': 1536 bytes read (2 requests), 10 bytes "
                                    "read unaligned (1 requests), 2 bytes written unaligned (1 requests)"));
}

TEST(DeviceBase, AsynchronousModeQueuesReadsAndRefusesWrites) {
  fixture_t fixture(16384, aligned_at(512, 4096));
  const auto expected = pattern_bytes(16384);
  auto device = fixture.Open(true, true);
  EXPECT_TRUE(device->IsAsyncIoEnabled());

  std::vector<std::uint8_t> buffer(100);
  auto task = std::make_shared<counting_task_t>();
  // The bytes [4000, 4100) cross the boundary at 4096, so the window takes two blocks, [0, 8192),
  // and the caller's part is copied out before the task is told.
  device->ReadAsync(4000, 100, buffer.data(), task);
  ASSERT_TRUE(task->Wait());
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + 4000, 100));
  // Synchronous reads wait for the queued one.
  device->Read(10, 100, buffer.data());
  EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + 10, 100));
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, 8192}, read_t{0, 4096}));

  EXPECT_THAT(testsupport::what_of([&] { device->Write(0, 100, buffer.data()); }),
              HasSubstr("Synchronous write is not implemented for device '\\\\.\\PhysicalDrive1' that is opened in "
                        "asynchronous mode"));

  auto sync = fixture.Open();
  auto refused = std::make_shared<counting_task_t>();
  EXPECT_THAT(testsupport::what_of([&] { sync->ReadAsync(0, 512, buffer.data(), refused); }),
              HasSubstr("I/O device opened in synchronous mode"));
  // The caller gets both the exception and one call of OnFailed, so code that handles the two must
  // not clean up twice.
  EXPECT_EQ(refused->failed, 1);
}

// The caller hears once when the reader both tells the task and throws.
class telling_and_throwing_reader_t : public io::IAsyncFileReader {
 public:
  void ReadAsync(std::uint64_t, std::uint32_t, void*, const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    // The worst case for the caller's side: the task given to the reader has already been told
    // when the exception arrives. Whoever catches it must not tell the caller's task again.
    task->OnFailed(exc::runtime_exc_t("checked"));
    throw exc::runtime_exc_t("checked");
  }
};

TEST(DeviceBase, AsynchronousCallerHearsOnceWhenTheReaderTellsAndThrows) {
  // Replaces only the reader: the local handle type keeps the test handle's other behaviour, and
  // Open gives it the file and answers registered for the path.
  struct platform_t : test_device_platform_t {
    std::shared_ptr<disklib::win_dev::IDeviceHandle> Open(const std::string& path, bool readOnly,
                                                          bool async) override {
      struct handle_t : testdev::test_device_handle_t {
        using test_device_handle_t::test_device_handle_t;
        std::shared_ptr<io::IAsyncFileReader> CreateAsyncReader(std::uint16_t) override {
          return std::make_shared<telling_and_throwing_reader_t>();
        }
      };
      auto& device = Device(path);
      (void)async;
      return std::make_shared<handle_t>(path, device.file, device.answers, readOnly);
    }
  };
  scratch_file_t file(pattern_bytes(8192));
  auto platform = std::make_shared<platform_t>();
  platform->Add(kDrive, {file.path(), aligned_at(512, 512)});
  // Declared before the device, so the platform is still installed while the device is destroyed.
  testdev::scoped_device_platform_t installed(platform);
  CDeviceBase device(kDrive, true, true);
  std::vector<std::uint8_t> buffer(512);
  auto task = std::make_shared<counting_task_t>();
  // 100 bytes are no whole sector, so the request takes the path through a window.
  EXPECT_THAT(testsupport::what_of([&] { device.ReadAsync(0, 100, buffer.data(), task); }), HasSubstr("checked"));
  EXPECT_EQ(task->failed, 1);
}

// Corrupted-area reading.

TEST(CorruptedAreaReading, SynchronousReadZeroFillsTheUnreadablePieceAndReportsIt) {
  constexpr std::uint64_t kBase = 1048576;
  device_answers_t answers = aligned_at(512, 512);
  // The bad byte lies 700 bytes into the second 64 KiB piece of the area that is read, not at a
  // piece's start.
  answers.badReads = {{kBase + 65536 + 700, kBase + 65536 + 701}};
  fixture_t fixture(3 * 1048576, answers);
  auto device = fixture.Open();
  auto tracker = std::make_shared<tracker_t>();
  // Setting a tracker is what turns reading around on. From here a corrupted block no longer fails
  // the read but leaves zeros and a report.
  device->SetCorruptedBlockTracker(tracker);

  std::vector<std::uint8_t> buffer(1048576);
  device->Read(kBase, buffer.size(), buffer.data());
  auto expected = pattern_bytes(3 * 1048576);
  std::vector<std::uint8_t> want(expected.begin() + kBase, expected.begin() + kBase + 1048576);
  // The whole piece of 65536 bytes becomes zero, although a single byte is bad; the device does
  // not go down to sectors.
  std::fill(want.begin() + 65536, want.begin() + 131072, 0);
  EXPECT_EQ(buffer, want);
  ASSERT_EQ(tracker->reports.size(), 1u);
  EXPECT_EQ(tracker->paths[0], kDrive);
  // Offset and length are those of the caller's read, while the range names only the bad piece, in
  // offsets of the device and with an exclusive end.
  EXPECT_EQ(tracker->reports[0].offset, kBase);
  EXPECT_EQ(tracker->reports[0].length, 1048576u);
  EXPECT_THAT(tracker->reports[0].ranges, ElementsAre(util::rangeset_t{kBase + 65536, kBase + 131072}));
  // The whole area once, then its sixteen pieces.
  EXPECT_EQ(fixture.Handle().reads.size(), 17u);
}

TEST(CorruptedAreaReading, PiecesAreAtLeastOneSectorAndASecondTryThatReadsReportsNothing) {
  constexpr std::uint32_t kSector = 131072;
  // Twice the usual piece of 65536 bytes. A smaller piece would not be a whole sector, so the
  // pieces grow to 131072.
  device_answers_t answers;
  answers.bytesPerSector = kSector;
  // The last number limits the failure to one try: the whole read fails, and the piece read again
  // afterwards succeeds.
  answers.badReads = {{3 * kSector, 3 * kSector + 1, disklib::win_dev::kErrorCrc, 1}};
  fixture_t fixture(8 * kSector, answers);
  auto device = fixture.Open();
  ASSERT_EQ(device->GetIoAlignment(), kSector);
  auto tracker = std::make_shared<tracker_t>();
  device->SetCorruptedBlockTracker(tracker);
  std::vector<std::uint8_t> buffer(3 * kSector);
  device->Read(kSector, 3 * kSector, buffer.data());
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{kSector, 3 * kSector}, read_t{kSector, kSector},
                                                  read_t{2 * kSector, kSector}, read_t{3 * kSector, kSector}));
  const auto expected = pattern_bytes(8 * kSector);
  EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + kSector, 3 * kSector));
  // A report is made even though nothing stayed unreadable. Its empty range set tells the tracker
  // that the area was read after all.
  ASSERT_EQ(tracker->reports.size(), 1u);
  EXPECT_TRUE(tracker->reports[0].ranges.empty());
}

TEST(CorruptedAreaReading, AsynchronousReadIsSplitIntoPiecesAndCompletesOnce) {
  // 204800 bytes are three pieces of 65536 and a rest of 8192, which explains the last entry in
  // the list of reads.
  constexpr std::uint64_t kSize = 200 * 1024;
  device_answers_t answers = aligned_at(512, 512);
  answers.badReads = {{65536 + 10, 65536 + 11}};
  fixture_t fixture(256 * 1024, answers);
  auto device = fixture.Open(true, true);
  auto tracker = std::make_shared<tracker_t>();
  device->SetCorruptedBlockTracker(tracker);

  std::vector<std::uint8_t> buffer(kSize, 0xAA);
  auto task = std::make_shared<counting_task_t>();
  device->ReadAsync(0, kSize, buffer.data(), task);
  ASSERT_TRUE(task->Wait());
  // Wait returns at the first word. Letting the device go before the counters are read gives a
  // second word the chance to show.
  device.reset();
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(task->failed, 0);
  EXPECT_THAT(fixture.Handle().reads, ElementsAre(read_t{0, kSize}, read_t{0, 65536}, read_t{65536, 65536},
                                                  read_t{131072, 65536}, read_t{196608, 8192}));
  auto want = pattern_bytes(kSize);
  std::fill(want.begin() + 65536, want.begin() + 131072, 0);
  EXPECT_EQ(buffer, want);
  ASSERT_EQ(tracker->reports.size(), 1u);
  // The report here is about the one piece that failed, while the synchronous read reports the
  // whole area of the caller.
  EXPECT_EQ(tracker->reports[0].offset, 65536u);
  EXPECT_THAT(tracker->reports[0].ranges, ElementsAre(util::rangeset_t{65536, 131072}));
}

TEST(CorruptedAreaReading, AsynchronousPieceWithAnotherErrorFailsTheCallerOnce) {
  device_answers_t answers = aligned_at(512, 512);
  // The first entry fails the whole read once with a CRC error, which sends it to the pieces. Byte
  // 140000 lies in the third piece, [131072, 196608), and its error 5 is no sign of corruption, so
  // it must reach the caller and not become zeros.
  answers.badReads = {{0, 1, disklib::win_dev::kErrorCrc, 1}, {140000, 140001, 5}};
  fixture_t fixture(256 * 1024, answers);
  auto device = fixture.Open(true, true);
  device->SetCorruptedBlockTracker(std::make_shared<tracker_t>());
  std::vector<std::uint8_t> buffer(200 * 1024);
  auto task = std::make_shared<counting_task_t>();
  device->ReadAsync(0, buffer.size(), buffer.data(), task);
  ASSERT_TRUE(task->Wait());
  device.reset();
  EXPECT_EQ(task->completed, 0);
  EXPECT_EQ(task->failed, 1);

  // Without a tracker the caller hears the error itself.
  fixture.platform->Device(kDrive).answers.badReads = {{0, 1}};
  // Opened anew and given no tracker, so the same kind of error is not read around.
  auto plain = fixture.Open(true, true);
  auto refused = std::make_shared<counting_task_t>();
  plain->ReadAsync(0, 4096, buffer.data(), refused);
  ASSERT_TRUE(refused->Wait());
  plain.reset();
  EXPECT_EQ(refused->failed, 1);
}

TEST(CorruptedAreaReading, PiecesQueuedBeforeTheDeviceGoesAreStillServed) {
  device_answers_t answers = aligned_at(512, 512);
  answers.badReads = {{0, 1, disklib::win_dev::kErrorIoDevice, 1}};
  // The first read fails on the caller's thread, so its pieces are queued
  // when ReadAsync returns.
  fixture_t fixture(1048576, answers, true);
  std::vector<std::uint8_t> buffer(1048576);
  auto task = std::make_shared<counting_task_t>();
  {
    auto device = fixture.Open(true, true);
    device->SetCorruptedBlockTracker(std::make_shared<tracker_t>());
    // A second tracker replaces the first and its thread.
    device->SetCorruptedBlockTracker(std::make_shared<tracker_t>());
    // The device is destroyed right after this call, with the sixteen pieces still waiting. They
    // write into buffer, which is why buffer and task are declared outside the block.
    device->ReadAsync(0, buffer.size(), buffer.data(), task);
  }
  ASSERT_TRUE(task->Wait());
  EXPECT_EQ(task->completed, 1);
  // The failure was limited to one try, so the pieces bring the real bytes and no part is filled
  // with zeros.
  EXPECT_EQ(buffer, pattern_bytes(1048576));
}

TEST(CorruptedAreaReadingStress, ReadFailingAfterItsDeviceWentFailsItsCallerOnce) {
  // Which comes first, the failure or the end of the device, differs from run to run, so the race
  // is tried 20 times.
  for (int round = 0; round < 20; ++round) {
    device_answers_t answers = aligned_at(512, 512);
    answers.badReads = {{0, 1, disklib::win_dev::kErrorCrc, 1}};
    fixture_t fixture(262144, answers);
    std::vector<std::uint8_t> buffer(262144);
    auto task = std::make_shared<counting_task_t>();
    {
      auto device = fixture.Open(true, true);
      device->SetCorruptedBlockTracker(std::make_shared<tracker_t>());
      device->ReadAsync(0, buffer.size(), buffer.data(), task);
    }
    ASSERT_TRUE(task->Wait());
    // Holds the handle while the platform gives up its own reference, so that its counter can
    // still be read below.
    auto handle = fixture.platform->handles.at(kDrive);
    fixture.platform->handles.clear();
    // Success and failure are both accepted, since the outcome depends on whether the pieces could
    // still be read. What must hold is that the caller hears exactly once.
    EXPECT_EQ(task->completed + task->failed, 1) << round;
    EXPECT_EQ(handle->readersGoneOnTheirThread, 0) << round;
  }
}

TEST(CorruptedAreaReadingStress, ManyConcurrentCorruptedReadsEachCompleteOnce) {
  device_answers_t answers = aligned_at(512, 512);
  // Puts a bad byte at 0, 300000 and so on up to 3900000. These 14 places fall into 14 different
  // reads, so failing and good reads are mixed.
  for (std::uint64_t at = 0; at < 4 * 1048576; at += 300000) answers.badReads.push_back({at, at + 1});
  fixture_t fixture(4 * 1048576, answers);
  auto device = fixture.Open(true, true);
  auto tracker = std::make_shared<tracker_t>();
  device->SetCorruptedBlockTracker(tracker);
  // 64 buffers of 65536 bytes cover the 4 MiB exactly once, and each read has its own memory, so
  // the calls do not share bytes.
  std::vector<std::vector<std::uint8_t>> buffers(64, std::vector<std::uint8_t>(65536));
  std::vector<std::shared_ptr<counting_task_t>> tasks;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    tasks.push_back(std::make_shared<counting_task_t>());
    device->ReadAsync(i * 65536, 65536, buffers[i].data(), tasks.back());
  }
  for (auto& task : tasks) ASSERT_TRUE(task->Wait());
  // Ends the device before the counters are compared, for the same reason as above: a task told
  // twice must have been told by then.
  device.reset();
  for (auto& task : tasks) EXPECT_EQ(task->completed + task->failed, 1);
}

}  // namespace
}  // namespace device_base_test
