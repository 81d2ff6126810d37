// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_sector_aligner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/tstg_exceptions.h"
#include "io/disk/async_io_task.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stg_sector_aligner_test {

using stglib::shared::CStgSectorAligner;
using testing::ElementsAre;
using testing::HasSubstr;

// Checks that byte ranges of arbitrary position and length reach the device as whole-sector
// requests. An in-memory device refuses misaligned requests and logs the accepted ones as "R
// offset size", "W offset size" or "T size"; fixture_t puts an aligner on top of it. The tests
// call the aligner, then compare the device's log and bytes with what was asked. The aligner keeps
// a logical size apart from the device's physical size, which whole-sector writes can push
// further, and Close brings the two together.
constexpr std::uint32_t kSector = 4096;

// A file in memory under a handle opened without the system cache: any
// request whose offset, length or buffer address is not a sector multiple
// is refused, as the system refuses it. Records every request.
class sector_device_t : public stglib::shared::IStgSectorDevice {
 public:
  explicit sector_device_t(std::string initial = std::string()) : bytes(std::move(initial)) {}

  std::uint64_t ReadRaw(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    Check("R", offset, buffer, size);
    if (pauseInTransfers) std::this_thread::sleep_for(std::chrono::microseconds(50));
    // A read that crosses the end is cut short: with 5000 bytes, a request for 4096 at offset 4096
    // returns 904. An offset at or past the end is sorted out first, because the unsigned
    // subtraction would wrap.
    const std::uint64_t got = offset >= bytes.size() ? 0 : std::min<std::uint64_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
  }
  void WriteRaw(std::uint64_t offset, const void* data, std::uint64_t size) override {
    Check("W", offset, data, size);
    if (pauseInTransfers) std::this_thread::sleep_for(std::chrono::microseconds(50));
    // A write past the end grows the file, and resize fills the gap with zeros.
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, data, size);
  }
  std::uint64_t GetPhysicalSize() override { return bytes.size(); }
  // Recorded without the alignment check, since a trim may set a size such as 5100.
  void SetEndOfFile(std::uint64_t size) override {
    record("T " + std::to_string(size));
    bytes.resize(size);
  }
  // Reads on the calling thread and tells the task before returning, so a test can look at the
  // result right after the call. A failure goes to the task instead of the caller, and the early
  // return keeps the task from hearing of completion as well.
  void ReadAsyncRaw(std::uint64_t offset, void* buffer, std::uint64_t size,
                    const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    try {
      ReadRaw(offset, buffer, size);
    } catch (const std::exception& e) {
      task->OnFailed(e);
      return;
    }
    task->OnCompleted();
  }
  std::string GetPathText() override { return "/data/u.ksf"; }

  // Returns a copy made under the lock, so the caller's list does not change while other threads
  // add requests.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }

  std::string bytes;
  // Widens the windows between the steps of a widened request.
  bool pauseInTransfers = false;
  // Address given with the latest request. Comparing it with the caller's buffer tells whether the
  // aligner passed that buffer on or put one of its own in between.
  const void* lastBuffer = nullptr;

 private:
  // Throws before recording, so a refused request leaves no entry in the log, though lastBuffer
  // already shows its address.
  void Check(const char* kind, std::uint64_t offset, const void* buffer, std::uint64_t size) {
    lastBuffer = buffer;
    if (offset % kSector != 0 || size % kSector != 0 || reinterpret_cast<std::uintptr_t>(buffer) % kSector != 0)
      throw std::runtime_error(std::string("misaligned ") + kind);
    record(std::string(kind) + " " + std::to_string(offset) + " " + std::to_string(size));
  }
  void record(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(request);
  }
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

// Repeats a run of 23 characters starting at seed. 23 does not divide the sector size, so data
// taken from the wrong sector shows: 4096 % 23 is 2, and the second sector starts two characters
// further into the run than the first.
std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

