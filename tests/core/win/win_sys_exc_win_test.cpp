// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "core/exc/win_sys_exc.h"
#include "core/win/system_error_text.h"
#include "core/win/windows_api.h"

namespace {

// What the system itself says, asked apart from the code under test.
std::string SystemText(DWORD code, HMODULE module = nullptr) {
  char buffer[512] = {};
  const DWORD flags = (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) |
                      FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageA(flags, module, code, module != nullptr ? 0 : 0x409, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(WinSysExcWin, AccessDeniedCarriesTheSystemsEnglishText) {
  const exc::win_sys_exc_t e("Failed to open file [%1].", "C:\\x", 5);
  ASSERT_EQ(e.get_lines().size(), 3u);
  EXPECT_EQ(e.get_lines()[0].text, "Access denied.");
  EXPECT_FALSE(e.get_lines()[0].trace);
  EXPECT_EQ(e.get_lines()[1].text, "Failed to open file [C:\\x].");
  EXPECT_EQ(e.get_lines()[2].text, "Error code: 5");
  EXPECT_TRUE(e.get_lines()[2].trace);
  EXPECT_EQ(win::GetSystemErrorText(5), "Access denied.\r\n");
  EXPECT_EQ(win::GetErrorMessage(5), "Access denied.");
}

TEST(WinSysExcWin, WinInetCodesComeFromItsModuleOnlyWhenLoaded) {
  constexpr DWORD kTimeout = 12002;
  ASSERT_EQ(SystemText(kTimeout), "") << "the system's own table has no WinINet texts here";
  const std::string library = std::system_category().message(static_cast<int>(kTimeout));
  if (GetModuleHandleW(L"wininet.dll") == nullptr) {
    EXPECT_EQ(win::GetErrorMessage(kTimeout), library);
  }
  const HMODULE wininet = LoadLibraryW(L"wininet.dll");
  ASSERT_NE(wininet, nullptr);
  const std::string own = SystemText(kTimeout, wininet);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(win::GetErrorMessage(kTimeout), own);
  EXPECT_NE(own, library);
}

TEST(WinSysExcWin, CodeWithoutAnyTextStillHasAFirstLine) {
  const exc::win_sys_exc_t e(0x2FFFFFFF);
  EXPECT_EQ(e.get_lines()[0].text, std::system_category().message(0x2FFFFFFF));
  EXPECT_FALSE(e.get_lines()[0].text.empty());
}

TEST(NtStatusExcWin, InvalidParameterReadsAsItsWin32Hresult) {
  EXPECT_EQ(win::NtStatusToHresult(0xC000000Du), 0x80070057u);
  EXPECT_EQ(win::NtStatusToHresult(0), 0u);
  const exc::CNtStatusExc e("Failed to query the volume.", 0xC000000Du);
  ASSERT_EQ(e.get_lines().size(), 3u);
  EXPECT_EQ(e.get_lines()[0].text, "NT status code: 3221225485");
  EXPECT_EQ(e.get_lines()[1].text, SystemText(0x80070057u));
  EXPECT_FALSE(e.get_lines()[1].text.empty());
  EXPECT_EQ(e.get_lines()[2].text, "Failed to query the volume.");
}

}  // namespace
