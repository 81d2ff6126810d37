// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddboost/ddboost_creds.h"
#include "ddboost/ddboost_options.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"

namespace {

using ddboost::CDDBoostPath;

// A call that returns gives "(no error)", so an expected exception that never comes shows up as a
// plain difference of texts. Only std::exception is caught; anything else passes through to the
// test framework.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DDBoostPath, ParsesStorageUnitAndPath) {
  struct case_t {
    std::wstring text;
    std::wstring storage, unit, path;
  };
  // The scheme is matched in any case. The storage ends at the first ":" and the unit at the first
  // "@" after it, so "SU:x" is a unit and "a@b" a path. Spaces around storage and unit are
  // trimmed, a tab is not, and the path keeps its trailing space. Empty parts are accepted.
  const std::vector<case_t> cases = {
      {L"DDBOOST://dd1:SU@/dir/f", L"dd1", L"SU", L"/dir/f"},
      {L"ddboost:// dd1 : SU @/p ", L"dd1", L"SU", L"/p "},
      {L"ddboost://dd1:SU:x@/p", L"dd1", L"SU:x", L"/p"},
      {L"ddboost://dd1:SU@a@b", L"dd1", L"SU", L"a@b"},
      {L"ddboost://:@", L"", L"", L""},
      {L"ddboost://\tdd1:SU@p", L"\tdd1", L"SU", L"p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::wstr_to_utf8(c.text));
    const auto path = CDDBoostPath::Parse(c.text);
    EXPECT_EQ(path->GetStorageW(), c.storage);
    EXPECT_EQ(path->GetUnitW(), c.unit);
    EXPECT_EQ(path->GetPathW(), c.path);
  }
  // ToWString writes the scheme in lower case however it was typed.
  EXPECT_EQ(CDDBoostPath::Parse(L"DDBOOST://dd1:SU@/dir/f")->ToWString(), L"ddboost://dd1:SU@/dir/f");
  EXPECT_EQ(CDDBoostPath::Parse(std::string("ddboost://dd1:SU@/a/b"))->ToLogString(), "[dd1] SU:/a/b");
}

TEST(DDBoostPath, MalformedTextsAreRefusedWithTheWholeInput) {
  // In turn: the marks in the wrong order, no marks, no scheme, another scheme, a scheme cut short
  // and an empty text. The last gives "Invalid DDBoost path: ." with nothing between the colon and
  // the full stop.
  for (const std::string text : {"ddboost://dd1@SU:/p", "ddboost://dd1/SU/p", "dd1:SU@/p", "nfs://dd1:SU@/p",
                                 "ddboost:/", ""}) {
    EXPECT_EQ(ErrorOf([&] { CDDBoostPath::Parse(text); }), "Invalid DDBoost path: " + text + ".");
  }
}

TEST(DDBoostPath, NamesAndChildren) {
  struct case_t {
    std::wstring path, name, child;
  };
  // At most one separator is added, and none is taken away: "/a" and "b" get one, "/a/" and "/b"
  // keep both as "/a//b". An empty name leaves the path as it is, and an empty path gives the name
  // alone, without a leading separator.
  const std::vector<case_t> appends = {
      {L"/a", L"b", L"/a/b"}, {L"/a/", L"b", L"/a/b"}, {L"/a/", L"/b", L"/a//b"},
      {L"/a", L"/b", L"/a/b"}, {L"/a", L"", L"/a"},    {L"", L"b", L"b"},
  };
  for (const auto& c : appends) {
    const auto child = CDDBoostPath::Create(L"dd1", L"SU", c.path)->Append(c.name);
    EXPECT_EQ(child->GetPathW(), c.child) << util::wstr_to_utf8(c.path) << " + " << util::wstr_to_utf8(c.name);
    EXPECT_EQ(child->GetStorageW(), L"dd1");
    EXPECT_EQ(child->GetUnitW(), L"SU");
  }
  // One trailing separator is passed over before the last part is taken, so "/a/b/" gives "b".
  // "//" still has a separator at its end after that and gives an empty name.
  const std::vector<std::pair<std::wstring, std::wstring>> names = {
      {L"", L""}, {L"/", L""}, {L"x", L"x"}, {L"a/b/c", L"c"}, {L"/a/b/", L"b"}, {L"//", L""}};
  for (const auto& [path, name] : names) {
    EXPECT_EQ(CDDBoostPath::Create(L"s", L"u", path)->GetName(), name) << util::wstr_to_utf8(path);
  }
}

TEST(DDBoostOptions, NoKeyGivesEveryDefaultAndNoLine) {
  // The test registry outlives single tests, so values left by another would otherwise count as
  // settings here.
  ddboosttest::Registry().Clear();
  log_capture_t log;
  // The constructor reads the registry, so the capture has to be open before this line.
  const ddboost::CDDBoostOptions options;
  EXPECT_EQ(options.DDBoostLogLevel, 2u);
  EXPECT_EQ(options.DDBoostRetryCount, 0u);
  EXPECT_EQ(options.DDBoostRetryOpenFileCount, 10u);
  EXPECT_EQ(options.DDBoostRetryWaitSec, 5u);
  EXPECT_EQ(options.DDBoostOperationTimeoutSec, 1200u);
  EXPECT_FALSE(options.DDBoostDspReopenFileDisable);
  EXPECT_EQ(options.DDBoostDspCheckFreqGb, 2u);
  EXPECT_EQ(options.DDBoostMultiReadThreadCount, 32u);
  EXPECT_EQ(options.DDBoostMultiReadBlockSize, 1048576u);
  EXPECT_TRUE(options.DDBoostSkipInvalidSymbolsEnable);
  EXPECT_EQ(options.DDBoostMaxConnectionsCount, 60u);
  EXPECT_FALSE(options.DDBoostLogMaxConnectionsLimitExceeded);
  EXPECT_EQ(options.DDBoostCheckConnectionTimeoutSec, 60u);
  EXPECT_FALSE(options.DDBoostFileConnectionStatsLoggingEnabled);
  EXPECT_EQ(log.text().find("Non-default option"), std::string::npos) << log.text();
}

TEST(DDBoostOptions, ValuesOfTheThirtyTwoBitViewAreLoggedAndUsed) {
  ddboosttest::Registry().Clear();
  const std::wstring key = ddboost::kDDBoostRegistryKey;
  ddboosttest::Registry().SetDword(key, L"DDBoostRetryCount", 3, win::reg_view_t::k32);
  ddboosttest::Registry().SetDword(key, L"DDBoostSkipInvalidSymbolsEnable", 0, win::reg_view_t::k32);
  ddboosttest::Registry().SetDword(key, L"DDBoostLogLevel", 2, win::reg_view_t::k32);
  // The 64-bit view is not where the client's values live.
  ddboosttest::Registry().SetDword(key, L"DDBoostRetryWaitSec", 9);
  log_capture_t log;
  const ddboost::CDDBoostOptions options;
  // Emptied before the checks: the options keep what they read when constructed and do not go back
  // to the registry.
  ddboosttest::Registry().Clear();
  EXPECT_EQ(options.DDBoostRetryCount, 3u);
  // A stored 0 turns off a switch that is on by default.
  EXPECT_FALSE(options.DDBoostSkipInvalidSymbolsEnable);
  // The 9 was written without the 32-bit view, so the default of 5 stays and no line is logged for
  // it.
  EXPECT_EQ(options.DDBoostRetryWaitSec, 5u);
  const std::string text = log.text();
  EXPECT_NE(text.find("Non-default option 'DDBoostRetryCount': 3"), std::string::npos) << text;
  EXPECT_NE(text.find("Non-default option 'DDBoostSkipInvalidSymbolsEnable': 0"), std::string::npos) << text;
  // Present, so logged even though it equals the default.
  EXPECT_NE(text.find("Non-default option 'DDBoostLogLevel': 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("DDBoostRetryWaitSec"), std::string::npos) << text;
}

TEST(DDBoostCreds, FoundWithoutRegardToCaseAndMissingPairsNamed) {
  ddboost::CDDBoostCredsMngr creds;
  creds.Add(L"DD1", L"SU", L"user", L"pwd", 1);
  // The pair was added as DD1 and SU; lookup ignores case in both names.
  const auto found = creds.GetCredentials(L"dd1", L"su");
  EXPECT_EQ(found->user, L"user");
  EXPECT_EQ(found->password, L"pwd");
  EXPECT_EQ(found->encryption, 1u);
  // A failed lookup throws and never returns null, and the message repeats the names as the caller
  // spelled them.
  EXPECT_EQ(ErrorOf([&] { creds.GetCredentials(L"dd2", L"SU"); }),
            "Credentials for storage unit SU on storage dd2 was not found.");
  // The key joins the names with "-", so these two pairs are one entry.
  creds.Add(L"a-b", L"c", L"first", L"p", 0);
  EXPECT_EQ(creds.GetCredentials(L"a", L"b-c")->user, L"first");
}

}  // namespace
