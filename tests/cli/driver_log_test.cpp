#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::exists;
using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

std::string Program() {
  const char* path = std::getenv("EXTRACT_BIN");
  return path != nullptr ? path : "";
}

// Runs the built program in the folder; returns its exit status.
int RunIn(const std::string& folder, const std::string& arguments) {
  int status = -1;
  run("cd '" + folder + "' && '" + Program() + "' " + arguments + " >/dev/null 2>&1", &status);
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
    if (Program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  }
  temp_dir_t m_dir;
};

TEST_F(ProgramLog, LogPathReceivesTheSetUpMessagesAndTheSeparator) {
  const std::string log = m_dir / "x.log";
  EXPECT_EQ(RunIn(m_dir.path(), "-log -logpath '" + log + "' -help"), 0);
  const std::vector<std::string> texts = Texts(read_file(log));
  EXPECT_EQ(texts, (std::vector<std::string>{"LOG: Parsing log parameters ...", "LOG: Initializing log file ...",
                                             kSeparator}));
}

TEST_F(ProgramLog, TheFlagAloneLogsToExtractLogInTheCurrentFolder) {
  EXPECT_EQ(RunIn(m_dir.path(), "-LOG -help"), 0);
  const std::vector<std::string> texts = Texts(read_file(m_dir / "extract.log"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), kSeparator);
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
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), kSeparator);
}

}  // namespace
