// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/exc/exceptions.h"
#include "logging/perf_log_parser.h"
#include "logging/perf_log_reader.h"
#include "logging/perf_restore_stat.h"
#include "tests/logging/log_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::what_of;

// Builds binary performance logs from JSON record lists and checks what the reader, the restore
// statistics and the report writer make of them. Each list goes through a Python fixture, and the
// resulting bytes are written to a file in the test's own temporary directory, whose path goes to
// CPerfLogReader or ParsePerfLog. Output is compared as exact text, so kRestoreLog and
// kRestoreSections have to change together: the statistics test and the full report test both rely
// on the pair. One test skips the files and feeds CPerfEvent objects straight to
// CFilePerThreadStat.
std::string build_log(const testsupport::temp_dir_t& dir, const std::string& records,
                      const std::string& name = "perf.bin") {
  const std::string path = dir / name;
  testsupport::write_file(path, testsupport::run_python_fixture("perf_log_builder.py", records));
  return path;
}

// Two commands: the first with a reader thread (7) that seeks, reads and
// writes file 3 and touches file 5, the second without one. Thread 9's
// events, the misnamed command and the records outside commands are ignored.
const char kRestoreLog[] = R"([
  {"tick": 50, "id": 1025, "thread": 1, "args": [["text", "restoreDiskContentX"], ["time", 0, 9]]},
  {"tick": 60, "id": 259, "thread": 7, "args": [["int", 3], ["int", 999]]},
  {"tick": 100, "id": 1025, "thread": 1, "args": [["text", "restoreDiskContent"], ["time", 0, 1]]},
  {"tick": 101, "id": 1029, "thread": 1, "args": [["text", "arg1"], ["text", "arg2"]]},
  {"tick": 102, "id": 1281, "thread": 7, "args": []},
  {"tick": 110, "id": 516, "thread": 7, "args": [["int", 3], ["text", "/data/file.bin"]]},
  {"tick": 200, "id": 257, "thread": 7, "args": [["int", 3], ["u64", 0]]},
  {"tick": 300, "id": 258, "thread": 7, "args": [["int", 3]]},
  {"tick": 310, "id": 259, "thread": 7, "args": [["int", 3], ["int", 1048576]]},
  {"tick": 510, "id": 260, "thread": 7, "args": [["int", 3]]},
  {"tick": 600, "id": 261, "thread": 7, "args": [["int", 3]]},
  {"tick": 850, "id": 262, "thread": 7, "args": [["int", 3]]},
  {"tick": 850, "id": 262, "thread": 7, "args": [["int", 3]]},
  {"tick": 800, "id": 259, "thread": 9, "args": [["int", 4], ["int", 5]]},
  {"tick": 900, "id": 259, "thread": 7, "args": [["int", 3], ["int", 10]]},
  {"tick": 900, "id": 260, "thread": 7, "args": [["int", 3]]},
  {"tick": 1200, "id": 264, "thread": 7, "args": [["int", 5]]},
  {"tick": 1300, "id": 1026, "thread": 1, "args": [["int", 0], ["time", 0, 2]]},
  {"tick": 1400, "id": 1025, "thread": 1, "args": [["text", "RESTOREDISKCONTENT"], ["time", 0, 3]]}
])";

// Figures for thread 7 in the first command: seek 300-200 = 100, read 510-310 = 200 plus 900-900 =
// 0, write 850-600 = 250 counted twice because the exit record is repeated, bytes 1048576+10 =
// 1,048,586. The total of 1000 matches 1200-200, and idle is 1000-100-200 = 700, so write ticks
// are not taken off it. File 5 has no record that gives its path, hence "n/a". The second command
// has no reader thread, which leaves -1 and the warning, and its end time repeats its start time.
// There is no newline after the warning.
const char kRestoreSections[] =
    "\n"
    "\n"
    "NEXT COMMAND: restoreDiskContent\n"
    "    Start time : 0:1\n"
    "    End time : 0:2\n"
    "    Arguments : \n"
    "        arg1\n"
    "        arg2\n"
    "    Backup reader thread ID: 7\n"
    "    Total reader ticks : 1000\n"
    "    Total reader seek ticks : 100 (10% )\n"
    "    Total reader read ticks : 200 (20% )\n"
    "    Total bytes read : 1,048,586\n"
    "    Read speed : 0Mb/s\n"
    "    Total reader idle time  : 700 (70% )\n"
    "    statistic for /data/file.bin\n"
    "        Read ticks : 200 (20% )\n"
    "        Seek ticks : 100 (10% )\n"
    "        Write ticks : 500 (50% )\n"
    "        Bytes read : 1,048,586\n"
    "    statistic for n/a\n"
    "\n"
    "\n"
    "NEXT COMMAND: restoreDiskContent\n"
    "    Start time : 0:3\n"
    "    End time : 0:3\n"
    "    Arguments : \n"
    "    Backup reader thread ID: -1\n"
    "WARNING: NOT ENOUGH DATA";

