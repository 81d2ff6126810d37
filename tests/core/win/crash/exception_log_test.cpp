// SPDX-License-Identifier: GPL-3.0-or-later
// The backtrace in the program's log and the exception log file: lock
// names, an entry in UTF-16 LE with CR LF ends, and nothing without DbgHelp.
#include "core/win/crash/exception_log.h"

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/core_log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The file's UTF-16 LE text as narrow text; the log holds only ASCII here.
std::string Utf16File(const std::string& path) {
  const std::string bytes = testsupport::read_file(path);
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

TEST(ExceptionLogLock, NamesFollowThePathWithSlashesAndAreCutAt260) {
  const std::string path = "C:\\Tools\\tool.exe-exceptions.log";
  EXPECT_EQ(crash::win32::MakeExceptionLogLockName(path, false), "C:/Tools/tool.exe-exceptions.log/Lock");
  EXPECT_EQ(crash::win32::MakeExceptionLogLockName(path, true), "Global\\C:/Tools/tool.exe-exceptions.log/Lock");
  const std::string longPath = "C:\\" + std::string(300, 'a') + "-exceptions.log";
  const std::string cut = crash::win32::MakeExceptionLogLockName(longPath, true);
  EXPECT_EQ(cut.size(), 260u);
  EXPECT_THAT(cut, StartsWith("Global\\C:/aaa"));

  // The record takes the terminal-server fact of its start-up.
  crash::win32::exception_log_t::startup_t startup;
  startup.terminalServer = true;
  startup.modulePath = "C:\\Tools\\tool.exe";
  const crash::win32::exception_log_t log(startup);
  EXPECT_EQ(log.GetLockName(), "Global\\C:/Tools/tool.exe-exceptions.log/Lock");
}

TEST(ExceptionLog, AnEntryHoldsBannerModulesAndTheClosingHeadingInUtf16WithCrLf) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "entry.log";
  crash::win32::exception_log_t log(crash::win32::exception_log_t::SystemStartup());
  ASSERT_TRUE(log.SetLogPath(path.c_str()));
  EXPECT_FALSE(log.SetLogPath(nullptr));
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = 0xC0000005;
  record.ExceptionAddress = reinterpret_cast<void*>(0x1234);
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  log.WriteEntry(&pointers);

  const std::string bytes = testsupport::read_file(path);
  ASSERT_GT(bytes.size(), 2u);
  // No byte-order mark: the entry starts with its empty first line.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\r\0\n\0", 4));
  const std::string text = Utf16File(path);
  EXPECT_THAT(text, StartsWith("\r\n////////"));
  EXPECT_THAT(text, HasSubstr("\r\n// Exception: 0xc0000005, Address: 0x00001234, Date/Time "));
  // The time's own line feed ends its line.
  const std::string exe = crash::win32::GetModuleFileNameText(nullptr).value_or("?");
  const std::string exeName = exe.substr(exe.rfind('\\') + 1);
  EXPECT_THAT(text, HasSubstr("\r\n// Process " + exeName + " (" + exe + "), Process ID: 0x"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nLoaded modules:\r\n\r\n\r\n0x"));
  // One line per module: range, name, path, version; then the symbols' state and an empty line.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_THAT(lower, HasSubstr("kernel32.dll"));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(0x[0-9a-f]{8} - 0x[0-9a-f]{8} \S+ \(.*\) [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+, )")));
  EXPECT_THAT(text, HasSubstr("symbols loaded\r\n\r\n\r\n"));
  EXPECT_TRUE(text.size() >= 17 && text.compare(text.size() - 17, 17, "Stack frames:\r\n\r\n") == 0) << text;
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
}

TEST(ExceptionLog, WithoutDbgHelpTheFileIsUntouched) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "entry.log";
  testsupport::write_file(path, "before");
  crash::win32::exception_log_t::startup_t startup;
  startup.modulePath = "C:\\Tools\\tool.exe";
  crash::win32::exception_log_t log(startup);
  log.SetLogPath(path.c_str());
  EXCEPTION_RECORD record = {};
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  log.WriteEntry(&pointers);
  EXPECT_EQ(testsupport::read_file(path), "before");
}

TEST(Backtrace, ExceptionCodeAddressModuleBaseAndFramesGoToTheLog) {
  test::core_log_capture_t log;
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = 0xC00000FD;
  record.ExceptionAddress = reinterpret_cast<void*>(0xABC);
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  crash::win32::PrintBacktrace(&pointers);
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Printing backtrace");
  EXPECT_EQ(lines[1], "  Exception code: 0x00000000c00000fd");
  EXPECT_EQ(lines[2], "  Exception address: 0x0000000000000abc");
  char base[40];
  std::snprintf(base, sizeof(base), "0x%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr))));
  EXPECT_EQ(lines[3], std::string("  Executable base address: ") + base);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_LE(lines.size(), 4u + 16u);
  for (std::size_t i = 4; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("  Frame 0x[0-9a-f]{16}"))) << lines[i];

  test::core_log_capture_t bare;
  crash::win32::PrintBacktrace(nullptr);
  ASSERT_GE(bare.lines().size(), 2u);
  EXPECT_EQ(bare.lines()[1], std::string("  Executable base address: ") + base);
}

}  // namespace
