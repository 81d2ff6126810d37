// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/line_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "log_test_support.h"
#include "logging/channel.h"
#include "logging/memory_log_file.h"

namespace {

using logging::format::line_format_t;
using logtest::pinned_clock_t;
using logtest::tid_field;

// A channel tagged stg with a private log that ends in memory, so a test sees the exact bytes
// without touching the process log. The member order matters: the log is built from the receiver
// and the channel from the log.
struct stg_log_t {
  std::shared_ptr<logging::receiver::memory_log_file_t> receiver =
      std::make_shared<logging::receiver::memory_log_file_t>();
  std::shared_ptr<logging::log_t> log = std::make_shared<logging::log_t>(receiver);
  logging::channel_t channel{"stg", log};
};

TEST(LogLineLayout, TwoLineWarningOnStgChannelHasExactStandardLayout) {
  pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  stg_log_t stg;
  stg.channel.warning("first\nsecond");
  // The second line repeats the time, thread id and tag, and carries the continuation marker where
  // the first has the level.
  EXPECT_EQ(stg.receiver->get_text(), "[05.03.2024 14:07:09.042] " + tid_field() + "stg| WARN|first\n" +
                                          "[05.03.2024 14:07:09.042] " + tid_field() + "stg| >>  |second\n");
  // Both lines reach the receiver in a single write.
  EXPECT_EQ(stg.receiver->get_write_count(), 1u);
}

TEST(LogLineLayout, InfoAtDepthOneHasTagBlankThenTwoBlanks) {
  pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 43);
  stg_log_t stg;
  stg.channel.info(1, "opening");
  // Three blanks follow the bar: one closes the tag field and two are the indentation for depth 1.
  EXPECT_EQ(stg.receiver->get_text(), "[05.03.2024 14:07:09.043] " + tid_field() + "stg|   opening\n");
}

TEST(LogLineLayout, TimeFieldsAreZeroPadded) {
  pinned_clock_t clock(2024, 2, 1, 3, 4, 5, 6);
  std::string buffer;
  line_format_t::write_time(buffer);
  // The day comes before the month, so this is 1 February, and 6 milliseconds are padded to three
  // digits.
  EXPECT_EQ(buffer, "[01.02.2024 03:04:05.006] ");
  buffer.clear();
  line_format_t::write_short_time(buffer);
  EXPECT_EQ(buffer, "[01.02.2024 03:04:05] ");
}

TEST(LogLineLayout, UnreadableClockOrTimeWritesPlaceholderWithoutBlank) {
  pinned_clock_t clock(2024, 2, 1, 3, 4, 5, 6);
  for (bool failClock : {true, false}) {
    SCOPED_TRACE(failClock ? "clock fails" : "local time conversion fails");
    pinned_clock_t::set_failing(failClock);
    // The clock works in this pass but returns a number of seconds too large for a calendar date,
    // so the failure moves to the conversion.
    if (!failClock) pinned_clock_t::set_seconds(std::numeric_limits<std::int64_t>::max());
    std::string record =
        line_format_t::format_record("stg| ", logging::kModeStandard, logging::kLevelInfo, 0, "\n", "text", nullptr);
    // The placeholder has no blank after it, so the thread id field follows directly. The short
    // layout below behaves the same.
    EXPECT_EQ(record, "TIME ---" + tid_field() + "stg| text\n");
    record = line_format_t::format_record("", 7, logging::kLevelInfo, 0, "\n", "text", nullptr);
    EXPECT_THAT(record, testing::StartsWith("TIME ---<"));
  }
}

struct split_case_t {
  const char* text;
  std::vector<std::string> lines;
};

// A newline ends a line instead of separating two, so "a\n" is one line and "\n\n" is two empty
// ones. Empty text still gives one line, and a carriage return stays part of the text.
TEST(LogRecordSplitting, SplitsAtNewlineOnlyAndDropsTrailingEmptyLine) {
  const split_case_t cases[] = {
      {"", {""}},   {"a", {"a"}},       {"a\n", {"a"}},           {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}}, {"\n\n", {"", ""}}, {"a\r\nb", {"a\r", "b"}},
  };
  for (const split_case_t& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const std::string record =
        line_format_t::format_record("x| ", logging::kModeLevelColumn, logging::kLevelInfo, 0, "\n", c.text, nullptr);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("Info     " + line);
    EXPECT_EQ(logtest::split_lines(record), expected);
  }
}

TEST(LogLineLayout, MarkersDependOnLevelAndLineIndex) {
  struct marker_case_t {
    std::int32_t level;
    const char* first;
    const char* later;
  };
  // Levels 0 and 5 stand for values outside the four named ones; they get no marker, just like
  // trace and info.
  const marker_case_t cases[] = {
      {logging::kLevelTrace, "", ""},
      {logging::kLevelInfo, "", ""},
      {logging::kLevelWarning, "WARN|", ">>  |"},
      {logging::kLevelError, "ERR |", ">>  |"},
      {0, "", ""},
      {5, "", ""},
  };
  pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  const std::string prefix = "[05.03.2024 14:07:09.042] " + tid_field() + "tag| ";
  for (const marker_case_t& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string record =
        line_format_t::format_record("tag| ", logging::kModeStandard, c.level, 0, "\n", "one\ntwo\nthree", nullptr);
    EXPECT_EQ(record, prefix + c.first + "one\n" + prefix + c.later + "two\n" + prefix + c.later + "three\n");
  }
}