struct fixture_t {
  explicit fixture_t(std::string initial, std::uint32_t alignment = kSector)
      : device(std::make_shared<sector_device_t>(std::move(initial))),
        mutex(std::make_shared<std::mutex>()),
        aligner(device, mutex, alignment, device->bytes.size()) {}
  // Must stay declared before aligner: members are initialized in the order of declaration, and
  // the aligner's arguments use both the device and its initial size.
  std::shared_ptr<sector_device_t> device;
  std::shared_ptr<std::mutex> mutex;
  CStgSectorAligner aligner;
};

// A buffer that starts on a sector boundary.
struct aligned_buffer_t {
  // One spare sector leaves room to move the start up to the next boundary. An address with
  // remainder 16 moves by 4080 bytes; one with remainder 0 would move by a full sector without the
  // outer modulo and so stays where it is.
  explicit aligned_buffer_t(std::size_t size) : storage(size + kSector) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    data = storage.data() + (kSector - address % kSector) % kSector;
  }
  std::vector<char> storage;
  // Points into storage, so a copy of the struct would still refer to the bytes of its source.
  char* data;
};

TEST(StgSectorAligner, AWriteInsideASectorReadsItBackAndWritesItWhole) {
  // A storage that a trim left at 5000 bytes, reopened.
  const std::string before = Pattern(5000, 'a');
  fixture_t f(before);
  const std::string data(100, '#');
  // Bytes 5000 to 5099 lie in the sector that starts at 4096. It is read first, which yields the
  // 904 bytes that exist, then patched at position 904 and written back whole.
  f.aligner.Write(5000, data.data(), data.size());
  EXPECT_THAT(f.device->Requests(), ElementsAre("R 4096 4096", "W 4096 4096"));
  EXPECT_EQ(f.device->bytes.substr(0, 5000), before);
  EXPECT_EQ(f.device->bytes.substr(5000, 100), data);
  // The whole-sector write took the physical file to 8192 bytes. What lies beyond the data must be
  // zeros, and the logical size still ends at 5100.
  EXPECT_EQ(f.device->bytes.substr(5100), std::string(8192 - 5100, '\0'));
  EXPECT_EQ(f.aligner.GetLogicalSize(), 5100u);
}

