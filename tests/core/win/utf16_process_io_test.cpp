// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/utf16_process_io.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace utf16_process_io_test {

TEST(Utf8Arguments, EveryArgumentArrivesWholeAsUtf8) {
  // Besides plain text, the arguments cover characters of two and three UTF-8 bytes, an empty
  // text, a character outside the basic plane and a lone surrogate, which becomes U+FFFD, the
  // bytes EF BF BD.
  const std::vector<std::wstring> wide = {
      L"extract.exe", L"-dir", L"C:\\backups\\caf\u00e9 \u65e5\u672c\\job.ksf", L"", L"\U0001F600", L"lone \xD800 half",
  };
  const std::vector<std::string> utf8 = {
      "extract.exe", "-dir", "C:\\backups\\caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\\job.ksf", "", "\xF0\x9F\x98\x80",
      "lone \xEF\xBF\xBD half",
  };
  std::vector<const wchar_t*> argv;
  for (const auto& text : wide) argv.push_back(text.c_str());
  argv.push_back(nullptr);
  win::utf8_arguments_t arguments(static_cast<int>(wide.size()), argv.data());
  ASSERT_EQ(arguments.argc(), static_cast<int>(utf8.size()));
  EXPECT_EQ(arguments.texts(), utf8);
  for (int i = 0; i < arguments.argc(); ++i) EXPECT_EQ(std::string(arguments.argv()[i]), utf8[i]) << i;
  // As with main's argv, a null pointer follows the last argument.
  EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
}

TEST(Utf8Arguments, NoArgumentsGiveAnEmptyArgv) {
  // The null argv must not be read when the count is zero.
  win::utf8_arguments_t arguments(0, nullptr);
  EXPECT_EQ(arguments.argc(), 0);
  EXPECT_EQ(arguments.argv()[0], nullptr);
}

// In a child process: the switch is for the process's whole life. The
// child runs this body again, so the file's name is fixed (in the current
// folder, the test's build folder).
TEST(Utf16StdStreams, WideOutputIsWrittenAsUtf16TextWithCarriageReturns) {
  const std::string path = "utf16_std_streams_test.out";
  std::remove(path.c_str());
  // Exit code 2 tells a failed freopen apart from success. The child flushes by hand because _Exit
  // need not write out buffered text.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(2);
        win::SetStdStreamsToUtf16Text();
        std::fputws(L"caf\u00e9 \u65e5\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The length is given because the text holds zero bytes: eight UTF-16 units of two bytes make
  // 16. U+65E5 is stored low byte first as E5 65, and no byte order mark is expected.
  const std::string expected("c\0a\0f\0\xE9\0 \0\xE5\x65\r\0\n\0", 16);
  EXPECT_EQ(testsupport::read_file(path), expected);
  std::remove(path.c_str());
}

}  // namespace utf16_process_io_test
