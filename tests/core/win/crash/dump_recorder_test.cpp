// SPDX-License-Identifier: GPL-3.0-or-later
// The dump recorder program, written out from core's embedded image and
// started as the out-of-process generator starts it: with an inherited
// handle of the process to dump (here the test's own).
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/win/crash/recorder/recorder_codes.h"
#include "core/win/crash/recorder_image.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::peer_process_t;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DumpRecorder : public testing::Test {
 protected:
  DumpRecorder() {
    const crash::win32::recorder_image_t image = crash::win32::GetRecorderImage();
    std::ofstream(m_recorder, std::ios::binary).write(reinterpret_cast<const char*>(image.data), image.size);
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &m_self, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  }
  ~DumpRecorder() override { CloseHandle(m_self); }

  // The seven arguments after the program name, as the generator passes
  // them, for a dump of the test's own process.
  std::vector<std::string> Args(const std::string& folder) const {
    return {std::to_string(reinterpret_cast<INT_PTR>(m_self)), "0",
            std::to_string(GetCurrentThreadId()), "0", "20", folder, "KA_crash_"};
  }

  int Run(std::vector<std::string> args) const {
    args.insert(args.begin(), m_recorder);
    peer_process_t recorder(args, testsupport::no_wait);
    EXPECT_TRUE(recorder.wait_exit(60));
    return recorder.exit_code();
  }

  testsupport::temp_dir_t m_dir;
  std::string m_recorder = m_dir / "recorder.exe";
  HANDLE m_self = nullptr;
};

// The parent is a large process: its dump takes long under wine.
using DumpRecorderSlow = DumpRecorder;

TEST_F(DumpRecorder, TheImageIsASmallProgram) {
  const crash::win32::recorder_image_t image = crash::win32::GetRecorderImage();
  ASSERT_GT(image.size, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data), 2), "MZ");
  EXPECT_LE(image.size, 8192u);
}

TEST_F(DumpRecorder, CommandLinesItRefuses) {
  const std::string dumps = m_dir / "dumps";
  const auto with = [&](std::size_t position, const std::string& value) {
    std::vector<std::string> args = Args(dumps);
    args[position] = value;
    return args;
  };
  std::vector<std::string> nine = Args(dumps);
  nine.push_back("extra");
  std::vector<std::string> seven = Args(dumps);
  seven.pop_back();
  const struct {
    const char* label;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"seven items", seven, kRecorderBadArgumentCount},
      {"nine items", nine, kRecorderBadArgumentCount},
      {"handle not a number", with(0, "abc"), kRecorderBadArguments},
      {"handle not a hexadecimal number", with(0, "0xZZ"), kRecorderBadArguments},
      {"maximum not a number", with(4, "zz"), kRecorderBadArguments},
      {"empty folder", with(5, ""), kRecorderBadArguments},
      {"empty prefix", with(6, ""), kRecorderBadArguments},
      {"maximum below 1", with(4, "0"), kRecorderBadArguments},
      {"folder below a missing one", with(5, m_dir / "absent/dumps"), kRecorderCannotCreateFolder},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.args), c.code) << c.label;
  EXPECT_FALSE(fs::exists(dumps));
}

TEST_F(DumpRecorderSlow, WritesAMinidumpOfTheParentNamedAfterProcessThreadAndTime) {
  const std::string dumps = m_dir / "dumps";
  ASSERT_EQ(Run(Args(dumps)), kRecorderSuccess);
  const std::vector<std::string> names = Names(dumps);
  ASSERT_EQ(names.size(), 1u);
  const std::regex form("KA_crash__" + std::to_string(GetCurrentProcessId()) + "_" +
                        std::to_string(GetCurrentThreadId()) + R"(_(\d{17,})\.mdmp)");
  for (const std::string& name : names) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, form)) << name;
    // A file time of this century.
    EXPECT_GT(std::stoull(match[1].str()), 125000000000000000ull) << name;
    EXPECT_EQ(testsupport::read_file(dumps + "/" + name).substr(0, 4), "MDMP") << name;
  }
}

// The clean-up runs before the writer: a handle that names no process
// shows it without the cost of a real dump, and the new file the writer
// was to fill stays beside the old ones.
constexpr char kNoProcess[] = "0x12345678";

TEST_F(DumpRecorder, OldDumpsGoOldestFirstUntilTheNewOneMakesTheMaximum) {
  const struct {
    int present;
    int deleted;
  } cases[] = {{20, 1}, {23, 4}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    const std::string dumps = m_dir / ("dumps" + std::to_string(c.present));
    fs::create_directories(dumps);
    // Names in the reverse order of their creation times, so that the name
    // order tells nothing; and a file of another prefix that stays.
    for (int i = 0; i < c.present; ++i) {
      const std::string path = dumps + "/KA_crash__1_1_" + std::to_string(100 - i) + ".mdmp";
      std::ofstream(path) << "old";
      const HANDLE file = CreateFileW(fs::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      ULARGE_INTEGER time;
      time.QuadPart = 130000000000000000ull + static_cast<unsigned long long>(i) * 10000000ull;
      const FILETIME created = {time.LowPart, time.HighPart};
      ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
      CloseHandle(file);
    }
    std::ofstream(dumps + "/other_crash__1_1_1.mdmp") << "other";
    std::vector<std::string> args = Args(dumps);
    args[0] = kNoProcess;
    ASSERT_EQ(Run(args), kRecorderWriterFailed);
    const std::vector<std::string> names = Names(dumps);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(c.present - c.deleted + 2));
    // The oldest, made first, have the highest numbers.
    for (int i = 0; i < c.present; ++i) {
      const bool kept = fs::exists(dumps + "/KA_crash__1_1_" + std::to_string(100 - i) + ".mdmp");
      EXPECT_EQ(kept, i >= c.deleted) << i;
    }
    EXPECT_TRUE(fs::exists(dumps + "/other_crash__1_1_1.mdmp"));
  }
}

TEST_F(DumpRecorder, AFailedWriterEndsWithItsCodeAndNeverWithSuccess) {
  // Last error of the writer, low 16 bits, to the exit code. A failure that
  // left no error must not read as a written dump.
  const struct {
    unsigned long error;
    int code;
  } cases[] = {{0, kRecorderWriterFailed},           {5, kRecorderAccessDenied},
               {0x80070005, kRecorderAccessDenied},  {6, kRecorderInvalidHandle},
               {87, kRecorderWriterFailed},          {0x10006, kRecorderInvalidHandle}};
  for (const auto& c : cases) EXPECT_EQ(RecorderWriterExitCode(c.error), c.code) << c.error;

  // A handle, in hexadecimal, that names no process: the system's writer
  // fails (with 87 under wine), and the file it was to fill stays.
  const std::string dumps = m_dir / "dumps";
  std::vector<std::string> bogus = Args(dumps);
  bogus[0] = kNoProcess;
  EXPECT_EQ(Run(bogus), kRecorderWriterFailed);
  const std::vector<std::string> names = Names(dumps);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], testing::StartsWith("KA_crash__0_" + std::to_string(GetCurrentThreadId()) + "_"));
  EXPECT_EQ(fs::file_size(dumps + "/" + names[0]), 0u);
}

}  // namespace