TEST(StgSectorAligner, ReadsOfAnyRangeBelowTheLogicalSizeGoThroughWholeSectors) {
  struct case_t {
    std::size_t fileSize;
    std::uint64_t offset, size;
    std::vector<std::string> requests;
  };
  // The start is rounded down and the end up to a sector boundary. 4000 + 200 ends at 4200, just
  // past a boundary, so two sectors are read; 9999 + 1 needs the sector at 8192, of which the file
  // holds only 1808 bytes. A short last sector is still requested in full.
  const case_t cases[] = {
      {100, 0, 10, {"R 0 4096"}},
      {100, 90, 10, {"R 0 4096"}},
      {10000, 4000, 200, {"R 0 8192"}},
      {10000, 9999, 1, {"R 8192 4096"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    const std::string bytes = Pattern(c.fileSize, 'k');
    fixture_t f(bytes);
    std::string got(c.size, '\0');
    f.aligner.Read(c.offset, got.data(), c.size);
    EXPECT_EQ(got, bytes.substr(c.offset, c.size));
    EXPECT_EQ(f.device->Requests(), c.requests);
  }
}

TEST(StgSectorAligner, AlignedRequestsPassStraightThroughTheCallersBuffer) {
  const std::string bytes = Pattern(3 * kSector, 'p');
  fixture_t f(bytes);
  aligned_buffer_t buffer(2 * kSector);
  f.aligner.Read(kSector, buffer.data, 2 * kSector);
  EXPECT_EQ(f.device->lastBuffer, buffer.data);
  EXPECT_EQ(std::string(buffer.data, 2 * kSector), bytes.substr(kSector));
  // Starts at the physical end, 3 * 4096 = 12288, and covers a full sector, so nothing has to be
  // read back before the write.
  f.aligner.Write(3 * kSector, buffer.data, kSector);
  EXPECT_EQ(f.device->lastBuffer, buffer.data);
  EXPECT_THAT(f.device->Requests(), ElementsAre("R 4096 8192", "W 12288 4096"));
  EXPECT_EQ(f.aligner.GetLogicalSize(), 4u * kSector);
  // A misaligned buffer alone makes a request unaligned.
  std::string unaligned(kSector + 1, '\0');
  // Offset and length are sector multiples, but the address is not. The device would throw if it
  // were passed on, so success shows that a buffer in between was used.
  f.aligner.Read(0, unaligned.data() + 1, kSector);
  EXPECT_EQ(unaligned.substr(1), bytes.substr(0, kSector));
}

TEST(StgSectorAligner, AGapBetweenWritesReadsAsZerosNotAsAnEarlierRequestsBytes) {
  fixture_t f("");
  const std::string first(3000, 'x');
  // Covers 100 to 3099 and is widened to the first sector, which leaves the physical end at 4096.
  f.aligner.Write(100, first.data(), first.size());
  // The next write starts a sector of its own at the physical end: nothing to read back.
  f.aligner.Write(8096, "yyyyyyyyyy", 10);
  EXPECT_EQ(f.device->bytes.substr(100, 3000), first);
  // This range is the tail of the first sector and the head of the second, which neither write
  // supplied. Padding not cleared before the second write could carry the 'x' bytes of the first
  // into it.
  EXPECT_EQ(f.device->bytes.substr(3100, 8096 - 3100), std::string(8096 - 3100, '\0'));
  EXPECT_EQ(f.device->bytes.substr(8096, 10), "yyyyyyyyyy");
}

TEST(StgSectorAligner, TwoThreadsWritingRangesOfOneSectorKeepBothWrites) {
  fixture_t f(std::string(kSector, '\0'));
  // The pause falls inside each transfer, which gives the other thread time to get between reading
  // a sector and writing it back. Without mutual exclusion over that pair, the later write would
  // restore old bytes over the other thread's range.
  f.device->pauseInTransfers = true;
  constexpr int kRounds = 300;
  std::atomic<int> lost{0};
  // Each thread owns its range: whatever the other does, its own last write must read back.
  auto writer = [&](std::uint64_t offset) {
    std::string back(100, '\0');
    for (int round = 1; round <= kRounds; ++round) {
      // The fill runs through 1 to 200, so it differs from the initial zeros and from the round
      // before, and a lost write is noticed.
      const std::string bytes(100, static_cast<char>(round % 200 + 1));
      f.aligner.Write(offset, bytes.data(), bytes.size());
      f.aligner.Read(offset, back.data(), back.size());
      if (back != bytes) ++lost;
    }
  };
  std::thread first(writer, 0);
  std::thread second(writer, 200);
  first.join();
  second.join();
  EXPECT_EQ(lost, 0);
  // The last round is 300, and 300 % 200 + 1 gives 101.
  const std::string last(100, static_cast<char>(kRounds % 200 + 1));
  EXPECT_EQ(f.device->bytes.substr(0, 100), last);
  EXPECT_EQ(f.device->bytes.substr(200, 100), last);
  // The bytes between the two ranges belong to neither thread and must come through each rewrite
  // of the sector unchanged.
  EXPECT_EQ(f.device->bytes.substr(100, 100), std::string(100, '\0'));
}

TEST(StgSectorAligner, AReopenedTrimmedFileTakesWritesPastItsEnd) {
  // The physical end cuts the last sector: it is still read back whole.
  const std::string before = Pattern(5100, 't');
  fixture_t f(before);
  // Position 5100 is 1004 bytes into the sector at 4096. The read back returns just those 1004
  // bytes, and the ten new ones follow them directly.
  f.aligner.Write(5100, "0123456789", 10);
  EXPECT_THAT(f.device->Requests(), ElementsAre("R 4096 4096", "W 4096 4096"));
  EXPECT_EQ(f.device->bytes.substr(0, 5100), before);
  EXPECT_EQ(f.device->bytes.substr(5100, 10), "0123456789");
  EXPECT_EQ(f.aligner.GetLogicalSize(), 5110u);
}

TEST(StgSectorAligner, ReadsPastTheLogicalSizeFailNamingBothCounts) {
  fixture_t f(Pattern(100, 'e'));
  char buffer[10];
  // The logical size is 100, so 5 bytes remain from offset 95.
  EXPECT_EQ(testsupport::what_of([&] { f.aligner.Read(95, buffer, 10); }),
            "Retrieved less bytes from the storage [5] than required [10]. Offset: [95]. File: [/data/u.ksf].");
  aligned_buffer_t aligned(kSector);
  // An aligned request is held to the logical size too, although it needs no widening.
  EXPECT_EQ(testsupport::what_of([&] { f.aligner.Read(0, aligned.data, kSector); }),
            "Retrieved less bytes from the storage [100] than required [4096]. Offset: [0]. File: [/data/u.ksf].");
  // Asynchronously alike, before anything is read.
  const auto told = std::make_shared<int>(0);
  struct task_t : io::disk::IAsyncIoTask {
    std::shared_ptr<int> told;
    void OnCompleted() override { ++*told; }
    void OnFailed(const std::exception&) override { ++*told; }
  };
  const auto task = std::make_shared<task_t>();
  task->told = told;
  // Taken before the asynchronous calls, so the comparison at the end shows that neither of them
  // reached the device.
  const std::size_t requests = f.device->Requests().size();
  EXPECT_EQ(testsupport::what_of([&] { f.aligner.ReadAsync(95, buffer, 10, task); }),
            "Retrieved less bytes from the storage [5] than required [10]. Offset: [95]. File: [/data/u.ksf].");
  // An offset beyond the logical size counts as 0 bytes available, not as a negative number
  // wrapped to a huge one.
  EXPECT_EQ(testsupport::what_of([&] { f.aligner.ReadAsync(4096, aligned.data, kSector, task); }),
            "Retrieved less bytes from the storage [0] than required [4096]. Offset: [4096]. File: [/data/u.ksf].");
  // The caller got the failure as an exception, so the task must not hear of it a second time.
  EXPECT_EQ(*told, 0);
  EXPECT_EQ(f.device->Requests().size(), requests);
}

TEST(StgSectorAligner, ClosingTrimsThePhysicalFileToTheLogicalSize) {
  struct case_t {
    const char* name;
    std::string initial;
    std::uint64_t offset, size;  // one write from an aligned buffer; size 0 writes nothing
    std::size_t finalSize;
    bool trimmed, statistics;
  };
  // In the first case the write ends at 5100 in a file of 8192 physical bytes, so closing cuts it.
  // In the second it ends at 4096, inside the existing 8192 bytes, so the size stays, but its
  // offset of 4000 makes it unaligned and the statistics appear. The last two made no unaligned
  // request and log no statistics.
  const case_t cases[] = {
      {"to 5100", std::string(), 5000, 100, 5100, true, true},
      {"a sector multiple stays", std::string(8192, 'o'), 4000, 96, 8192, false, true},
      {"only aligned requests", std::string(), 0, kSector, kSector, false, false},
      {"nothing written", std::string(300, 'o'), 0, 0, 300, false, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const log_capture_t log;
    fixture_t f(c.initial);
    aligned_buffer_t buffer(c.size == 0 ? 1 : c.size);
    std::memset(buffer.data, 'w', c.size);
    if (c.size != 0) f.aligner.Write(c.offset, buffer.data, c.size);
    f.aligner.Close();
    EXPECT_EQ(f.device->bytes.size(), c.finalSize);
    // Compared with a flag rather than just expected, so the line must also be absent where
    // nothing was trimmed.
    EXPECT_EQ(log.text().find("Updating storage file size from 8192 to 5100.") != std::string::npos, c.trimmed);
    EXPECT_EQ(log.text().find("Unbuffered file: '/data/u.ksf'.") != std::string::npos, c.statistics);
  }
}

TEST(StgSectorAligner, TheStatisticsLineCountsEachKindOfRequest) {
  const log_capture_t log;
  fixture_t f(std::string(2 * kSector, 's'));
  aligned_buffer_t buffer(kSector);
  f.aligner.Read(0, buffer.data, kSector);
  f.aligner.Read(0, buffer.data, kSector);
  f.aligner.Write(kSector, buffer.data, kSector);
  // Counts as one unaligned write. The sector read back for it does not show among the aligned
  // reads, which stay at 2.
  f.aligner.Write(10, buffer.data, 10);
  char small[3];
  f.aligner.Read(1, small, 3);
  f.aligner.Read(2, small, 3);
  f.aligner.Read(3, small, 3);
  f.aligner.Close();
  EXPECT_THAT(log.text(), HasSubstr("Unbuffered file: '/data/u.ksf'. Unaligned reads: 3, unaligned writes: 1, "
                                    "aligned reads: 2, aligned writes: 1"));
}

TEST(StgSectorAligner, WithoutASectorSizeTheAlignmentIs4096) {
  // An alignment of 0 stands for an unknown sector size and is replaced by the default; 512 below
  // is taken as it is.
  fixture_t unknown("", 0);
  EXPECT_EQ(unknown.aligner.GetAlignment(), 4096u);
  fixture_t known("", 512);
  EXPECT_EQ(known.aligner.GetAlignment(), 512u);
}

TEST(StgSectorAligner, TheFirstWordIsReadAsAWholeSector) {
  // Three bytes are too few for the four-byte first word, so the storage counts as not
  // initialized.
  fixture_t tiny("abc");
  EXPECT_THROW(tiny.aligner.ReadFirstWord(), stglib::tstg::CTStgNotInitExc);
  // The word is stored with its low byte first, so 0d 00 00 00 reads as 13. The file is only 100
  // bytes long, yet the request is for a full sector.
  fixture_t small(std::string("\x0d\x00\x00\x00", 4) + Pattern(96, 'v'));
  EXPECT_EQ(small.aligner.ReadFirstWord(), 13u);
  EXPECT_THAT(small.device->Requests(), ElementsAre("R 0 4096"));
}

TEST(StgSectorAligner, AnUnalignedAsynchronousReadWidensIntoABufferOfItsOwn) {
  struct task_t : io::disk::IAsyncIoTask {
    int completed = 0;
    std::string failure;
    void OnCompleted() override { ++completed; }
    void OnFailed(const std::exception& e) override { failure = e.what(); }
  };
  const std::string bytes = Pattern(3 * kSector, 'q');
  fixture_t f(bytes);
  const auto task = std::make_shared<task_t>();
  std::string got(5000, '\0');
  // The range ends at 5100, so it widens to the first two sectors, 0 to 8191.
  f.aligner.ReadAsync(100, got.data(), got.size(), task);
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(got, bytes.substr(100, 5000));
  EXPECT_THAT(f.device->Requests(), ElementsAre("R 0 8192"));
  // The device filled another buffer, from which the wanted 5000 bytes were then copied to the
  // caller's.
  EXPECT_NE(f.device->lastBuffer, static_cast<const void*>(got.data()));
  // The device's failure reaches the caller's task.
  f.device->bytes.clear();
  const auto failing = std::make_shared<task_t>();
  // Reports the failure through the task instead of throwing, as a device does when a read fails
  // after it was accepted.
  struct refusing_t : sector_device_t {
    void ReadAsyncRaw(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>& t) override {
      t->OnFailed(std::runtime_error("device gone"));
    }
  };
  const auto refusing = std::make_shared<refusing_t>();
  // The logical size of 100 is set by hand although the device is empty. The range 5 to 14 thus
  // passes the size check, and the failure can only come from the device.
  CStgSectorAligner other(refusing, std::make_shared<std::mutex>(), kSector, 100);
  other.ReadAsync(5, got.data(), 10, failing);
  EXPECT_EQ(failing->failure, "device gone");
}

}  // namespace stg_sector_aligner_test
