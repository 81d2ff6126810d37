// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::temp_dir_t;

// Checks how a log parameter string becomes an installed log file. Parsing splits the string at
// commas, applies switches and collects paths; a second step opens the first path that works and
// makes it the receiver of the process log. Messages gathered before a file exists are kept in a
// list, so they can be written once there is one. Relative paths matter here, so the fixture gives
// each test an empty current folder, and it resets the receiver and the debug flag, which the
// whole process shares.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// Runs in a fresh current folder, with no receiver in the process log.
class LogSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousCwd = std::filesystem::current_path();
    // The old folder must be saved first, since this call replaces it.
    std::filesystem::current_path(m_dir.path());
  }
  void TearDown() override {
    // Taking the receiver out first lets go of the log file before its folder is removed. The
    // folder is removed only after TearDown, when it is no longer the current one.
    logging::get_process_log()->set_receiver(nullptr);
    logging::set_log_debug(false);
    std::filesystem::current_path(m_previousCwd);
  }
  temp_dir_t m_dir;
  std::filesystem::path m_previousCwd;
};

TEST_F(LogSetup, DebugSwitchesAndOnePathCreateOnlyThatFile) {
  std::vector<std::string> paths;
  logging::messages_list_t messages;
  EXPECT_FALSE(logging::is_log_debug());
  // Parsing alone creates no file. "debug" sets the flag, the tokens with a plus or minus sign
  // yield no path, and "b.log" is left.
  ASSERT_TRUE(logging::setup_log("debug,+x,-y,b.log", paths, messages));
  EXPECT_TRUE(logging::is_log_debug());
  EXPECT_EQ(paths, std::vector<std::string>{"b.log"});
  ASSERT_TRUE(logging::init_log_file(paths, false, false, messages));
  // Both steps append to the same list, so the order of the messages shows the order of the calls.
  EXPECT_EQ(messages, (logging::messages_list_t{"LOG: Parsing log parameters ...", "LOG: Initializing log file ..."}));
  EXPECT_EQ(FilesIn(m_dir.path()), std::set<std::string>{"b.log"});
  EXPECT_EQ(logging::get_log_path(), "b.log");
  logging::channels::general().info("hello");
  EXPECT_NE(read_file(m_dir / "b.log").find(std::string("hello") + kLineEnd), std::string::npos);
}

// Spaces, quotes and letter case are kept as given, empty tokens are skipped and repeated paths
// are not merged. In the packed names the last two hex digits carry the byte: "_Xffc3" gives 0xC3
// and "_Xffa9" gives 0xA9, together one accented letter in UTF-8.
TEST_F(LogSetup, TokensAreSplitAtCommasOnly) {
  struct row_t {
    const char* parameter;
    std::vector<std::string> paths;
  } rows[] = {
      {"cout", {}},
      {"flush,cerr,cout", {}},
      {",,a.log,,", {"a.log"}},
      {" a.log,a.log", {" a.log", "a.log"}},
      {"FLUSH,Debug", {"FLUSH", "Debug"}},
      {"\"q.log\"", {"\"q.log\""}},
      // Packed names: "_A".."_I" for , - + @ & { } ' and the double quote,
      // "__" for "_", "_X" and four hex digits for a byte from 0x80 up.
      {"a_Ab.log", {"a,b.log"}},
      {"_B_C_D_E_F_G_H_I.log", {"-+@&{}'\".log"}},
      {"my__log.log", {"my_log.log"}},
      {"caf_Xffc3_Xffa9.log", {"caf\xc3\xa9.log"}},
      {"x.log,-,+", {"x.log"}},
  };
  for (const row_t& row : rows) {
    std::vector<std::string> paths;
    logging::messages_list_t messages;
    // The result tells whether there is a path to open, so a string made of switches alone returns
    // false without being an error.
    EXPECT_EQ(logging::setup_log(row.parameter, paths, messages), !row.paths.empty()) << row.parameter;
    EXPECT_EQ(paths, row.paths) << row.parameter;
  }
  EXPECT_FALSE(logging::is_log_debug());  // "Debug" is a path, not the keyword
}

TEST_F(LogSetup, AMalformedEscapeFailsAfterTheEarlierPaths) {
  std::vector<std::string> paths;
  logging::messages_list_t messages;
  // The underscore at the end starts an escape that has no second character. Paths are added one
  // by one, so the caller's list already holds the first when the exception leaves.
  EXPECT_THROW(logging::setup_log("first.log,bad_", paths, messages), exc::runtime_exc_t);
  EXPECT_EQ(paths, std::vector<std::string>{"first.log"});
  paths.clear();
  // Only two of the four hex digits are there.
  EXPECT_THROW(logging::setup_log("bad_X12", paths, messages), exc::runtime_exc_t);
}

TEST_F(LogSetup, TheFirstCreatablePathIsUsed) {
  testsupport::write_file(m_dir / "plain", "x");
  // The first path lies below a regular file and cannot be created, so the second is taken.
  logging::setup_log_from_parameter((m_dir / "plain/x.log") + ",./y.log", false);
  // The path is reported as it was written, not made absolute.
  EXPECT_EQ(logging::get_log_path(), "./y.log");
  const std::string text = read_file(m_dir / "y.log");
  // This line was produced before the file was open, so it must have been kept and written later.
  EXPECT_NE(text.find("cli| LOG: Parsing log parameters ..."), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("cli| LOG: ./y.log") + kLineEnd), std::string::npos) << text;
}

TEST_F(LogSetup, WithoutAPathNothingIsInstalled) {
  logging::setup_log_from_parameter("cout", false);
  EXPECT_FALSE(logging::get_process_log()->get_receiver());
  // With no receiver this function gives an empty string, while log_t::get_log_path throws.
  EXPECT_EQ(logging::get_log_path(), "");
  logging::recreate_log_file();  // nothing to recreate, nothing written
  EXPECT_FALSE(logging::get_process_log()->get_receiver());
  EXPECT_TRUE(FilesIn(m_dir.path()).empty());
}

TEST_F(LogSetup, RecreatingEmptiesTheCurrentLog) {
  logging::set_log_file(m_dir / "r.log", true, false, false);
  EXPECT_TRUE(logging::is_log_debug());
  logging::channels::general().info("before");
  // The file is emptied before the notice about it is written, so the notice survives and "before"
  // does not.
  logging::recreate_log_file();
  logging::channels::general().info("after");
  const std::string text = read_file(m_dir / "r.log");
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("LOG: Recreating log file ..."), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

// Disabling is for good, so it runs in a child process of its own.
TEST_F(LogSetup, DisabledLogDropsLaterLines) {
  // The child reads the file itself and reports its verdict as an exit code, because expectations
  // failing in the child would not count here.
  const std::string path = m_dir / "d.log";
  EXPECT_EXIT(
      {
        logging::set_log_file(path, false, false, false);
        logging::channels::general().info("kept");
        logging::disable_log();
        logging::channels::general().info("dropped");
        const std::string text = read_file(path);
        std::exit(text.find("kept") != std::string::npos && text.find("dropped") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
