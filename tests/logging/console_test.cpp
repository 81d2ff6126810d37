// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "log_test_support.h"
#include "logging/cout_multiplexor.h"
#include "logging/exc_report.h"

namespace {

using io::CCoutMultiplexor;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A console channel that records every WriteLine; it can fail on a chosen call.
class recording_console_t : public io::IInOut {
 public:
  bool IsEof() override { return true; }
  std::string ReadLine() override { return std::string(); }
  // The prefix sets Write apart from WriteLine, so an exact comparison of the recorded texts fails
  // if a message arrives through the wrong call.
  void Write(const std::string& text) override { written.push_back("Write:" + text); }
  void WriteLine(const std::string& text) override {
    // The number of texts recorded so far serves as the call index. A refused call records
    // nothing, so with failOnCall 1 the first call succeeds and each later one throws until
    // written is cleared. The default of -1 matches no size.
    if (failOnCall == static_cast<int>(written.size())) throw std::runtime_error("pipe closed");
    written.push_back(text);
  }
  std::vector<std::string> written;
  int failOnCall = -1;
};

// Standard error of the process, captured for the lifetime of the object.
class captured_stderr_t {
 public:
  // m_text has to be declared before m_previous: its buffer is handed to std::cerr while
  // m_previous is being initialized, and members are built in declaration order.
  captured_stderr_t() : m_previous(std::cerr.rdbuf(m_text.rdbuf())) {}
  // The old buffer goes back before m_text is destroyed, otherwise std::cerr would keep a pointer
  // to a dead buffer.
  ~captured_stderr_t() { std::cerr.rdbuf(m_previous); }
  std::string text() const { return m_text.str(); }

