// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_log.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/posix/posix_file.h"
#include "core/posix/temp_folder.h"
#include "logging/options/options.h"
#include "logging/perf_events.h"
#include "tests/support/temp_dir.h"

namespace perf_log_test {

using testsupport::read_file;
using testsupport::temp_dir_t;

// The record layout written down independently: little-endian fields
//   tick int64 | event id int32 | payload length uint32 | thread id uint32 | payload
struct record_t {
  std::int64_t tick;
  std::int32_t id;
  std::uint32_t thread;
  // The raw argument bytes, type bytes included, so that tests can compare them exactly.
  std::string payload;
};

// Adds up the bytes from the lowest: 2C 01 gives 0x2C + (0x01 << 8) = 300. The inner cast to an
// unsigned byte keeps values from 0x80 up from being sign-extended over the higher bits. The
// caller makes sure that at + size lies within the string and that size is at most 8.
std::uint64_t Le(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// Steps from header to header by 20 plus the payload length, so records with payloads of 5 and 0
// bytes start at offsets 0 and 25 and end at 45. Leftover bytes at the end are reported as a test
// failure.
std::vector<record_t> ParseRecords(const std::string& bytes) {
  std::vector<record_t> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    EXPECT_LE(at + 20, bytes.size()) << "truncated header";
    // EXPECT_LE lets the function go on, so this break is what keeps Le from reading past the end.
    if (at + 20 > bytes.size()) break;
    record_t r;
    r.tick = static_cast<std::int64_t>(Le(bytes, at, 8));
    r.id = static_cast<std::int32_t>(Le(bytes, at + 8, 4));
    const std::size_t length = Le(bytes, at + 12, 4);
    r.thread = static_cast<std::uint32_t>(Le(bytes, at + 16, 4));
    EXPECT_LE(at + 20 + length, bytes.size()) << "truncated payload";
    // For a truncated payload substr returns what is there, and the step below then moves past the
    // end and stops the loop.
    r.payload = bytes.substr(at + 20, length);
    records.push_back(r);
    at += 20 + length;
  }
  return records;
}

// Each value becomes one byte and only its low 8 bits are kept. Taking ints allows 0xFE and the
// like in the list without a narrowing error.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The record has 32 bits for the thread, so the expected value is the low half of the pthread
// handle.
std::uint32_t ThisThread() { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(pthread_self())); }

class PerfLog : public ::testing::Test {
 protected:
  // Moves the temporary folder into this test's own folder, so that PerfFile finds only logs made
  // by this test. TearDown puts the old setting back for the tests that follow.
  void SetUp() override { m_previous = posix::set_temp_folder(m_dir / "tmpfolder"); }
  void TearDown() override { posix::set_temp_folder(m_previous); }

  // The one file in the performance-log folder.
  std::string PerfFile() const {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "tmpfolder/PerfData")) {
      EXPECT_TRUE(found.empty()) << "more than one performance log";
      found = entry.path();
    }
    return found;
  }
  temp_dir_t m_dir;
  std::string m_previous;
};

