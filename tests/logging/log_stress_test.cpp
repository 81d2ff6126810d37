// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/util/format.h"
#include "log_test_support.h"
#include "logging/channels.h"
#include "logging/thread_registration.h"
#include "logging/trace.h"

namespace {

// Stresses the process log with several writer threads and then checks the captured text line by
// line. Each thread writes numbered records of three lines inside trace scopes, while the main
// thread keeps logging the thread states. After all threads are joined, the parser picks out the
// record lines, and the check demands that each record is whole and that the numbers of each
// thread follow without a gap. Lines of other origin may stand between records, but not inside
// one.
constexpr int kThreads = 8;
constexpr int kRecords = 10000;

struct record_line_t {
  int thread = -1;
  int record = -1;
  int line = -1;
};

// "... stg| " + ("WARN|" | ">>  |" | "  ") + "T<thread> R<record> L<line>".
bool parse_record_line(const std::string& text, record_line_t& parsed) {
  std::size_t position = text.find("stg| ");
  if (position == std::string::npos) return false;
  // Skips the five characters of "stg| ".
  position += 5;
  // At most one lead is removed. A line without any of them is still parsed from this position.
  for (const char* lead : {"WARN|", ">>  |", "  "}) {
    if (text.compare(position, std::strlen(lead), lead) == 0) {
      position += std::strlen(lead);
      break;
    }
  }
  int consumed = 0;
  // %n stores the number of characters read but does not count in the result, so a full match
  // returns 3.
  if (std::sscanf(text.c_str() + position, "T%d R%d L%d%n", &parsed.thread, &parsed.record, &parsed.line, &consumed) !=
      3)
    return false;
  // The match must reach the end of the text, so a line with something glued to it is rejected.
  // The thread range matters because the number is used as an index later.
  return position + static_cast<std::size_t>(consumed) == text.size() && parsed.thread >= 0 && parsed.thread < kThreads;
}

// Eight registered threads write three-line records through the process log
// while they open and close trace scopes and the main thread keeps dumping
// the thread states: every record must come out with its three lines
// together and in order, and none may be lost.
TEST(LogStress, ThreeLineRecordsOfEightThreadsStayTogether) {
  // Must outlive the writers, which all log through the process log.
  logtest::process_log_capture_t capture;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      logging::thread_registration_t registration("writer", 1);
      logging::trace_t scope(logging::channels::stg(), "writer scope");
      for (int r = 0; r < kRecords; ++r) {
        // The three lines go out in a single call; only then does the log have to keep them
        // together.
        const std::string text = util::str_format("T%1 R%2 L0\nT%1 R%2 L1\nT%1 R%2 L2", t, r);
        // Warnings and informational records take turns, so both kinds of line lead are covered.
        if (r % 2 == 0) {
          logging::channels::stg().warning(text);
        } else {
          logging::trace_fail_t inner(logging::channels::stg(), "inner");
          logging::channels::stg().info(text);
          inner.finish_ok();
        }
      }
      scope.finish_ok();
      --running;
    });
  }
  while (running > 0) monitoring::CThreadStatesCollection::Instance()->LogThreadStates();
  // The counter falls to 0 shortly before the threads really end, so the text is read only after
  // joining them.
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = capture.lines();
  std::vector<int> nextRecord(kThreads, 0);
  int records = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    record_line_t first;
    // Skips trace and thread state lines, which do not match the pattern.
    if (!parse_record_line(lines[i], first)) continue;
    ASSERT_EQ(first.line, 0) << "line " << i << " is not the first of its record: " << lines[i];
    // Threads may overtake each other, so the order is checked per thread. After record 4 of a
    // thread, only its record 5 is accepted.
    ASSERT_EQ(first.record, nextRecord[first.thread]) << "record out of order or lost at line " << i;
    ++nextRecord[first.thread];
    // Keeps the access to the next two lines inside the vector.
    ASSERT_LT(i + 2, lines.size());
    for (int l = 1; l <= 2; ++l) {
      record_line_t next;
      ASSERT_TRUE(parse_record_line(lines[i + l], next)) << "record broken by: " << lines[i + l];
      ASSERT_EQ(next.thread, first.thread) << "record interleaved at line " << i + l;
      ASSERT_EQ(next.record, first.record) << "record interleaved at line " << i + l;
      ASSERT_EQ(next.line, l);
    }
    // Together with the loop's own step this moves on by three lines.
    i += 2;
    ++records;
  }
  // A lost last record leaves no gap behind it, so only the total of 80000 reveals it.
  EXPECT_EQ(records, kThreads * kRecords);
}

}  // namespace
