// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/extract_program.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::exists;
using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

// Runs the built program in the folder; returns its exit status.
int RunIn(const std::string& folder, const std::string& arguments) {
  int status = -1;
  run("cd '" + folder + "' && '" + testsupport::extract_program() + "' " + arguments + " >/dev/null 2>&1", &status);
  return status;
}

// The texts of the log's lines, without the time and thread prefix of the untagged channel.
std::vector<std::string> Texts(const std::string& log) {
  static const std::regex prefix(R"(^\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\] < *\d+> (.*)$)");
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const std::string line = log.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, prefix)) {
      texts.push_back(match[1]);
    } else {
      texts.push_back("<unexpected line> " + line);
    }
    start = end + 1;
  }
  return texts;
}

const std::string kSeparator(79, '=');

class ProgramLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  }
  temp_dir_t m_dir;
};

// Where the line is, or texts.size().
std::size_t Find(const std::vector<std::string>& texts, const std::string& line, std::size_t from = 0) {
  for (std::size_t i = from; i < texts.size(); ++i) {
    if (texts[i] == line) return i;
  }
  return texts.size();
}

// The log holds the set-up messages, the separator and the system description.
void ExpectStartOfLog(const std::vector<std::string>& texts) {
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 6),
            (std::vector<std::string>{"LOG: Parsing log parameters ...", "LOG: Initializing log file ...", kSeparator,
                                      "{", "  extract.", "  Extract version:6.0.0.0"}));
  EXPECT_TRUE(std::regex_match(texts[6], std::regex(R"(  PID:\d+)"))) << texts[6];
  EXPECT_EQ(texts[7], "  uname");
  const std::size_t cpuinfo = Find(texts, "  cpuinfo");
  const std::size_t meminfo = Find(texts, "  meminfo", cpuinfo);
  const std::size_t end = Find(texts, "}", meminfo);
  ASSERT_LT(end, texts.size());
  // Both files of this machine have lines, written one level deeper.
  EXPECT_EQ(texts[cpuinfo + 1].rfind("    processor", 0), 0u) << texts[cpuinfo + 1];
  EXPECT_EQ(texts[meminfo + 1].rfind("    MemTotal:", 0), 0u) << texts[meminfo + 1];
  ASSERT_LT(end + 1, texts.size());
  EXPECT_EQ(texts[end + 1], "Loading options.");
}

TEST_F(ProgramLog, LogPathReceivesTheSetUpMessagesTheSeparatorAndTheSystemDescription) {
  const std::string log = m_dir / "x.log";
  EXPECT_EQ(RunIn(m_dir.path(), "-log -logpath '" + log + "' -help"), 0);
  ExpectStartOfLog(Texts(read_file(log)));
}

TEST_F(ProgramLog, TheFlagAloneLogsToExtractLogInTheCurrentFolder) {
  EXPECT_EQ(RunIn(m_dir.path(), "-LOG -help"), 0);
  ExpectStartOfLog(Texts(read_file(m_dir / "extract.log")));
}

TEST_F(ProgramLog, ALogPathWithoutTheFlagWritesNoLog) {
  EXPECT_EQ(RunIn(m_dir.path(), "-logpath '" + (m_dir / "x.log") + "' -help"), 0);
  EXPECT_FALSE(exists(m_dir / "x.log"));
  EXPECT_FALSE(exists(m_dir / "extract.log"));
}

TEST_F(ProgramLog, ALogHeldByAnotherProcessGoesToTheNumberedAlternate) {
  const std::string log = m_dir / "extract.log";
  testsupport::lock_holder_t holder(log);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(RunIn(m_dir.path(), "-log -logpath '" + log + "' -help"), 0);
  EXPECT_EQ(read_file(log), "");
  const std::vector<std::string> texts = Texts(read_file(m_dir / "extract.1.log"));
  EXPECT_LT(Find(texts, kSeparator), texts.size());
}

}  // namespace
