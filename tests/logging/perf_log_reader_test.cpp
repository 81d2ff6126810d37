// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/perf_log_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "logging/perf_log.h"
#include "tests/logging/log_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using perf::CPerfLogReader;
using perf::perf_event_ptr_t;

using testsupport::first_msg_of;
using testsupport::what_of;

// A log file built by the independent fixture from a JSON list of records.
class fixture_log_t {
 public:
  explicit fixture_log_t(const std::string& records) : m_path(m_dir / "perf.bin") {
    testsupport::write_file(m_path, testsupport::run_python_fixture("perf_log_builder.py", records));
  }
  const std::string& path() const { return m_path; }
  const testsupport::temp_dir_t& dir() const { return m_dir; }

 private:
  // Declared before m_path because members are initialized in this order and the constructor
  // builds m_path from the folder.
  testsupport::temp_dir_t m_dir;
  std::string m_path;
};

// Collects the remaining events, starting with the one that is already current. The result of
// MoveNext can be ignored, since a null current event ends the loop.
std::vector<perf_event_ptr_t> walk(CPerfLogReader& reader) {
  std::vector<perf_event_ptr_t> events;
  for (auto event = reader.GetCurrentEvent(); event; event = reader.GetCurrentEvent()) {
    events.push_back(event);
    reader.MoveNext();
  }
  return events;
}

TEST(PerfLogReader, ReadsEveryArgumentKindOfTheRecordTable) {
  // The first record mixes all the argument kinds and uses values that need the full width of
  // their fields: the tick is the largest 64-bit number and the u64 argument has its top bit set.
  fixture_log_t log(R"([
    {"tick": 18446744073709551615, "id": 4660, "thread": -2,
     "args": [["int", -5], ["u64", 9223372036854775809], ["bool", 7], ["text", "ab"],
              ["time", 2147483648, 3], ["bool", 0], ["text", ""]]},
    {"tick": 2, "id": 1025, "thread": 17, "args": []},
    {"tick": 3, "id": -1, "thread": 0, "args": [["int", 1], ["text_nonul", "tail"]]}
  ])");
  CPerfLogReader reader(log.path());
  const auto events = walk(reader);
  ASSERT_EQ(events.size(), 3u);

  const auto& e = *events[0];
  EXPECT_EQ(e.GetTick(), 18446744073709551615ULL);
  EXPECT_EQ(e.GetEventId(), 4660);
  EXPECT_EQ(e.GetThreadId(), -2);
  ASSERT_EQ(e.GetArgCount(), 7u);
  EXPECT_EQ(e.GetArgType(0), 0);
  EXPECT_EQ(e.GetIntArg(0), -5);
  EXPECT_EQ(e.GetArgType(1), 1);
  EXPECT_EQ(e.GetUInt64Arg(1), 9223372036854775809ULL);
  EXPECT_EQ(e.GetArgType(2), 2);
  // The stored number was 7, so a bool argument is true for more than just 1.
  EXPECT_TRUE(e.GetBoolArg(2));
  EXPECT_EQ(e.GetStringArg(3), "ab");
  // The fixture gives a time as its low half first, then its high half.
  EXPECT_EQ(e.GetTimeArg(4).dwLowDateTime, 2147483648u);
  EXPECT_EQ(e.GetTimeArg(4).dwHighDateTime, 3u);
  EXPECT_FALSE(e.GetBoolArg(5));
  EXPECT_EQ(e.GetStringArg(6), "");
  // Each argument is a type byte plus its data: 1+4 for an int or a bool, 1+8 for a u64 or a time,
  // and the characters plus a closing zero for text. That makes 39 bytes here, with 4 for "ab" and
  // 2 for the empty text.
  EXPECT_EQ(e.GetPayloadLength(), 5u + 9u + 5u + 4u + 9u + 5u + 2u);

  EXPECT_EQ(events[1]->GetArgCount(), 0u);
  EXPECT_EQ(events[1]->GetThreadId(), 17);
  EXPECT_EQ(events[2]->GetEventId(), -1);
  // Text that runs to the end of the payload without its closing zero is still accepted.
  EXPECT_EQ(events[2]->GetStringArg(1), "tail");

  // Accessors look in the map of their own type only.
  EXPECT_EQ(first_msg_of([&] { e.GetIntArg(3); }), "Invalid argument id '3', arg type 'int', event id '4660'.");
  EXPECT_EQ(first_msg_of([&] { e.GetUInt64Arg(0); }),
            "Invalid argument id '0', arg type 'file size', event id '4660'.");
  EXPECT_EQ(first_msg_of([&] { e.GetBoolArg(0); }), "Invalid argument id '0', arg type 'bool', event id '4660'.");
  EXPECT_EQ(first_msg_of([&] { e.GetStringArg(0); }), "Invalid argument id '0', arg type 'astr', event id '4660'.");
  EXPECT_EQ(first_msg_of([&] { e.GetTimeArg(0); }), "Invalid argument id '0', arg type 'time', event id '4660'.");
  // Seven arguments have the ids 0 to 6, so 7 is the first one out of range.
  EXPECT_EQ(first_msg_of([&] { e.GetArgType(7); }), "Invalid argument ID '7', total arguments number '7'.");

  // Reset loads the first record again, so it is current without a call to MoveNext. The reference
  // e stays valid because the events vector still holds its pointer.
  reader.Reset();
  ASSERT_TRUE(reader.GetCurrentEvent());
  EXPECT_EQ(reader.GetCurrentEvent()->GetEventId(), 4660);
  // The position is just behind the current record: 20 bytes of header and 39 of payload, so 59.
  EXPECT_EQ(reader.GetPosition(), 20u + e.GetPayloadLength());
}

