// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/log_settings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