 private:
  std::ostringstream m_text;
  std::streambuf* m_previous;
};

// Gives each test a multiplexor of its own, while the log is the process's. The level-column mode
// keeps time and thread id out of the lines, so they can be compared whole; the destructor sets
// the standard mode again for the tests that follow.
class ConsoleMultiplexor : public testing::Test {
 protected:
  ConsoleMultiplexor() { logging::get_process_log()->set_mode(logging::kModeLevelColumn); }
  ~ConsoleMultiplexor() override { logging::get_process_log()->set_mode(logging::kModeStandard); }
  logtest::process_log_capture_t m_log;
  CCoutMultiplexor m_multiplexor;
};

TEST_F(ConsoleMultiplexor, WithoutRedirectorsErrorsGoToStandardErrorAndNotificationsNowhere) {
  captured_stderr_t err;
  m_multiplexor.WriteError("boom");
  m_multiplexor.WriteAsyncNotification("lost", io::kConsoleNotification);
  m_multiplexor.WriteNamedNotification("n", "lost");
  EXPECT_EQ(err.text(), "boom\n");
}

TEST_F(ConsoleMultiplexor, FramesEachKindOfMessage) {
  auto console = std::make_shared<recording_console_t>();
  m_multiplexor.Register(console);
  captured_stderr_t err;
  m_multiplexor.WriteError("boom");
  m_multiplexor.WriteAsyncNotification("x", 2);
  m_multiplexor.WriteAsyncNotification("y", 1);
  m_multiplexor.WriteNamedNotification("quota", "90%");
  // An error takes three WriteLine calls, with the text between two frame lines that carry their
  // own newline. A notification takes one: kind 2 gets the prefix, kind 1 goes out bare, and a
  // named one puts its name and text after a second marker.
  EXPECT_THAT(console->written,
              ElementsAre("--err:\n", "boom", ":err--\n", "--asyncNtf:x", "y", "--asyncNtf:--named_wn:quota:90%"));
  EXPECT_EQ(err.text(), "");
}

TEST_F(ConsoleMultiplexor, FailingRedirectorIsSkippedWithAWarning) {
  auto failing = std::make_shared<recording_console_t>();
  auto healthy = std::make_shared<recording_console_t>();
  failing->failOnCall = 1;  // the error text itself
  m_multiplexor.Register(failing);
  m_multiplexor.Register(healthy);
  // Registering writes log lines too, so they are dropped here to leave only the warning.
  m_log.clear();
  m_multiplexor.WriteError("boom");
  EXPECT_THAT(failing->written, ElementsAre("--err:\n"));
  EXPECT_THAT(healthy->written, ElementsAre("--err:\n", "boom", ":err--\n"));
  // The failing console would refuse the closing frame as well, so a single warning means one
  // report for the whole message, not one for each line.
  EXPECT_THAT(m_log.lines(),
              ElementsAre("Warning  Cannot write error message [boom] over redirector. Error: [pipe closed]"));

  failing->written.clear();
  // Index 0 matches only because written was cleared just above; now the very first call throws.
  failing->failOnCall = 0;
  m_log.clear();
  m_multiplexor.WriteNamedNotification("n", "t");
  EXPECT_THAT(healthy->written.back(), "--asyncNtf:--named_wn:n:t");
  EXPECT_THAT(m_log.lines(),
              ElementsAre("Warning  Cannot write message message [t] over redirector. Error: [pipe closed]"));
}

TEST_F(ConsoleMultiplexor, RegisterRemoveAndClearAreLoggedAndKeepOrder) {
  auto a = std::make_shared<recording_console_t>();
  auto b = std::make_shared<recording_console_t>();
  const std::string addressA = std::to_string(reinterpret_cast<std::uintptr_t>(a.get()));
  m_multiplexor.Register(a);
  m_multiplexor.Register(b);
  m_multiplexor.Register(a);
  m_multiplexor.Remove(a);
  m_multiplexor.WriteAsyncNotification("n", 2);
  // Two registrations less one removal leave one copy of the text. Dropping all entries for the
  // console would leave none, and dropping nothing would leave two.
  EXPECT_THAT(a->written, ElementsAre("--asyncNtf:n"));  // its second registration remains
  EXPECT_THAT(b->written, ElementsAre("--asyncNtf:n"));
  m_multiplexor.Remove(std::make_shared<recording_console_t>());
  m_multiplexor.Clear();
  m_multiplexor.WriteAsyncNotification("gone", 2);
  EXPECT_EQ(a->written.size(), 1u);
  const std::vector<std::string> lines = m_log.lines();
  // Three registrations, two removals and one clearing make six, so removing a console that was
  // not registered is expected to log a line too.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Info     Registering stdin/stdout redirector: '" + addressA + "'.");
  EXPECT_EQ(lines[3], "Info     Removing stdin/stdout redirector: '" + addressA + "'.");
  EXPECT_EQ(lines[5], "Info     Clearing collection of cout multiplexors.");
  m_log.clear();
  // The collection is already empty, and clearing it again must stay silent.
  m_multiplexor.Clear();
  EXPECT_THAT(m_log.lines(), IsEmpty());
}

TEST(ConsoleMessageText, OnlyNotificationsGetThePrefix) {
  EXPECT_EQ(io::GetAsyncMessageText("t", 2), "--asyncNtf:t");
  EXPECT_EQ(io::GetAsyncMessageText("t", 0), "t");
  EXPECT_EQ(io::GetAsyncMessageText("t", 3), "t");
}

// The report functions go through the process's multiplexor and log.
class ExceptionReports : public ConsoleMultiplexor {
 protected:
  // m_console has its initializer in the class, so it exists before this body registers it.
  ExceptionReports() { io::GetProcessCoutMultiplexor()->Register(m_console); }
  // Without the removal, the process's multiplexor would go on writing to this console in later
  // tests.
  ~ExceptionReports() override { io::GetProcessCoutMultiplexor()->Remove(m_console); }
  std::shared_ptr<recording_console_t> m_console = std::make_shared<recording_console_t>();
  // Console texts of the error framings written so far.
  std::vector<std::string> console_errors() const {
    std::vector<std::string> texts;
    // Each error adds three entries, so the texts sit at 1, 4, 7 and so on. The bound asks for an
    // entry after the text, which also skips an empty list. A notification among the errors would
    // shift the positions.
    for (std::size_t i = 1; i + 1 < m_console->written.size(); i += 3) texts.push_back(m_console->written[i]);
    return texts;
  }
};

TEST_F(ExceptionReports, LogErrorExcWritesTwoErrorRecordsWithFiveBlankTag) {
  m_log.clear();
  // The tag field appears only in the standard layout, so this test leaves the fixture's mode. The
  // comparisons below use line endings because the time at the front varies.
  logging::get_process_log()->set_mode(logging::kModeStandard);
  logging::log_error_exc("Cannot close GZ archive [%1].", "/tmp/a.gz", std::runtime_error("Error code: -1"));
  const std::vector<std::string> lines = m_log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::EndsWith(logtest::tid_field() + "     ERR |Cannot close GZ archive [/tmp/a.gz]."));
  EXPECT_THAT(lines[1], testing::EndsWith(logtest::tid_field() + "     ERR |Error code: -1"));
  EXPECT_THAT(m_console->written, IsEmpty());
}

TEST_F(ExceptionReports, LogFunctionsFormatWithNumberedPlaceholders) {
  m_log.clear();
  const std::runtime_error e("why");
  logging::log_exception(e);
  logging::log_error_exc("%2-%1", "a", "b", e);
  logging::log_error_exc("%3%2%1", "a", "b", "c", e);
  logging::LogErrorWithException("plain", e);
  // Placeholders pick arguments by number, so "%2-%1" with a and b gives "b-a". The exception
  // comes last and fills no placeholder; its text becomes a record of its own.
  EXPECT_THAT(m_log.lines(), ElementsAre("Error    why", "Error    b-a", "Error    why", "Error    cba", "Error    why",
                                         "Error    plain", "Error    why"));
}

TEST_F(ExceptionReports, ConsoleTextsJoinTextAndExceptionText) {
  const std::runtime_error b("B");
  logging::report_error_exc("A", b);
  logging::console_error_exc("A", b);
  logging::console_error_exc(b);
  logging::report_exception(b);
  logging::report_error_exc("x %1", "1", b);
  logging::console_error("plain");
  // The report functions put a newline between text and exception text, while console_error_exc
  // joins them directly.
  EXPECT_THAT(console_errors(), ElementsAre("A\nB", "AB", "B", "B", "x 1\nB", "plain"));
  // The log was not cleared, so the fixture's registration comes first. The other five lines come
  // from the three report calls; the console_error calls leave nothing in the log.
  EXPECT_THAT(m_log.lines(), ElementsAre(HasSubstr("Registering"), "Error    A", "Error    B", "Error    B",
                                         "Error    x 1", "Error    B"));
}

}  // namespace