// The second command is spelled in capitals in the log and still gets a section, under the usual
// spelling, while the name with a trailing X gets none.
TEST(RestoreCommandStat, SectionsOfTheRestoreCommands) {
  testsupport::temp_dir_t dir;
  // The reader is shared with the statistic so that the test can still look at its position after
  // WriteAll.
  auto reader = std::make_shared<perf::CPerfLogReader>(build_log(dir, kRestoreLog));
  std::ostringstream out;
  perf::stat::CRestoreDiskContentStat(reader, out).WriteAll();
  EXPECT_EQ(out.str(), kRestoreSections);
  // No current event is left: WriteAll has run through the whole log, including the last command,
  // which has no end record.
  EXPECT_FALSE(reader->GetCurrentEvent());
}

TEST(RestoreCommandStat, ReadSpeedNeedsWholeSecondsBetweenStartAndEnd) {
  // 10 MiB read over 5 seconds of wall-clock time.
  testsupport::temp_dir_t dir;
  // The first number of a time advances by 10,000,000 a second: 60000000-10000000 = 50,000,000,
  // which is the 5 seconds. 10485760 bytes / 5 = 2097152 bytes a second, printed as 2Mb/s.
  const std::string log = build_log(dir, R"([
    {"tick": 1, "id": 1025, "thread": 1, "args": [["text", "restoreDiskContent"], ["time", 10000000, 0]]},
    {"tick": 2, "id": 1281, "thread": 4, "args": []},
    {"tick": 10, "id": 259, "thread": 4, "args": [["int", 1], ["int", 10485760]]},
    {"tick": 20, "id": 260, "thread": 4, "args": [["int", 1]]},
    {"tick": 30, "id": 1026, "thread": 1, "args": [["int", 0], ["time", 60000000, 0]]}
  ])");
  std::ostringstream out;
  perf::stat::CRestoreDiskContentStat(std::make_shared<perf::CPerfLogReader>(log), out).WriteAll();
  // The ticks of the same read differ by just 10, so the speed is seen to come from the command's
  // start and end times and not from ticks.
  EXPECT_NE(out.str().find("    Read speed : 2Mb/s\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("    Total bytes read : 10,485,760\n"), std::string::npos);
}

// Ids come in enter and exit pairs: 257/258 seek, 259/260 read, 261/262 write. An exit adds the
// ticks since the last enter of its kind.
TEST(RestoreCommandStat, PerThreadTicksFollowEnterAndExitPairs) {
  // Builds an event without a log file. The payload length is taken from the vector, so header and
  // payload agree for each event made here.
  auto event = [](std::uint64_t tick, std::int32_t id, std::vector<std::uint8_t> payload) {
    perf::perf_record_header_t header;
    header.tick = tick;
    header.eventId = id;
    header.threadId = 1;
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    return std::make_shared<perf::CPerfEvent>(header, payload);
  };
  const std::vector<std::uint8_t> file = {0, 1, 0, 0, 0};
  const std::vector<std::uint8_t> read100 = {0, 1, 0, 0, 0, 0, 100, 0, 0, 0};
  const std::vector<std::uint8_t> read7 = {0, 1, 0, 0, 0, 0, 7, 0, 0, 0};
  // Thread and file are both 1, matching the thread id set in the lambda and the file id in the
  // payloads.
  perf::stat::CFilePerThreadStat stat(1, 1);
  stat.HandleEvent(event(10, 258, file));  // seek exit without enter: nothing
  stat.HandleEvent(event(20, 259, read100));
  stat.HandleEvent(event(30, 259, read7));  // replaces the first read enter
  stat.HandleEvent(event(25, 260, file));   // not later than its enter: bytes only
  stat.HandleEvent(event(40, 261, file));
  stat.HandleEvent(event(45, 262, file));
  stat.HandleEvent(event(48, 262, file));  // counts again from the same enter
  // The seek exit at tick 10 has no enter to measure from, so it adds no time, although it still
  // sets the first tick.
  EXPECT_EQ(stat.GetSeekTicks(), 0u);
  // The exit at 25 is paired with the enter at 30. The difference would be negative, and with
  // unsigned ticks it would wrap to a huge value, so no time is counted.
  EXPECT_EQ(stat.GetReadTicks(), 0u);
  // Bytes are added at the exit and come from the latest enter: the 7 counts, the 100 of the
  // replaced enter is dropped.
  EXPECT_EQ(stat.GetBytesRead(), 7u);
  // 45-40 = 5 and 48-40 = 8: an exit does not clear its enter, so a second exit measures from tick
  // 40 again.
  EXPECT_EQ(stat.GetWriteTicks(), 5u + 8u);
  EXPECT_EQ(stat.GetFirstTick(), 10u);
  EXPECT_EQ(stat.GetLastTick(), 48u);
  // The one step backwards is from tick 30 to tick 25, which makes 5. The start tick is the first
  // tick moved back by that total: 10-5 = 5.
  EXPECT_EQ(stat.GetBackStepTotal(), 5u);
  EXPECT_EQ(stat.GetStartTick(), 5u);
  EXPECT_EQ(perf::stat::FormatPercent(1, 4), " (25% )");
  // A total of zero gives 0% instead of a division by zero.
  EXPECT_EQ(perf::stat::FormatPercent(1, 0), " (0% )");
}

// The record at tick 4 has a text where the file id belongs. Processing of the command stops
// there, but the lines known so far are still written and WriteAll does not throw.
TEST(RestoreCommandStat, DamagedRecordEndsTheCommandButNotTheSection) {
  testsupport::temp_dir_t dir;
  const std::string log = build_log(dir, R"([
    {"tick": 1, "id": 1025, "thread": 1, "args": [["text", "restoreDiskContent"], ["time", 0, 1]]},
    {"tick": 2, "id": 1281, "thread": 4, "args": []},
    {"tick": 3, "id": 257, "thread": 4, "args": [["int", 1]]},
    {"tick": 4, "id": 258, "thread": 4, "args": [["text", "no file id"]]},
    {"tick": 9, "id": 1026, "thread": 1, "args": [["int", 0], ["time", 0, 2]]}
  ])");
  // Has to exist before WriteAll runs, because the message about the bad record goes to the
  // process log and not to the output stream.
  logtest::process_log_capture_t capture;
  std::ostringstream out;
  perf::stat::CRestoreDiskContentStat(std::make_shared<perf::CPerfLogReader>(log), out).WriteAll();
  EXPECT_NE(capture.text().find("Unable to process the last perflog record."), std::string::npos);
  // The thread id was learned at tick 2, before the bad record, so it is printed as 4 and not -1.
  // The warning follows it directly, in place of the tick totals.
  EXPECT_NE(out.str().find("    Backup reader thread ID: 4\nWARNING: NOT ENOUGH DATA"), std::string::npos) << out.str();
  // The end record at tick 9 comes after the bad one and is not applied, so 0:2 does not appear as
  // the end time.
  EXPECT_NE(out.str().find("    End time : 0:1\n"), std::string::npos) << "the end time stays the start time";

  // An enter event without its time cannot open a command at all.
  const std::string noTime = build_log(dir, R"([
    {"tick": 1, "id": 1025, "thread": 1, "args": [["text", "restoreDiskContent"]]}
  ])",
                                       "notime.bin");
  // Needed just to construct the statistic. The outcome checked here is the text of the exception.
  std::ostringstream ignored;
  const std::string text = what_of(
      [&] { perf::stat::CRestoreDiskContentStat(std::make_shared<perf::CPerfLogReader>(noTime), ignored).WriteAll(); });
  EXPECT_NE(text.find("Failed to collect statistic for restoreDiskContent command."), std::string::npos) << text;
}