TEST_F(PerfLog, AStartedLogHoldsTheOpeningRecordsAndTheEventsByteForByte) {
  // These checks need a process in which no log was started earlier, as the logger is shared by
  // the whole process.
  EXPECT_FALSE(perf::IsPerfLogEnabled());
  EXPECT_FALSE(perf::IsPerfEventEnabled(0x103));
  perf::LogPerfEvent(0x103, 1, 2);  // not enabled: nothing at all

  perf::perf_profile_flags_t flags;
  flags.collectFileStat = true;
  // The callback chooses the enabled events by filling the mask, and 4096 is the size of the
  // writer's buffer. Starting the log also writes three opening records ahead of any event.
  perf::CPerfLogger::Instance().InitFromProfile(
      [&](perf::perf_event_mask_t& mask) { perf::ApplyOptionsProfile(mask, flags); }, 4096);
  ASSERT_TRUE(perf::IsPerfLogEnabled());
  perf::LogPerfEvent(0x103, 7);
  perf::LogPerfEvent(0x101, -2, std::uint64_t{0x1122334455667788});
  perf::LogPerfEvent(0x105, 3, 4);
  perf::LogPerfEvent(0x109, 5, std::uint64_t{6}, 7);
  perf::LogPerfEvent(0x107);
  FILETIME ft{0x01020304, 0x0A0B0C0D};
  perf::LogPerfEvent(0x1204, perf::CPerfEventArg(std::string("ab")), perf::CPerfEventArg(ft));
  perf::LogPerfEvent(0x500, 9);  // group 5 stays off with this profile
  // The records come to 273 bytes in all, far below 4096, so without this flush they would still
  // be in the buffer when the file is read.
  perf::FlushPerfLog();

  const std::string file = PerfFile();
  const std::string name = std::filesystem::path(file).filename();
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(name.rfind("Agent." + std::to_string(getpid()) + ".", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".bin");
  const std::vector<record_t> records = ParseRecords(read_file(file));
  // Three opening records and six events. The call made before the start and the one for group 5
  // left nothing.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0].id, 0x1203);
  EXPECT_EQ(records[0].payload, Bytes({0, 2, 0, 0, 0}));
  EXPECT_EQ(records[1].id, 0x1202);
  ASSERT_EQ(records[1].payload.size(), 9u);
  EXPECT_EQ(records[1].payload[0], 1);
  EXPECT_EQ(Le(records[1].payload, 1, 8), 999999999u);  // 1 ns resolution, truncated
  EXPECT_EQ(records[2].id, 0x1201);
  // Two u64 arguments of 9 bytes each, which puts their type bytes at 0 and 9.
  ASSERT_EQ(records[2].payload.size(), 18u);
  EXPECT_EQ(records[2].payload[0], 1);
  EXPECT_EQ(records[2].payload[9], 1);
  EXPECT_GE(Le(records[2].payload, 1, 8) >> 32, 100u);  // years since 1900

  EXPECT_EQ(records[3].id, 0x103);
  EXPECT_EQ(records[3].payload, Bytes({0, 7, 0, 0, 0}));
  EXPECT_EQ(records[4].id, 0x101);
  // The int -2 is stored as FE FF FF FF, and the u64 follows with its lowest byte, 0x88, first.
  EXPECT_EQ(records[4].payload, Bytes({0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(records[5].payload, Bytes({0, 3, 0, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(records[6].payload, Bytes({0, 5, 0, 0, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(records[7].id, 0x107);
  EXPECT_EQ(records[7].payload, "");
  EXPECT_EQ(records[8].id, 0x1204);
  // The text ends with a zero byte. The time has type 4 and stores its low half first, so
  // 0x01020304 appears as 4, 3, 2, 1.
  EXPECT_EQ(records[8].payload, Bytes({3, 'a', 'b', 0, 4, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].thread, ThisThread());
    if (i > 0) {
      EXPECT_GE(records[i].tick, records[i - 1].tick);
    }
  }
}

TEST_F(PerfLog, BufferedRecordsReachTheFileAtExit) {
  // The child inherits the redirected temporary folder, so the parent can find the child's log
  // with PerfFile.
  const pid_t child = fork();
  if (child == 0) {
    perf::perf_profile_flags_t flags;
    flags.collectFileStat = true;
    perf::CPerfLogger::Instance().InitFromProfile(
        [&](perf::perf_event_mask_t& mask) { perf::ApplyOptionsProfile(mask, flags); }, 4096);
    perf::LogPerfEvent(0x103, 42);
    std::exit(0);  // static destructors run: the logger flushes its writer
  }
  int status = -1;
  // The log is complete only after the child has ended, so the parent waits before it reads.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<record_t> records = ParseRecords(read_file(PerfFile()));
  // Three opening records and the one event. They are far too few to fill the buffer, so it was
  // the exit that wrote them.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].id, 0x103);
  EXPECT_EQ(records[3].payload, Bytes({0, 42, 0, 0, 0}));
}

TEST_F(PerfLog, FileOperationsLogTheirEnterAndExitEvents) {
  perf::perf_profile_flags_t flags;
  flags.collectFileStat = true;
  perf::CPerfLogger::Instance().InitFromProfile(
      [&](perf::perf_event_mask_t& mask) { perf::ApplyOptionsProfile(mask, flags); }, 1 << 16);
  int fd = -1;
  {
    auto file = posix::posix_file_t::OpenAlways(m_dir / "data");
    // Kept outside the block because the file object is gone by the time the payloads are
    // compared.
    fd = file->get_fd();
    file->write(7, "1234567");
    file->seek(2);
    char buffer[4];
    file->read(buffer, 4);
    file->set_size(5);
    file->flush();
  }
  perf::FlushPerfLog();
  std::vector<record_t> records = ParseRecords(read_file(PerfFile()));
  ASSERT_GE(records.size(), 3u);
  // Drops the three opening records; the assertion above makes sure that they are there to erase.
  records.erase(records.begin(), records.begin() + 3);
  // The descriptor as an int argument. It is written as one byte and three zeros, which holds for
  // descriptors below 256.
  const std::string d = Bytes({0, fd, 0, 0, 0});
  // Each operation gives an enter event and then an exit event with the next id, which carries
  // only the descriptor. Byte counts are int arguments (type 0), while the seek position and the
  // new size are u64 (type 1). The open adds no record, and the last pair comes from closing the
  // file at the end of the block.
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {0x105, d + Bytes({0, 7, 0, 0, 0})},
      {0x106, d},
      {0x101, d + Bytes({1, 2, 0, 0, 0, 0, 0, 0, 0})},
      {0x102, d},
      {0x103, d + Bytes({0, 4, 0, 0, 0})},
      {0x104, d},
      {0x109, d + Bytes({1, 5, 0, 0, 0, 0, 0, 0, 0})},
      {0x10A, d},
      {0x107, d},
      {0x108, d},
      {0x205, d},
      {0x206, d},
  };
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].id, expected[i].first) << i;
    EXPECT_EQ(records[i].payload, expected[i].second) << i;
  }
}

TEST_F(PerfLog, FlushingWithFileEventsOnDoesNotLogItsOwnFile) {
  // Ten records of 25 bytes overrun the 64-byte buffer several times, so the writer has to write
  // its file while file events are enabled.
  perf::perf_profile_flags_t flags;
  flags.collectFileStat = true;
  perf::CPerfLogger::Instance().InitFromProfile(
      [&](perf::perf_event_mask_t& mask) { perf::ApplyOptionsProfile(mask, flags); }, 64);
  // Every record fills most of the 64-byte buffer, so each one flushes the one before.
  for (int i = 0; i < 10; ++i) perf::LogPerfEvent(0x107, i);
  perf::FlushPerfLog();
  const std::vector<record_t> records = ParseRecords(read_file(PerfFile()));
  std::size_t fileEvents = 0;
  // 0x107 is also the id logged when a file is flushed, so a writer that logged its own file work
  // would push this count above ten.
  for (const record_t& r : records) fileEvents += r.id == 0x107 ? 1 : 0;
  EXPECT_EQ(fileEvents, 10u);
  // The ten events and the three opening records. Events of other kinds caused by the writer would
  // show up here.
  EXPECT_EQ(records.size(), 13u);
}

TEST_F(PerfLog, TheWriterFlushesWhenItsBufferFillsAndDropsOversizedRecords) {
  const std::string path = m_dir / "out/perf.bin";
  perf::CPerfLogWriter writer(path, 100);
  EXPECT_EQ(writer.GetPath(), path);
  const std::string twenty(20, 'p');
  writer.WriteRecord(1, 20, twenty.data());
  writer.WriteRecord(2, 20, twenty.data());
  // Two records of 20+20 bytes fill 80 of the 100 bytes, and the file is not even created until
  // the first flush.
  EXPECT_FALSE(testsupport::exists(path));
  writer.WriteRecord(3, 20, twenty.data());  // does not fit: the first two go out
  EXPECT_EQ(read_file(path).size(), 80u);
  const std::string ninety(90, 'q');
  // With its header this record needs 110 bytes and could never fit. It is dropped whole, while
  // record 3 still reaches the file.
  writer.WriteRecord(4, 90, ninety.data());  // larger than the whole buffer
  writer.Flush();
  writer.Flush();  // nothing new; appends nothing
  const std::vector<record_t> records = ParseRecords(read_file(path));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].id, 3);
  EXPECT_EQ(records[2].payload, twenty);
}

TEST_F(PerfLog, APathWithoutFolderOrDotIsUsedAsItIs) {
  const auto previous = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back at the end, before the
  // temporary folder is removed.
  std::filesystem::current_path(m_dir.path());
  {
    perf::CPerfLogWriter writer("plainname", 64);
    EXPECT_EQ(writer.GetPath(), "plainname");
    writer.WriteRecord(1, 0, nullptr);
  }
  // A record without payload is just its 20-byte header, written when the writer was destroyed.
  EXPECT_EQ(read_file(m_dir / "plainname").size(), 20u);
  {
    // With a buffer of 0 bytes even a bare header is too large, so the record is dropped and no
    // file appears.
    perf::CPerfLogWriter zero("dropped", 0);
    zero.WriteRecord(1, 0, nullptr);
  }
  EXPECT_FALSE(testsupport::exists(m_dir / "dropped"));
  std::filesystem::current_path(previous);
}

TEST_F(PerfLog, TheFolderInTheTemporaryFolderIsPrivate) {
  perf::CPerfLogWriter writer(posix::get_temp_file_path("PerfData/x.bin"), 64);
  writer.WriteRecord(1, 0, nullptr);
  writer.Flush();
  struct stat info {};
  ASSERT_EQ(stat((m_dir / "tmpfolder/PerfData").c_str(), &info), 0);
  // The mask strips the file type bits from the mode; 0700 leaves access to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(m_dir / "tmpfolder/PerfData/x.bin").size(), 20u);
}

TEST(PerfEventMask, GrowsByGroupsAndAnswersBitTests) {
  perf::perf_event_mask_t mask;
  EXPECT_TRUE(mask.IsEmpty());
  EXPECT_FALSE(mask.IsEnabled(0x101));
  mask.Enable(0x1FF);
  // The first event enabled makes room for 100 groups at once, although group 1 needs only two.
  EXPECT_EQ(mask.GroupCount(), 100u);
  EXPECT_TRUE(mask.IsEnabled(0x1FF));
  EXPECT_FALSE(mask.IsEnabled(0x1FE));
  // One enabled event is enough for its group to count as enabled.
  EXPECT_TRUE(mask.IsGroupEnabled(0x100));
  mask.EnableGroup(0x7000);
  // Group 0x70 lies beyond the 100 groups, so the mask grows to five more than the group's number:
  // 112 + 5 = 117.
  EXPECT_EQ(mask.GroupCount(), 0x70u + 5);
  EXPECT_TRUE(mask.IsEnabled(0x70AB));
  // Group 0x75 is 117, the first one behind the last slot, and asking for it has to answer false.
  EXPECT_FALSE(mask.IsEnabled(0x7500));
}

TEST(PerfCatalogue, ProfilesAndNames) {
  perf::perf_event_mask_t mask;
  perf::perf_profile_flags_t flags;
  perf::ApplyOptionsProfile(mask, flags);
  EXPECT_TRUE(mask.IsEmpty());
  flags.collectFileStat = true;
  perf::ApplyOptionsProfile(mask, flags);
  for (int group : {0x01, 0x02, 0x04, 0x0A, 0x12}) {
    // Tests the first and last event of each group, which shows that the group was enabled as a
    // whole.
    EXPECT_TRUE(mask.IsEnabled(group << 8) && mask.IsEnabled((group << 8) | 0xFF)) << group;
  }
  EXPECT_TRUE(mask.IsEnabled(0x901));
  EXPECT_FALSE(mask.IsEnabled(0x900));
  EXPECT_FALSE(mask.IsGroupEnabled(0x500));
  EXPECT_FALSE(mask.IsGroupEnabled(0x000));

  // The mask still holds the file events here, so an empty result shows that applying a profile
  // replaces the old content.
  perf::ApplyOptionsProfile(mask, perf::ProfileFlagsFromOptions(CAgentOptions()));
  EXPECT_TRUE(mask.IsEmpty());  // every collection option is off by default

  perf::perf_profile_flags_t restore;
  restore.collectRestoreStat = true;
  perf::ApplyOptionsProfile(mask, restore);  // empties first
  // In groups 5 and 6 this profile enables events only up to a limit: 0x504 and 0x60B are on, and
  // the next ones are off.
  EXPECT_TRUE(mask.IsEnabled(0x504));
  EXPECT_FALSE(mask.IsEnabled(0x505));
  EXPECT_TRUE(mask.IsEnabled(0x60B));
  EXPECT_FALSE(mask.IsEnabled(0x60C));
  EXPECT_TRUE(mask.IsEnabled(0x0FF));

  perf::ApplyWanProfile(mask);
  EXPECT_TRUE(mask.IsEnabled(0x1F42));
  EXPECT_FALSE(mask.IsEnabled(0x1500));

  // Each item has an enter and an exit id, so item 11 lies 22 above the base: 0x2086 + 0x16 =
  // 0x209C.
  EXPECT_EQ(perf::GetProcessorEventId(0x2086, 11), 0x209C);
  EXPECT_EQ(perf::GetPipelineEventName(0x209C), "EPipelineProcessorItemEnter_11");
  EXPECT_EQ(perf::GetPipelineEventName(perf::GetProcessorEventId(0x2087, 0)), "EPipelineProcessorItemExit_0");
  // An id without a name gives its decimal number.
  EXPECT_EQ(perf::GetPipelineEventName(0x2034), "8244");
  EXPECT_EQ(perf::GetPipelineEventName(2), "EPipelineProcessorEvtCnt");
  EXPECT_EQ(perf::GetPipelineEventName(0x2035), "EPipeBuildSliceChunkEnter");
  EXPECT_EQ(perf::GetPipelineEventName(0x2045), "EPipeBuildSliceChunkExit");
  EXPECT_EQ(perf::GetPipelineEventName(0x20FD), "EDataFileGetSizeExit");
}

TEST_F(PerfLog, StressManyThreadsLogIntoOneWriter) {
  const std::string path = m_dir / "stress.bin";
  {
    // The threads write 24,000 records of 24 bytes through a 1000-byte buffer, so it fills and is
    // flushed hundreds of times while they compete.
    perf::CPerfLogWriter writer(path, 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing t. The writer is
      // captured by reference and outlives the threads, which are joined inside the block.
      threads.emplace_back([&writer, t] {
        const std::int32_t value = t;
        for (int i = 0; i < 3000; ++i) writer.WriteRecord(t, sizeof(value), &value);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const std::vector<record_t> records = ParseRecords(read_file(path));
  EXPECT_EQ(records.size(), 8u * 3000);
  // File order has to match tick order across threads. This would fail if a thread could take its
  // tick and be overtaken before its record is in the buffer.
  for (std::size_t i = 1; i < records.size(); ++i) ASSERT_GE(records[i].tick, records[i - 1].tick);
}

}  // namespace perf_log_test