TEST(PerfLogReader, ReadsWhatTheWriterWrites) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "writer.bin";
  {
    // The two records take 48 and 20 bytes and stay in the 4096-byte buffer. They reach the file
    // when the writer is destroyed, so this block has to end before the reader opens the path.
    perf::CPerfLogWriter writer(path, 4096);
    const perf::CPerfEventArg text("abc");
    const perf::CPerfEventArg number(std::int32_t{-7});
    const perf::CPerfEventArg big(std::uint64_t{1} << 40);
    const perf::CPerfEventArg when(FILETIME{5, 6});
    const auto payload = perf::BuildPayload({&text, &number, &big, &when});
    writer.WriteRecord(0x1501, payload.size(), payload.data());
    writer.WriteRecord(0x1502, 0, nullptr);
  }
  CPerfLogReader reader(path);
  const auto events = walk(reader);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->GetEventId(), 0x1501);
  EXPECT_EQ(events[0]->GetStringArg(0), "abc");
  EXPECT_EQ(events[0]->GetIntArg(1), -7);
  EXPECT_EQ(events[0]->GetUInt64Arg(2), std::uint64_t{1} << 40);
  EXPECT_EQ(events[0]->GetTimeArg(3).dwHighDateTime, 6u);
  // Two records written right after each other may carry the same tick, so equality is allowed.
  EXPECT_LE(events[0]->GetTick(), events[1]->GetTick());
  EXPECT_EQ(events[0]->GetThreadId(), events[1]->GetThreadId());
  EXPECT_EQ(events[1]->GetArgCount(), 0u);
}

TEST(PerfLogReader, EmptyFileHasNoEvents) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "empty.bin", "");
  // A file with no bytes counts as a log at its end, not as a header cut short, so the constructor
  // does not throw.
  CPerfLogReader reader(dir / "empty.bin");
  EXPECT_FALSE(reader.GetCurrentEvent());
  EXPECT_FALSE(reader.MoveNext());
  reader.Reset();
  EXPECT_FALSE(reader.GetCurrentEvent());
  EXPECT_EQ(reader.GetSize(), 0u);
}