// An empty file counts as a valid log with no records, not as an error.
TEST(PerfLogReport, EmptyLogGivesTheHeadingAlone) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "empty.bin", "");
  perf::ParsePerfLog(dir / "empty.bin", dir / "report.txt");
  EXPECT_EQ(testsupport::read_file(dir / "report.txt"), "\n\nALL COMMANDS\n");
}

// Widths are minimums: 16 for the tick, 10 for the thread, 45 for the event name and 10 for an
// int. Longer values, such as the 20-digit tick, push the line wider and are not cut.
TEST(PerfLogReport, RecordLinesHaveTheirColumnWidths) {
  testsupport::temp_dir_t dir;
  const std::string log = build_log(dir, R"([
    {"tick": 123, "id": 259, "thread": 7, "args": [["int", 3], ["int", 4096]]},
    {"tick": 18446744073709551615, "id": 6666, "thread": -2147483648,
     "args": [["u64", 18446744073709551615], ["bool", 1], ["bool", 0], ["text", "a b"], ["time", 2147483648, 1],
              ["int", -2147483648]]},
    {"tick": 5, "id": 7681, "thread": 0, "args": []},
    {"tick": 6, "id": 4, "thread": 0, "args": [["int", 5]], "raw": "ff"}
  ])");
  perf::ParsePerfLog(log, dir / "report.txt");
  const auto lines = logtest::split_lines(testsupport::read_file(dir / "report.txt"));
  // Two blank lines, the heading and one line for each of the four records.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "ALL COMMANDS");
  EXPECT_EQ(lines[3],
            "             123|         7|read (enter)                                 |         3|      4096|");
  // Event 6666 has no name, so it is split into 0x1A00 and its low byte 10 (6656+10). Bools, texts
  // and times get no padding, and the first time number, 2147483648, comes out as a signed 32-bit
  // value.
  EXPECT_EQ(lines[4],
            "18446744073709551615|-2147483648|( 0x0000001A00 | 10 )                        |18446744073709551615|true|"
            "false|a b|-2147483648:1|-2147483648|");
  EXPECT_EQ(lines[5], "               5|         0|CLOUD_CLIENT_DownloadFileAsync_BEGIN         |");
  // Decoding stopped at the bad type byte: the arguments before it only.
  EXPECT_EQ(lines[6], "               6|         0|4                                            |         5|");
}

