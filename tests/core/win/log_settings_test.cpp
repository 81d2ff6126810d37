// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/log_settings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "tests/core/win/scoped_test_key.h"

namespace {

using plant_t = std::function<void(const test::scoped_test_key_t&)>;

TEST(WinRegistryLogSettings, LimitsAreReadOnlyWhenBothAreThereWithTheirTypes) {
  const test::scoped_test_key_t root(L"LogLimits");
  const struct {
    const char* label;
    plant_t plant;
    bool result;
    std::uint64_t size;  // after the read; 7 and 9 are what the outputs held before
    std::uint32_t count;
  } cases[] = {
      {"no key", [](const auto&) {}, false, 7, 9},
      {"dword size and count",
       [](const auto& k) {
         k.SetDword(L"AgentMaxLogSize", 1000);
         k.SetDword(L"AgentMaxLogCount", 5000);
       },
       true, 1000, 5000},
      {"qword size and count",
       [](const auto& k) {
         k.SetQword(L"AgentMaxLogSize", 1ull << 33);
         k.SetDword(L"AgentMaxLogCount", 3);
       },
       true, 1ull << 33, 3},
      // The size is stored before the count fails; the caller then takes defaults for both.
      {"qword size without count", [](const auto& k) { k.SetQword(L"AgentMaxLogSize", 1ull << 33); }, false,
       1ull << 33, 9},
      {"size as text",
       [](const auto& k) {
         k.SetText(L"AgentMaxLogSize", L"1000");
         k.SetDword(L"AgentMaxLogCount", 3);
       },
       false, 7, 9},
      {"count as qword",
       [](const auto& k) {
         k.SetDword(L"AgentMaxLogSize", 0);
         k.SetQword(L"AgentMaxLogCount", 3);
       },
       false, 0, 9},
      {"count without size", [](const auto& k) { k.SetDword(L"AgentMaxLogCount", 3); }, false, 7, 9},
  };
  for (const auto& c : cases) {
    root.Remove();
    c.plant(root);
    std::uint64_t size = 7;
    std::uint32_t count = 9;
    EXPECT_EQ(win::ReadLogLimits(size, count, root.path()), c.result) << c.label;
    EXPECT_EQ(size, c.size) << c.label;
    EXPECT_EQ(count, c.count) << c.label;
  }
}

TEST(WinRegistryLogSettings, LogDirectoryIsATextValueOfTheKey) {
  const test::scoped_test_key_t root(L"LogDirectory");
  std::wstring folder = L"unchanged";
  EXPECT_FALSE(win::GetLogDirectory(folder, root.path()));
  root.SetDword(L"LogDirectory", 1);
  EXPECT_FALSE(win::GetLogDirectory(folder, root.path()));
  EXPECT_EQ(folder, L"unchanged");
  root.SetText(L"LogDirectory", L"D:\\Logs", REG_EXPAND_SZ);
  EXPECT_TRUE(win::GetLogDirectory(folder, root.path()));
  EXPECT_EQ(folder, L"D:\\Logs");
}

TEST(WinRegistryLogSettings, LogPathsLieInTheConfiguredOrTheDefaultFolder) {
  const std::wstring all = util::filesys::GetAllUsersProfile();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(win::GetDefaultLogFolder(), all + L"\\Kolva\\Backup\\");
  const std::string defaults = util::wstr_to_utf8(win::GetDefaultLogFolder());

  const struct {
    const char* path;
    const wchar_t* configured;
    const char* redirected;  // null: not redirected
  } cases[] = {
      {"D:\\Logs\\Sub\\agent.log", L"d:\\logs", "agent.log"},
      {"D:\\Logs\\Sub\\agent.log", L"D:\\Logs\\Sub\\Deeper", nullptr},
      {"D:\\Logs\\agent.log", L"D:\\Other", nullptr},
      {"D:/Logs/Sub/agent.log", L"D:\\LOGS\\", "agent.log"},
      {"D:\\Logs", L"D:\\Logs", "Logs"},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(win::RedirectLogPath(c.path, c.configured, out), c.redirected != nullptr) << c.path;
    EXPECT_EQ(out, c.redirected != nullptr ? defaults + c.redirected : "unchanged") << c.path;
  }
  std::string out;
  EXPECT_FALSE(win::RedirectLogPath("D:\\Logs\\a.log", std::wstring(), out));
}

}  // namespace
