// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/exc/exceptions.h"
#include "log_test_support.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/memory_log_file.h"

namespace log_test {

using logging::channel_t;
using logging::log_t;
using logging::receiver::memory_log_file_t;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

// Level-column layout: the records show level and indent without time or thread id.
struct plain_log_t {
  // The order of the members matters: the log is built from the receiver and the channel from the
  // log.
  std::shared_ptr<memory_log_file_t> receiver = std::make_shared<memory_log_file_t>();
  std::shared_ptr<log_t> log = make_log(receiver);
  channel_t channel{"tst", log};

  static std::shared_ptr<log_t> make_log(std::shared_ptr<memory_log_file_t> receiver) {
    auto log = std::make_shared<log_t>(receiver);
    log->set_mode(logging::kModeLevelColumn);
    return log;
  }
  std::vector<std::string> lines() const { return logtest::split_lines(receiver->get_text()); }
};

// Stands for foreign exceptions without any text. Building a std::string from the null pointer
// would be undefined, so the log has to test for it.
class no_text_exc_t : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

// Records without a receiver are not queued: after one is installed, only the later record
// appears.
TEST(ProcessLog, LinesBeforeAReceiverAreDroppedWithoutError) {
  const auto log = std::make_shared<log_t>();
  channel_t channel("stg", log);
  channel.info("dropped");
  channel.error_exc(std::runtime_error("dropped"));
  const auto receiver = std::make_shared<memory_log_file_t>();
  log->set_receiver(receiver);
  channel.info("kept");
  EXPECT_THAT(logtest::split_lines(receiver->get_text()), ElementsAre(EndsWith("stg| kept")));
}

TEST(ProcessLog, IsOneObjectSharedByChannelsAndFunctions) {
  EXPECT_EQ(logging::get_process_log(), logging::get_process_log());
  // A channel created with a tag alone writes to the process log.
  EXPECT_EQ(channel_t("x").get_log(), logging::get_process_log());
  EXPECT_EQ(logging::channels::stg().get_log(), logging::get_process_log());
  // The dbg channel has a log of its own, so its receiver and indent are separate.
  EXPECT_NE(logging::channels::dbg().get_log(), logging::get_process_log());
}

TEST(LogChannel, GlobalChannelsCarryTheirTags) {
  // An empty tag yields an empty field, without the bar. vixlib2 is a second channel object, but
  // shares both tag and log with vixlib.
  const std::pair<const channel_t*, const char*> cases[] = {
      {&logging::channels::general(), ""},          {&logging::channels::stg(), "stg| "},
      {&logging::channels::cli(), "cli| "},         {&logging::channels::fs(), "fs | "},
      {&logging::channels::dt(), "dt | "},          {&logging::channels::vs(), "vs| "},
      {&logging::channels::dsk(), "dsk| "},         {&logging::channels::vdl(), "vdl| "},
      {&logging::channels::ddboost(), "ddboost| "}, {&logging::channels::storeonce(), "storeonce| "},
      {&logging::channels::vixlib(), "vixlib| "},   {&logging::channels::vixlib2(), "vixlib| "},
  };
  for (const auto& [channel, field] : cases) EXPECT_EQ(channel->get_format()->get_tag_field(), field);
  EXPECT_NE(&logging::channels::vixlib2(), &logging::channels::vixlib());
  EXPECT_EQ(logging::channels::vixlib2().get_log(), logging::channels::vixlib().get_log());
}

TEST(LogChannel, TraceAndInfoOfSameTextGiveIdenticalRecords) {
  plain_log_t p;
  logging::indent_scope_t indent(p.channel);
  p.channel.trace("same");
  p.channel.info("same");
  // The given depth replaces the current one. The text starts after 9 columns plus 2 per level: 11
  // for the scope's depth of 1, and 15 for the given 3, not 17 for a sum of 4.
  p.channel.trace(3, "given");
  p.channel.info(3, "given");
  EXPECT_THAT(p.lines(),
              ElementsAre("Info       same", "Info       same", "Info           given", "Info           given"));
}

TEST(LogChannel, WarningsAndErrorsAreNeverIndented) {
  plain_log_t p;
  logging::indent_scope_t a(p.channel), b(p.channel), c(p.channel);
  ASSERT_EQ(p.channel.get_indent(), 3);
  // Each line of a multi-line text gets the level column again. Of the calls below, only the plain
  // info follows the depth of 3 and starts after 9 + 6 columns.
  p.channel.warning("first\nsecond");
  p.channel.error("boom");
  p.channel.info_unindented("flat");
  p.channel.info("deep");
  EXPECT_THAT(p.lines(), ElementsAre("Warning  first", "Warning  second", "Error    boom", "Info     flat",
                                     "Info           deep"));
}

TEST(LogChannel, FormatOverloadsFillNumberedPlaceholders) {
  plain_log_t p;
  p.channel.warning("w %1 %2", "a", 7);
  // Placeholders go by number, not by position, so "%2 %1" prints the second argument first.
  p.channel.error("e %2 %1 %3 %4", "a", "b", std::string("c"), 4u);
  EXPECT_THAT(p.lines(), ElementsAre("Warning  w a 7", "Error    e b a c 4"));
}

TEST(LogChannel, ErrorExcAddsWhatAndTheThreadThatCreatedTheException) {
  plain_log_t p;
  // The exception types of this code base remember the thread that created them, here the current
  // one. Standard exceptions do not, so their thread is shown as "n/a".
  const exc::runtime_exc_t ours("inner");
  p.channel.error_exc(ours);
  p.channel.error_exc("outer", std::runtime_error("foreign"));
  // The line about the missing message appears only when there is no text at all. With a caller's
  // text, as in the next call, a null what() adds no line.
  p.channel.error_exc(no_text_exc_t());
  p.channel.error_exc("text %1", 5, no_text_exc_t());
  const std::string ownThread =
      "Error    An exception was thrown from thread [" + std::to_string(exc::current_thread_id()) + "].";
  EXPECT_THAT(p.lines(), ElementsAre("Error    inner", ownThread,                            //
                                     "Error    outer", "Error    foreign",                   //
                                     "Error    An exception was thrown from thread [n/a].",  //
                                     "Error    Exception message is not available.",         //
                                     "Error    An exception was thrown from thread [n/a].",  //
                                     "Error    text 5", "Error    An exception was thrown from thread [n/a]."));
}

TEST(LogChannel, ErrorExcContinuationLinesAreMarkedInStandardLayout) {
  // Fixes the time before the record is written, so the whole prefix can be compared: day, month
  // and year, then 42 milliseconds padded to "042".
  logtest::pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  auto receiver = std::make_shared<memory_log_file_t>();
  channel_t channel("stg", std::make_shared<log_t>(receiver));
  channel.error_exc("Cannot read.", std::runtime_error("disk gone"));
  // Continuation lines repeat time, thread and tag. Only the level is replaced, by the ">>" mark.
  const std::string prefix = "[05.03.2024 14:07:09.042] " + logtest::tid_field() + "stg| ";
  EXPECT_EQ(receiver->get_text(), prefix + "ERR |Cannot read.\n" + prefix + ">>  |disk gone\n" + prefix +
                                      ">>  |An exception was thrown from thread [n/a].\n");
}

TEST(LogChannel, WarningExcWritesWhatAsContinuationOrAnErrorWhenThereIsNone) {
  plain_log_t p;
  // Unlike error_exc, no line about the throwing thread follows.
  p.channel.warning_exc("text", std::runtime_error("why"));
  p.channel.warning_exc("fmt %1 %2", "x", "y", std::runtime_error("why"));
  p.channel.warning_exc("no what", no_text_exc_t());
  p.channel.warning_exc(std::runtime_error("plain"));
  // With neither a text nor a what() there is nothing to warn about, so the missing message itself
  // is reported at error level.
  p.channel.warning_exc(no_text_exc_t());
  EXPECT_THAT(p.lines(),
              ElementsAre("Warning  text", "Warning  why", "Warning  fmt x y", "Warning  why", "Warning  no what",
                          "Warning  plain", "Error    Exception message is not available."));
}

TEST(LogChannel, DisabledLogWritesNothingThroughAnyChannel) {
  plain_log_t p;
  p.channel.info("before");
  p.log->disable();
  p.channel.info("after");
  // Disabling acts on the log, not on a channel, so one created afterwards is silent as well.
  channel_t later("new", p.log);
  later.error("after too");
  EXPECT_THAT(p.lines(), ElementsAre("Info     before"));
}

TEST(LogChannel, SetTagChangesEveryCopy) {
  auto receiver = std::make_shared<memory_log_file_t>();
  channel_t channel("old", std::make_shared<log_t>(receiver));
  // Copies share one format object, so a new tag set through the copy is seen by the original.
  channel_t copy = channel;
  copy.set_tag("new");
  EXPECT_EQ(channel.get_format()->get_tag_field(), "new| ");
}

TEST(LogChannel, MaskSensitiveHidesTextOnlyWhileTheLogHidesDetails) {
  plain_log_t p;
  // The flag is off in a new log, so the text passes through unchanged until it is set.
  EXPECT_EQ(p.channel.mask_sensitive("user"), "user");
  EXPECT_FALSE(p.channel.get_log_flag());
  p.log->set_log_flag(true);
  EXPECT_TRUE(p.channel.get_log_flag());
  EXPECT_EQ(p.channel.mask_sensitive("user"), "****");
}

TEST(LogChannel, IndentScopeOnAnotherLogLeavesTheProcessLogDepth) {
  // Compared against later instead of assuming 0, because the process log is shared with other
  // tests.
  const std::int32_t before = logging::channels::general().get_indent();
  {
    logging::indent_scope_t dbg(logging::channels::dbg());
    EXPECT_EQ(logging::channels::dbg().get_indent(), 1);
    EXPECT_EQ(logging::channels::general().get_indent(), before);
    // Without an argument the scope works on the process log. The depth belongs to the log and not
    // to the channel, so stg shows it too.
    logging::indent_scope_t process;
    EXPECT_EQ(logging::channels::stg().get_indent(), before + 1);
  }
  EXPECT_EQ(logging::channels::general().get_indent(), before);
  EXPECT_EQ(logging::channels::dbg().get_indent(), 0);
}

TEST(LogPath, ThrowsBeforeAReceiverAndNamesTheReceiverPathAfter) {
  log_t log;
  try {
    log.get_log_path();
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Value of the log path is unavailable: log is not initialized yet.");
  }
  log.set_receiver(std::make_shared<memory_log_file_t>());
  // A memory receiver has no file, so the path is empty. That is a valid answer, unlike a missing
  // receiver, which throws.
  EXPECT_EQ(log.get_log_path(), "");
}

class failing_receiver_t : public memory_log_file_t {
 public:
  void write(const std::string& text) override {
    // Throws before anything is stored, so the failed record leaves no trace in the text.
    if (fail) throw std::runtime_error("disk full");
    memory_log_file_t::write(text);
  }
  bool fail = false;
};

TEST(LogFailures, ReceiverFailureDropsTheRecordAndIsNotThrown) {
  auto receiver = std::make_shared<failing_receiver_t>();
  auto log = std::make_shared<log_t>(receiver);
  log->set_mode(logging::kModeLevelColumn);
  channel_t channel("x", log);
  receiver->fail = true;
  // A logging call must not fail its caller. The record is dropped, not kept for another attempt:
  // once the receiver works again, only "kept" arrives.
  EXPECT_NO_THROW(channel.error("lost"));
  receiver->fail = false;
  channel.info("kept");
  EXPECT_EQ(receiver->get_text(), "Info     kept\n");
}

class throwing_filter_t : public logging::line_filter_t {
 public:
  std::string transform(const std::string& line) override { throw std::runtime_error("bad filter"); }
};

TEST(LogFailures, FilterFailureDropsTheRecord) {
  plain_log_t p;
  p.log->set_line_filter(std::make_shared<throwing_filter_t>());
  // The filter runs before the receiver gets the line, so its failure also drops the record
  // without an exception.
  EXPECT_NO_THROW(p.channel.info("lost"));
  // A null filter switches filtering off again.
  p.log->set_line_filter(nullptr);
  p.channel.info("kept");
  EXPECT_THAT(p.lines(), ElementsAre("Info     kept"));
}

// A receiver that logs into its own log from inside write: the recursive lock must not deadlock.
class echoing_receiver_t : public memory_log_file_t {
 public:
  void write(const std::string& text) override {
    memory_log_file_t::write(text);
    // Without the flag the echo would enter write again and echo itself without end.
    if (auto log = m_log.lock(); log && !m_echoing) {
      m_echoing = true;
      // Enters the log a second time on the same thread while the outer record is still being
      // written.
      log->write_line(logging::kLevelInfo, 0, std::make_shared<logging::format::line_format_t>(""), "echo");
      m_echoing = false;
    }
  }
  // Weak, because the log already owns the receiver. A shared pointer back would keep both alive
  // for good.
  std::weak_ptr<log_t> m_log;
  bool m_echoing = false;
};

TEST(LogLocking, ReceiverMayWriteIntoItsOwnLog) {
  auto receiver = std::make_shared<echoing_receiver_t>();
  auto log = std::make_shared<log_t>(receiver);
  log->set_mode(logging::kModeLevelColumn);
  // Can only be set now, since the log needs the receiver to be constructed first.
  receiver->m_log = log;
  channel_t("x", log).info("first");
  EXPECT_EQ(receiver->get_text(), "Info     first\nInfo     echo\n");
}

// A replacement for the rotation step that counts calls and can be told to fail. The hook is a
// static function without an object, so its state is static too and must be reset for each test.
struct rotation_probe_t {
  static inline int calls = 0;
  static inline bool fail = false;
  static inline std::shared_ptr<logging::receiver::log_file_t> last;
  static void rotate(const std::shared_ptr<logging::receiver::log_file_t>& receiver) {
    // Counts before the throw, so failed calls are included.
    ++calls;
    last = receiver;
    if (fail) throw std::runtime_error("rotation failed");
  }
};

class LogSizeCheck : public testing::Test {
 protected:
  void SetUp() override {
    rotation_probe_t::calls = 0;
    rotation_probe_t::fail = false;
    // The hook applies to the whole process, so the previous one is kept and put back in TearDown.
    m_previous = logging::set_log_rotation(&rotation_probe_t::rotate);
  }
  void TearDown() override {
    logging::set_log_rotation(m_previous);
    // The static pointer would otherwise hold a test's receiver beyond its end.
    rotation_probe_t::last.reset();
  }
  logging::log_rotation_fn_t m_previous = nullptr;
};

TEST_F(LogSizeCheck, RunsOnEveryThousandthWrittenRecordOnlyWhenOn) {
  plain_log_t p;
  // Records written while the check is off must not count. If they did, the call would come after
  // 500 more records instead of 1000.
  for (int i = 0; i < 1500; ++i) p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 0);
  p.log->set_size_check(true);
  for (int i = 0; i < 999; ++i) p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 0);
  p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 1);
  EXPECT_EQ(rotation_probe_t::last, p.receiver);
  // The count starts again after a check, so the second call comes after another 1000 records.
  for (int i = 0; i < 1000; ++i) p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 2);
}