TEST(PerfLogReader, DamagedPayloadsKeepTheArgumentsBeforeTheDamage) {
  // The raw payloads, byte by byte: text "ab" then int 5, which is whole; int 7 then the unknown
  // type 9; an int with only two of its four bytes; a text type with nothing behind it.
  fixture_log_t log(R"([
    {"tick": 1, "id": 10, "thread": 1, "raw": "036162000005000000"},
    {"tick": 2, "id": 11, "thread": 1, "raw": "000700000009"},
    {"tick": 3, "id": 12, "thread": 1, "raw": "000700"},
    {"tick": 4, "id": 13, "thread": 1, "raw": "03"}
  ])");
  // The capture has to be in place before the reader parses anything, or the messages checked
  // below would be missed.
  logtest::process_log_capture_t capture;
  CPerfLogReader reader(log.path());
  const auto events = walk(reader);
  // Damage inside a payload costs only the arguments from that point on. The header still gives
  // the payload length, so the reader finds the next record and all four events arrive.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]->GetStringArg(0), "ab");
  EXPECT_EQ(events[0]->GetIntArg(1), 5);
  EXPECT_EQ(first_msg_of([&] { events[0]->GetIntArg(0); }), "Invalid argument id '0', arg type 'int', event id '10'.");
  EXPECT_EQ(events[1]->GetArgCount(), 1u);
  EXPECT_EQ(events[1]->GetIntArg(0), 7);
  EXPECT_EQ(events[2]->GetArgCount(), 0u);
  EXPECT_EQ(events[3]->GetArgCount(), 0u);
  const std::string text = capture.text();
  // Argument ids count from 0: int 7 was argument 0, so the unknown type is reported as argument
  // 1.
  EXPECT_NE(text.find("Failed to parse event arguments, argument id '1', tick '2'."), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown argument type '9', tick '2'."), std::string::npos);
  // The stream pointer is 1 because the type byte was already taken from the 3-byte payload when
  // the int ran out of data.
  EXPECT_NE(text.find("Failed to read int from buffer : end of buffer read stream, buffer size '3', stream pointer "
                      "'1'."),
            std::string::npos);
  EXPECT_NE(text.find("Failed to read string from buffer : end of buffer read stream, buffer size '1'."),
            std::string::npos);
}

TEST(PerfLogReader, RecordsCutShortFailWithThePath) {
  // The first record takes 20+5=25 bytes, which is the offset in the message. The second needs a
  // 9-byte payload and loses its last 3 bytes, leaving 6.
  fixture_log_t cut(R"([{"tick": 1, "id": 1, "thread": 1, "args": [["int", 1]]},
                        {"tick": 2, "id": 2, "thread": 1, "args": [["u64", 1]], "cut": 3}])");
  CPerfLogReader reader(cut.path());
  ASSERT_TRUE(reader.GetCurrentEvent());
  std::string text = what_of([&] { reader.MoveNext(); });
  EXPECT_NE(text.find("Performance log record at offset 25 is cut short: 6 of 9 bytes of its payload are in the "
                      "file."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to parse perf. log. Log path: \"" + cut.path() + "\". "), std::string::npos);
  EXPECT_EQ(reader.GetCurrentEvent()->GetEventId(), 1) << "the current event stays";

  // A payload length of nearly 4 GiB in a file of a few bytes: refused before any buffer is sized.
  fixture_log_t huge(R"([{"tick": 1, "id": 1, "thread": 1, "args": [["int", 1]], "length": 4294967280}])");
  // The constructor reads the first record itself, so a damaged first record makes construction
  // throw. The 5 bytes present are the int argument.
  text = what_of([&] { CPerfLogReader{huge.path()}; });
  EXPECT_NE(text.find("cut short: 5 of 4294967280 bytes of its payload"), std::string::npos) << text;

  // With no arguments the record is a bare 20-byte header, and cutting 8 bytes leaves 12.
  fixture_log_t header(R"([{"tick": 1, "id": 1, "thread": 1, "args": [], "cut": 8}])");
  EXPECT_NE(what_of([&] {
              CPerfLogReader{header.path()};
            }).find("Performance log record at offset 0 is cut short: 12 of 20 bytes of its header are in the file."),
            std::string::npos);

  testsupport::temp_dir_t dir;
  EXPECT_NE(what_of([&] { CPerfLogReader{dir / "missing.bin"}; })
                .find("Failed to create file. File path: [" + (dir / "missing.bin") +
                      "]. Read only mode: [true]. Disposition mode: [1]. Template parameters: []."),
            std::string::npos);
}

TEST(PerfLogReader, RecordsAppendedWhileWalkingAreRead) {
  fixture_log_t log(R"([{"tick": 1, "id": 1, "thread": 1, "args": []}])");
  CPerfLogReader reader(log.path());
  ASSERT_TRUE(reader.GetCurrentEvent());
  const std::string more = testsupport::run_python_fixture(
      "perf_log_builder.py", R"([{"tick": 2, "id": 2, "thread": 1, "args": [["int", 4]]}])");
  // The stream is closed at the end of the statement, so the new record is in the file before
  // MoveNext looks for it. The reader must therefore not rely on the size the file had when it was
  // opened.
  std::ofstream(log.path(), std::ios::binary | std::ios::app) << more;
  ASSERT_TRUE(reader.MoveNext());
  EXPECT_EQ(reader.GetCurrentEvent()->GetIntArg(0), 4);
  // Reaching the end clears the current event, unlike a failed read, which keeps it.
  EXPECT_FALSE(reader.MoveNext());
  EXPECT_FALSE(reader.GetCurrentEvent());
}