TEST(LogLineLayout, IndentIsTwoBlanksPerDepthStepAndNoneBelowOne) {
  // Each step adds two blanks, so depth 3 gives six. A negative depth counts as none.
  const std::pair<std::int32_t, std::string> cases[] = {{-1, ""}, {0, ""}, {1, "  "}, {3, "      "}};
  for (const auto& [depth, indent] : cases) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(
        line_format_t::format_record("", logging::kModeLevelColumn, logging::kLevelInfo, depth, "\n", "x", nullptr),
        "Info     " + indent + "x\n");
  }
}

// Trace has no name of its own and shares the column of info. Level 9 is unknown and leaves the
// column out altogether, yet the indentation for depth 1 remains.
TEST(LogLineLayout, LevelColumnLayoutHasNoTimeThreadIdTagOrMarker) {
  const std::pair<std::int32_t, std::string> cases[] = {{logging::kLevelTrace, "Info     "},
                                                        {logging::kLevelInfo, "Info     "},
                                                        {logging::kLevelWarning, "Warning  "},
                                                        {logging::kLevelError, "Error    "},
                                                        {9, ""}};
  for (const auto& [level, column] : cases) {
    SCOPED_TRACE(level);
    EXPECT_EQ(line_format_t::format_record("stg| ", logging::kModeLevelColumn, level, 1, "\n", "a\nb", nullptr),
              column + "  a\n" + column + "  b\n");
  }
}

TEST(LogLineLayout, ShortLayoutHasShortTimeTwoDigitThreadIdAndNoMarker) {
  pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  char tid[16];
  // Only the last two digits of the id are kept, padded with a blank: an id of 1207 gives "< 7> ".
  std::snprintf(tid, sizeof(tid), "<%2llu> ", static_cast<unsigned long long>(exc::current_thread_id() % 100));
  const std::string prefix = std::string("[05.03.2024 14:07:09] ") + tid + "Warning  ";
  EXPECT_EQ(line_format_t::format_record("stg| ", 7, logging::kLevelWarning, 0, "\n", "a\nb", nullptr),
            prefix + "a\n" + prefix + "b\n");
}

TEST(LogLineLayout, TagFieldOfTaggedEmptyAndDefaultFormats) {
  EXPECT_EQ(line_format_t("stg").get_tag_field(), "stg| ");
  EXPECT_EQ(line_format_t("").get_tag_field(), "");
  // A format built without a tag fills the field with five blanks, as wide as "stg| ", so its text
  // lines up with tagged lines. An explicitly empty tag removes the field instead.
  EXPECT_EQ(line_format_t().get_tag_field(), "     ");
  line_format_t format("stg");
  format.set_tag("");
  EXPECT_EQ(format.get_tag_field(), "");
  format.set_tag("fs ");
  std::string buffer;
  format.write_tag(buffer);
  // The tag is taken as given, so its trailing blank stays in front of the bar.
  EXPECT_EQ(buffer, "fs | ");
}

TEST(LogLineLayout, EmptyTagPutsMarkerRightAfterThreadId) {
  pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  EXPECT_EQ(line_format_t::format_record("", logging::kModeStandard, logging::kLevelError, 0, "\n", "x", nullptr),
            "[05.03.2024 14:07:09.042] " + tid_field() + "ERR |x\n");
}

// Despite its name it changes no letter case; the angle brackets mark exactly which part of a line
// passed through the filter.
class upper_filter_t : public logging::line_filter_t {
 public:
  std::string transform(const std::string& line) override { return "<" + line + ">"; }
};

TEST(LogLineLayout, FilterReplacesEachLineTextButNotThePrefix) {
  const auto filter = std::make_shared<upper_filter_t>();
  // The indentation stands outside the brackets, so the filter sees the bare line text. The line
  // ending passed in is also added after filtering, once for each line.
  EXPECT_EQ(line_format_t::format_record("", logging::kModeLevelColumn, logging::kLevelInfo, 1, "\r\n", "a\nb", filter),
            "Info       <a>\r\nInfo       <b>\r\n");
}

TEST(LogLineLayout, ThreadIdFieldIsRightAlignedInAtLeastSixColumns) {
  std::string buffer;
  line_format_t::write_thread_id(buffer);
  // The Windows build's test library knows only the simple expressions.
#ifdef _WIN32
  EXPECT_THAT(buffer, testing::MatchesRegex("< *\\d+> "));
#else
  EXPECT_THAT(buffer, testing::MatchesRegex("< *[0-9]+> "));
#endif
  // One opening bracket, six columns, a closing bracket and a blank make nine. A longer id widens
  // the field, so this is a lower bound.
  EXPECT_GE(buffer.size(), 9u);
  // Parsing starts after the bracket; std::stoull skips the padding blanks and stops at the
  // closing bracket.
  EXPECT_EQ(std::stoull(buffer.substr(1)), exc::current_thread_id());
  buffer.clear();
  line_format_t::write_short_thread_id(buffer);
  // Exactly five, since an id reduced to two digits cannot outgrow its columns.
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(std::stoull(buffer.substr(1)), exc::current_thread_id() % 100);
}

}  // namespace
