// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/registry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::what_of;
using win::reg_view_t;

const std::wstring kProductKey = L"SOFTWARE\\Kolva\\Kolva Kolvadesk";

TEST(Registry, TheTwoViewsOfOnePathAreTwoKeys) {
  win::memory_registry_t registry;
  registry.SetDword(kProductKey, L"Level", 64);
  registry.SetDword(kProductKey, L"Level", 32, reg_view_t::k32);
  EXPECT_EQ(win::QueryDword(*registry.OpenKey(kProductKey), L"Level"), std::optional<std::uint32_t>(64));
  EXPECT_EQ(win::QueryDword(*registry.OpenKey(kProductKey, reg_view_t::k64), L"level"),
            std::optional<std::uint32_t>(64));
  EXPECT_EQ(win::QueryDword(*registry.OpenKey(L"software\\kolva\\KOLVA KOLVADESK", reg_view_t::k32), L"Level"),
            std::optional<std::uint32_t>(32));

  // A key made in one view is missing in the other.
  registry.CreateKey(L"SOFTWARE\\Only64");
  EXPECT_EQ(what_of([&] { registry.OpenKey(L"SOFTWARE\\Only64", reg_view_t::k32); }),
            "The system cannot find the file specified. Registry key: [SOFTWARE\\Only64].");
}

TEST(Registry, ACreatedKeyTakesDwordsThatReadBack) {
  win::memory_registry_t registry;
  const std::shared_ptr<win::reg_key_t> created = registry.CreateKey(L"SOFTWARE\\New", reg_view_t::k32);
  created->SetDword(L"Count", 0xFFFFFFFFu);
  EXPECT_EQ(win::QueryDword(*created, L"Count"), std::optional<std::uint32_t>(0xFFFFFFFFu));
  const auto reopened = registry.OpenKey(L"SOFTWARE\\New", reg_view_t::k32);
  EXPECT_EQ(win::QueryDword(*reopened, L"count"), std::optional<std::uint32_t>(0xFFFFFFFFu));
  // A DWORD is no QWORD.
  EXPECT_EQ(what_of([&] { win::QueryQword(*reopened, L"Count"); }),
            "Unexpected registry type: [4].\n--tr:Cannot retrieve a registry value. Value name: [Count].");

  // Creating an existing key keeps its values.
  EXPECT_EQ(win::QueryDword(*registry.CreateKey(L"SOFTWARE\\NEW", reg_view_t::k32), L"Count"),
            std::optional<std::uint32_t>(0xFFFFFFFFu));
}

TEST(Registry, WritesAndCreationsThatFailNameWhatWasAsked) {
  win::memory_registry_t registry;
  registry.AddKey(kProductKey);
  EXPECT_EQ(what_of([&] { registry.OpenKey(kProductKey)->SetDword(L"Level", 7); }),
            "Access is denied.\nFailed to store DWORD value [Level]. Specified data: [7].");
  registry.FailQuery(kProductKey, L"Broken", "The device is not ready.");
  EXPECT_EQ(what_of([&] { registry.CreateKey(kProductKey)->SetDword(L"Broken", 1); }),
            "The device is not ready.\nFailed to store DWORD value [Broken]. Specified data: [1].");
  registry.FailOpen(L"SOFTWARE\\Locked", "Access is denied.");
  EXPECT_EQ(what_of([&] { registry.CreateKey(L"SOFTWARE\\Locked"); }),
            "Access is denied.\nFailed to create subkey [SOFTWARE\\Locked].");
}

TEST(Registry, TheProductRegistryOfThisBuildIsOneMemoryRegistry) {
  auto* memory = dynamic_cast<win::memory_registry_t*>(&win::GetProductRegistry());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(&win::GetProductRegistry(), memory);
  memory->SetDword(kProductKey, L"FilledByTest", 5);
  EXPECT_EQ(win::QueryDword(*win::GetProductRegistry().OpenKey(kProductKey), L"FilledByTest"),
            std::optional<std::uint32_t>(5));
  memory->Clear();
  EXPECT_NE(what_of([] { win::GetProductRegistry().OpenKey(kProductKey); }), testsupport::kNoException);
}

// Writers through keys and readers of the registry at once.
TEST(Registry, KeysOfOneRegistryAreUsedFromSeveralThreads) {
  win::memory_registry_t registry;
  const std::shared_ptr<win::reg_key_t> key = registry.CreateKey(kProductKey);
  constexpr int kThreads = 4;
  constexpr std::uint32_t kWrites = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring name = L"V" + std::to_wstring(t);
      for (std::uint32_t i = 1; i <= kWrites; ++i) {
        key->SetDword(name, i);
        registry.SetString(kProductKey, L"S" + std::to_wstring(t), std::to_wstring(i));
        const auto read = win::QueryDword(*registry.OpenKey(kProductKey), name);
        ASSERT_TRUE(read.has_value());
        ASSERT_GE(*read, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(win::QueryDword(*key, L"V" + std::to_wstring(t)), std::optional<std::uint32_t>(kWrites));
  }
}

}  // namespace