TEST(PerfLogReport, ReportStartsWithTheCommandSectionsAndListsEveryRecord) {
  testsupport::temp_dir_t dir;
  const std::string log = build_log(dir, kRestoreLog);
  // Neither "deep" nor "er" exists yet, so this also checks that missing parent directories are
  // created.
  const std::string report = dir / "deep/er/report.txt";
  perf::ParsePerfLog(log, report);
  const std::string text = testsupport::read_file(report);
  // rfind with position 0 can match at the very start alone, which makes this a "starts with"
  // check.
  ASSERT_EQ(text.rfind(std::string(kRestoreSections) + "\n\nALL COMMANDS\n", 0), 0u) << text;
  // The added newline ends the warning line. The 2 stands for the blank line and the heading, the
  // 19 for the records of kRestoreLog, where the ignored ones are listed too. Adding a record
  // there changes this count.
  EXPECT_EQ(logtest::split_lines(text).size(),
            logtest::split_lines(std::string(kRestoreSections) + "\n").size() + 2 + 19);
}

TEST(PerfLogReport, ReportIsReplacedAndAMissingSourceLeavesItAlone) {
  testsupport::temp_dir_t dir;
  // Longer than the new report on purpose: if the file were overwritten without being truncated,
  // the tail of the old text would remain.
  testsupport::write_file(dir / "report.txt", "old report that is longer than the new one\n\n\n\n");
  testsupport::write_file(dir / "empty.bin", "");
  perf::ParsePerfLog(dir / "empty.bin", dir / "report.txt");
  EXPECT_EQ(testsupport::read_file(dir / "report.txt"), "\n\nALL COMMANDS\n");

  testsupport::write_file(dir / "keep.txt", "keep");
  // The source has to be found missing before the target is opened for writing, otherwise the old
  // report would already be emptied.
  const std::string text = what_of([&] { perf::ParsePerfLog(dir / "missing.bin", dir / "keep.txt"); });
  EXPECT_NE(text.find("Failed to initialize performance log parser, source binary log '" + (dir / "missing.bin") +
                      "', path to parsed log '" + (dir / "keep.txt") + "'."),
            std::string::npos)
      << text;
  EXPECT_EQ(testsupport::read_file(dir / "keep.txt"), "keep");
}

// A report that cannot be written is a failure, not an empty success.
TEST(PerfLogReport, UnwritableReportFailsTheJob) {
  testsupport::temp_dir_t dir;
  // A valid source, so that the failure can come from the target path alone.
  testsupport::write_file(dir / "empty.bin", "");
  // procfs takes no new files, not even from root.
  const std::string text = what_of([&] { perf::ParsePerfLog(dir / "empty.bin", "/proc/self/report.txt"); });
  EXPECT_NE(text.find("Cannot open report file [/proc/self/report.txt]."), std::string::npos) << text;
}

// Unlike a bad type byte, which merely shortens its own report line, a record cut off before its
// end makes the whole job throw, even though the first record is whole.
TEST(PerfLogReport, CutRecordFailsTheJobWithItsLine) {
  testsupport::temp_dir_t dir;
  const std::string log = build_log(dir, R"([
    {"tick": 1, "id": 1, "thread": 1, "args": []},
    {"tick": 2, "id": 2, "thread": 1, "args": [["int", 1]], "cut": 2}
  ])");
  const std::string text = what_of([&] { perf::ParsePerfLog(log, dir / "report.txt"); });
  EXPECT_NE(text.find("Failed to parse performance log, source binary log '" + log + "', path to output file '" +
                      (dir / "report.txt") + "'."),
            std::string::npos)
      << text;
}

}  // namespace
