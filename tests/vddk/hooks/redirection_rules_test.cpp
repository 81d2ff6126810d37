// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/logging/log_capture.h"
#include "vddk/hooks/redirection_rules.h"

namespace disklib::hook {
namespace {

std::string Ipv4(unsigned port) {
  std::string address(16, '\0');
  address[0] = 2;  // AF_INET, little-endian
  address[2] = static_cast<char>(port >> 8);
  address[3] = static_cast<char>(port & 0xFF);
  address[4] = 127;
  address[7] = 1;
  return address;
}

TEST(RedirectionRules, TheHostIdentifierHasSixteenNumbersWithAHyphenInTheMiddle) {
  const std::string id = kHostIdentifier;
  ASSERT_EQ(id.size(), 47u);
  for (std::size_t i = 0; i < 16; ++i) {
    for (const char digit : {id[i * 3], id[i * 3 + 1]}) {
      EXPECT_TRUE((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')) << i;
    }
    if (i < 15) {
      EXPECT_EQ(id[i * 3 + 2], i == 7 ? '-' : ' ') << i;
    }
  }
  EXPECT_EQ(std::wstring(kHostIdentifierWide), std::wstring(id.begin(), id.end()));
}

TEST(RedirectionRules, OnlyAnIpv4ConnectionToPort443MovesToTheVicPort) {
  struct case_t {
    unsigned port;
    int length;
    std::uint32_t vicPort;
    int expected;  // -1: unchanged
  } cases[] = {
      {443, 16, 443, -1},  {902, 16, 443, -1},  {443, 16, 8443, 8443},
      {902, 16, 8443, -1}, {443, 28, 8443, -1}, {443, 16, 0x10000 + 8443, 8443},
  };
  for (const auto& c : cases) {
    const std::string address = Ipv4(c.port);
    std::string given = address;
    if (c.length == 28) given.resize(28, '\0');
    const auto moved = SubstituteVicPort(given.data(), c.length, c.vicPort);
    if (c.expected < 0) {
      EXPECT_FALSE(moved) << c.port << " " << c.length << " " << c.vicPort;
      continue;
    }
    ASSERT_TRUE(moved);
    std::string expected = Ipv4(static_cast<unsigned>(c.expected));
    EXPECT_EQ(*moved, expected) << "the same address, another port";
  }
  EXPECT_FALSE(SubstituteVicPort(nullptr, 16, 8443));
}

TEST(RedirectionRules, SwitchesAreStoredAndLogged) {
  log_capture_t capture;
  SetVicPort(8443);
  EXPECT_EQ(GetVicPort(), 8443u);
  EnableRegRedirection(true);
  EXPECT_TRUE(IsRegRedirectionEnabled());
  EnableRegRedirection(false);
  EXPECT_FALSE(IsRegRedirectionEnabled());
  SetVicPort(443);
  EXPECT_THAT(capture.text(), testing::HasSubstr("Setting VIC port to 8443"));
  EXPECT_THAT(capture.text(), testing::HasSubstr("Enable reg redirection is true"));
  EXPECT_THAT(capture.text(), testing::HasSubstr("Enable reg redirection is false"));
}

TEST(RedirectionRules, TheVolatileKeyIsMatchedExactly) {
  EXPECT_TRUE(IsVolatileKeyName("SOFTWARE\\VMware, Inc.\\volatile"));
  EXPECT_TRUE(IsVolatileKeyName(L"SOFTWARE\\VMware, Inc.\\volatile"));
  for (const char* other : {"software\\VMware, Inc.\\volatile", "SOFTWARE\\VMware, Inc.\\volatile\\x",
                            "SOFTWARE\\VMware, Inc.\\volatil", ""}) {
    EXPECT_FALSE(IsVolatileKeyName(other)) << other;
    const std::string narrow = other;
    EXPECT_FALSE(IsVolatileKeyName(std::wstring(narrow.begin(), narrow.end()).c_str())) << other;
  }
  EXPECT_FALSE(IsVolatileKeyName(static_cast<const char*>(nullptr)));
}

TEST(RedirectionRules, TheHostIdentifierAnswersOnlyAFullQueryOfATrackedKeyWhileSwitchedOn) {
  EnableRegRedirection(true);
  const std::uint32_t small = 47, narrow = 48, wideSmall = 95, wide = 96;
  EXPECT_TRUE(AnswersHostIdentifier(true, &narrow, false, true, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, &small, false, true, true));
  EXPECT_TRUE(AnswersHostIdentifier(true, &wide, true, true, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, &wideSmall, true, true, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, &narrow, true, true, true)) << "48 bytes hold no wide identifier";
  EXPECT_FALSE(AnswersHostIdentifier(false, &narrow, false, true, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, nullptr, false, true, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, &narrow, false, false, true));
  EXPECT_FALSE(AnswersHostIdentifier(true, &narrow, false, true, false));
  EnableRegRedirection(false);
  EXPECT_FALSE(AnswersHostIdentifier(true, &narrow, false, true, true));
}

TEST(RedirectionRules, TheCounterWaitsAtMostTenTimesForAGreaterReading) {
  struct case_t {
    std::vector<std::int64_t> readings;
    bool growing;
    std::int64_t last;
    int expectedReads;
    std::int64_t expectedValue;
  } cases[] = {
      {{5}, false, 9, 1, 5},                              // switched off
      {{10}, true, 9, 1, 10},                             // already greater
      {{9, 9, 12}, true, 9, 3, 12},                       // equal twice, then greater
      {std::vector<std::int64_t>(20, 9), true, 9, 11, 9},  // never greater: ten more reads
  };
  for (const auto& c : cases) {
    int reads = 0, waits = 0;
    std::int64_t last = c.last, value = 0;
    const bool ok = ReadGrowingCounter(
        &value, last, c.growing,
        [&](std::int64_t* out) {
          *out = c.readings[static_cast<std::size_t>(reads++)];
          return true;
        },
        [&] { ++waits; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(reads, c.expectedReads);
    EXPECT_EQ(waits, c.expectedReads - 1);
    EXPECT_EQ(value, c.expectedValue);
    if (c.growing) {
      EXPECT_EQ(last, c.expectedValue);
    }
  }
  // A failed first reading is returned as it is; a failed re-reading ends the wait.
  std::int64_t last = 3, value = 0;
  EXPECT_FALSE(ReadGrowingCounter(&value, last, true, [](std::int64_t*) { return false; }, [] {}));
  EXPECT_EQ(last, 3);
  int reads = 0;
  EXPECT_TRUE(ReadGrowingCounter(
      &value, last, true,
      [&](std::int64_t* out) {
        *out = 3;
        return reads++ == 0;
      },
      [] {}));
  EXPECT_EQ(reads, 2);
}

TEST(RedirectionRules, ARefusedVolumeLockIsRetriedTenTimesOnlyDuringTheOpen) {
  struct case_t {
    std::uint32_t code;
    std::uint32_t error;
    bool retrying;
    bool ignoreLocked;
    int succeedAt;  // 0: never
    bool expected;
    int expectedCalls;
  } cases[] = {
      {kLockVolumeCode, 5, false, false, 0, false, 1},  // outside the open: at once
      {kLockVolumeCode, 5, true, false, 4, true, 4},
      {kLockVolumeCode, 5, true, false, 0, false, 11},
      {kLockVolumeCode, 5, true, true, 0, true, 11},
      {kLockVolumeCode, 6, true, false, 2, false, 1},  // another error
      {0x90020, 5, true, false, 2, false, 1},          // another control code
  };
  for (const auto& c : cases) {
    int calls = 0, waits = 0;
    const bool result = LockVolumeWithRetry(
        c.code, c.retrying, c.ignoreLocked,
        [&](std::uint32_t& error) {
          ++calls;
          error = calls == c.succeedAt ? 0 : c.error;
          return calls == c.succeedAt;
        },
        [&] { ++waits; });
    EXPECT_EQ(result, c.expected) << c.code << " " << c.error << " " << c.succeedAt;
    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_EQ(waits, c.expectedCalls - 1);
  }
}

TEST(RedirectionRules, UserNamesLoseOnlyCharactersAbove255WithinTheirSize) {
  std::wstring name = L"J\u00f6rg\u0416\u4e2d\u0416";
  FoldUserName(name.data(), 6);
  EXPECT_EQ(name, L"J\u00f6rg__\u0416");
}

TEST(RedirectionRules, OnlyWidenedUtf8BytesOfTheLibrarysTemporaryFolderAreDecodingCandidates) {
  const std::string bytes = "C:\\T\\KolvaBackup\\KolvaAgent-7\\c.533am\\vmware-J\xc3\xb6rg\\f";
  std::wstring widened;
  for (const unsigned char c : bytes) widened.push_back(static_cast<wchar_t>(c));
  EXPECT_EQ(WidenedUtf8Candidate(widened), bytes);
  std::wstring withWide = widened;
  withWide += L'\u0416';
  EXPECT_FALSE(WidenedUtf8Candidate(withWide));
  for (const std::string& other : {std::string("C:\\T\\KolvaBackup\\KolvaAgent-7\\x"), std::string("C:\\vmware-x"),
                                   std::string("C:\\kolvabackup\\KolvaAgent-7\\vmware-x")}) {
    EXPECT_FALSE(WidenedUtf8Candidate(std::wstring(other.begin(), other.end()))) << other;
  }
}

TEST(RedirectionRules, DevicePathsBeginWithTwoBackslashes) {
  EXPECT_TRUE(MayBeDevicePath(std::string("\\\\.\\PhysicalDrive3")));
  EXPECT_TRUE(MayBeDevicePath(std::wstring(L"\\\\.\\PhysicalDrive3")));
  EXPECT_FALSE(MayBeDevicePath(std::string("C:\\disk")));
  EXPECT_FALSE(MayBeDevicePath(std::string("\\")));
}

}  // namespace
}  // namespace disklib::hook