// A record only partly flushed fails without losing its place: once the
// writer finishes it, the next call reads it whole.
TEST(PerfLogReader, RecordCutShortIsReadWholeOnceTheFileGrows) {
  const std::string full = testsupport::run_python_fixture("perf_log_builder.py",
                                                           R"([{"tick": 1, "id": 1, "thread": 1, "args": [["int", 1]]},
                                 {"tick": 2, "id": 2, "thread": 1, "args": [["u64", 7]]}])");
  // The first record is 25 bytes long. Ten more bytes stop inside the second header, while 22 more
  // give the whole header and 2 of the 9 payload bytes, so both kinds of cut are tried.
  for (const std::size_t flushed : {std::size_t{25 + 10}, std::size_t{25 + 22}}) {
    testsupport::temp_dir_t dir;
    const std::string path = dir / "perf.bin";
    testsupport::write_file(path, full.substr(0, flushed));
    CPerfLogReader reader(path);
    ASSERT_TRUE(reader.GetCurrentEvent());
    EXPECT_NE(what_of([&] { reader.MoveNext(); }).find("cut short"), std::string::npos) << flushed;
    // Only the missing bytes are appended. The same reader must go back to offset 25 to read the
    // record whole, as going on from where it failed would misread the header.
    std::ofstream(path, std::ios::binary | std::ios::app) << full.substr(flushed);
    ASSERT_TRUE(reader.MoveNext()) << flushed;
    EXPECT_EQ(reader.GetCurrentEvent()->GetEventId(), 2);
    EXPECT_EQ(reader.GetCurrentEvent()->GetUInt64Arg(0), 7u);
    EXPECT_FALSE(reader.MoveNext());
  }
}

TEST(PerfLogReader, DisplayNamesByGroup) {
  // An id is a group in the high byte and an event in the low one, so 257 is 0x101. The cases sit
  // at the edges and gaps of the groups, where an id without a name comes back as its decimal
  // number, as 261 and -5 do. Different ids can share a name, as 1540 and 1542 do. Pipeline items
  // take two ids each, so 0x2086 + 22 is the enter event of item 11.
  const std::pair<std::int32_t, std::string> cases[] = {
      {257, "seek (enter)"},
      {261, "261"},
      {516, "CreateOrOpen (exit)"},
      {515, "515"},
      {1029, "command args"},
      {1540, "Lz4Compress (enter)"},
      {1542, "Lz4Compress (enter)"},
      {1543, "Lz4Compress (exit)"},
      {1548, "1548"},
      {1281, "reader thread (enter)"},
      {2305, "Processor workload percent"},
      {5377, "PERFSOCK_PREREAD"},
      {5395, "PERFSOCK_EMPTYSOCKETCREATED"},
      {5405, "PERFSOCK_HOOKCONNECT"},
      {5406, "5406"},
      {6657, "( 0x0000001A00 | 1 )"},
      {6662, "( 0x0000001A00 | 6 )"},
      {6663, "6663"},
      {6665, "6665"},
      {6666, "( 0x0000001A00 | 10 )"},
      {6703, "( 0x0000001A00 | 47 )"},
      {6704, "6704"},
      {7681, "CLOUD_CLIENT_DownloadFileAsync_BEGIN"},
      {7717, "CLOUD_CLIENT_GetStorageQuota_BEGIN"},
      {7722, "CLOUD_CLIENT_GetConcurrentTaskLimit_ERR"},
      {7723, "7723"},
      {7747, "CLOUD_CLIENT_CloudDownload_ObjectSize_ERR"},
      {7748, "7748"},
      {7770, "CLOUD_CLIENT_CloudUpload_Finish_ERR"},
      {7771, "7771"},
      {7946, "S3_CLIENT_REQUEST_RETRY_WAIT_BEGIN"},
      {7943, "7943"},
      {0x2086 + 22, "EPipelineProcessorItemEnter_11"},
      {0x2034, "8244"},
      {5890, "VMFS SAN disk read (exit)"},
      {-5, "-5"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(perf::GetPerfEventName(id), name) << id;
}

}  // namespace