TEST_F(LogSizeCheck, DroppedRecordsAreNotCounted) {
  auto log = std::make_shared<log_t>();
  log->set_size_check(true);
  channel_t channel("x", log);
  // If these 999 dropped records counted, the first one really written would already trigger the
  // check.
  for (int i = 0; i < 999; ++i) channel.info("dropped: no receiver yet");
  log->set_receiver(std::make_shared<memory_log_file_t>());
  for (int i = 0; i < 999; ++i) channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 0);
  channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 1);
}

TEST_F(LogSizeCheck, FailedCheckKeepsTheRecordAndRetriesWithTheNext) {
  plain_log_t p;
  p.log->set_size_check(true);
  rotation_probe_t::fail = true;
  // The thousandth record triggers the failing hook, but the exception stays inside and all 1000
  // lines are present.
  for (int i = 0; i < 1000; ++i) EXPECT_NO_THROW(p.channel.info("x"));
  EXPECT_EQ(rotation_probe_t::calls, 1);
  EXPECT_EQ(p.lines().size(), 1000u);
  rotation_probe_t::fail = false;
  // A failed check does not restart the count, so record 1001 tries again at once. That attempt
  // succeeds, and record 1002 causes no further call.
  p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 2);
  p.channel.info("x");
  EXPECT_EQ(rotation_probe_t::calls, 2);
}

}  // namespace log_test
