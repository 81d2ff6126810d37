// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_connection.h"

#include <filesystem>
#include <list>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_storage.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using ddboosttest::ddboost_scope_t;
using testsupport::what_of;

using ddboosttest::Has;

// Runs connections and queries through the library context, with a scripted library that records
// its calls and can be told to fail a chosen one. A test opens a scope and adds credentials before
// connecting, because the context looks them up by storage and unit. A new connection reports the
// storage and has its DD OS version checked, and releasing the last reference disconnects it.
// Since scripted failures are picked by call number, the tests depend on how many library calls
// each operation makes.
std::shared_ptr<ddboost::CDDBoostConnection> Connect() {
  return ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
}

TEST(DDBoostConnection, EncryptionChoosesTheConnectCallAndItsConfiguration) {
  struct case_t {
    std::uint32_t encryption;
    const char* call;
    std::uint32_t atOffset100;
  };
  // Zero takes the plain call with user and password. The other values take the configuration
  // call, and 7 shows that a value above 2 is written as 2.
  const std::vector<case_t> cases = {
      {0, "ddp_connect_with_user_pwd", 0}, {1, "ddp_connect_with_config", 1},
      {2, "ddp_connect_with_config", 2},   {7, "ddp_connect_with_config", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encryption);
    ddboost_scope_t scope;
    scope.AddCreds(c.encryption);
    log_capture_t log;
    const auto connection = Connect();
    EXPECT_EQ(connection->GetName(), "dd1:1");
    const std::vector<std::string> connects = scope.Standin().CallsOf(c.call);
    ASSERT_EQ(connects.size(), 1u);
    // The password reaches the library but must not appear in the log.
    EXPECT_FALSE(Has(log.text(), "secret")) << log.text();
    EXPECT_TRUE(Has(log.text(), "Creating connection to storage 'dd1'. User: backup, Encryption: " +
                                    std::to_string(c.encryption)));
    EXPECT_TRUE(Has(log.text(), "Connection 'dd1:1' was successfully created.")) << log.text();
    EXPECT_TRUE(Has(log.text(), "Storage Model 'DD stand-in'. OS: 'Data Domain OS 7.10.0.0-1'. Serial: 'SN-dd1'."));
    if (c.encryption == 0) {
      EXPECT_EQ(connects[0], "ddp_connect_with_user_pwd 7 dd1 0 backup secret");
      continue;
    }
    EXPECT_EQ(connects[0], "ddp_connect_with_config 7 dd1 0 1");
    const std::vector<std::uint8_t> config = scope.Standin().Config();
    ASSERT_EQ(config.size(), 4264u);
    // The whole block is compared, so the bytes not set here must be zero. The user name starts at
    // 0 and the password at 32; the numbers are little-endian, so setting their lowest byte is
    // enough.
    std::vector<std::uint8_t> expected(4264, 0);
    std::memcpy(&expected[0], "backup", 6);
    std::memcpy(&expected[32], "secret", 6);
    expected[100] = static_cast<std::uint8_t>(c.atOffset100);
    expected[104] = 3;
    expected[4212] = 16;
    EXPECT_EQ(config, expected);
  }
}

TEST(DDBoostConnection, NamesOfTheFieldsLimitFillThemOrAreRefused) {
  ddboost_scope_t scope;
  // 32 bytes fill the user field to its end with no terminating zero, and the password follows
  // directly at 32. 64 bytes of password run up to 95, and the byte at 96 stays zero.
  const std::wstring user32(32, L'u');
  scope.AddCreds(1, user32, std::wstring(64, L'p'));
  Connect();
  const std::vector<std::uint8_t> config = scope.Standin().Config();
  ASSERT_EQ(config.size(), 4264u);
  EXPECT_EQ(std::string(config.begin(), config.begin() + 32), std::string(32, 'u'));
  EXPECT_EQ(std::string(config.begin() + 32, config.begin() + 96), std::string(64, 'p'));
  EXPECT_EQ(config[96], 0);

  scope.AddCreds(1, std::wstring(33, L'u'));
  EXPECT_EQ(what_of([] { Connect(); }), "The user name has 33 bytes: an encrypted connection carries at most 32.");
  scope.AddCreds(2, L"user", std::wstring(65, L'p'));
  EXPECT_EQ(what_of([] { Connect(); }), "The password has 65 bytes: an encrypted connection carries at most 64.");
  // The count is still that of the first connect: names that are too long are refused before the
  // library is called, not cut to fit.
  EXPECT_EQ(scope.Standin().Calls("ddp_connect_with_config"), 1);
}

TEST(DDBoostConnection, RefusedConnectsAreNamed) {
  struct case_t {
    std::uint32_t encryption;
    const char* call;
    std::int32_t status;
    std::string text;
  };
  // Status 5002 gets a text of its own about the connection limit, whichever call returned it.
  // Other statuses carry the library's message and the number at the end.
  const std::vector<case_t> cases = {
      {0, "ddp_connect_with_user_pwd", 5002,
       "Failed to connect to storage. Maximum number of opened connections cannot exceed 60. Storage: dd1, User: backup"},
      {1, "ddp_connect_with_config", 5002,
       "Failed to connect to storage. Maximum number of opened connections cannot exceed 60. Storage: dd1, User: backup"},
      {0, "ddp_connect_with_user_pwd", 5008,
       "Failed to connect to storage. Storage: dd1, User: backup\nstand-in: status 5008. Err: 5008"},
      {2, "ddp_connect_with_config", 5009,
       "Failed to connect to storage. Storage: dd1, User: backup\nstand-in: status 5009. Err: 5009"},
  };
  for (const auto& c : cases) {
    ddboost_scope_t scope;
    scope.AddCreds(c.encryption);
    scope.Standin().Fail(c.call, 1, c.status);
    EXPECT_EQ(what_of([] { Connect(); }), c.text);
    // Nothing was connected, so nothing is disconnected.
    EXPECT_EQ(scope.Standin().Calls("ddp_disconnect"), 0);
  }
  // A new scope has no credentials, so the lookup fails and the error names the unit and the
  // storage.
  ddboost_scope_t scope;
  EXPECT_EQ(what_of([] { Connect(); }), "Credentials for storage unit SU on storage dd1 was not found.");
}

TEST(DDBoostConnection, TheDdOsVersionDecides) {
  struct case_t {
    std::string os;
    std::string error;  // empty: accepted
    // False means the version could not be read, which is logged. By itself that does not refuse
    // the storage: "Data Domain OS 6.0" is accepted although it has too few parts.
    bool parsed;
  };
  const std::vector<case_t> cases = {
      {"Data Domain OS 5.4.0.8-404909", "", true},
      {"Data Domain OS 6.1.2.5-595467", "", true},
      {"Data Domain OS 5.3.1.0-1", "DD OS version 5.4 or later is required to use DDBoost", true},
      {"Data Domain OS 4.9.0.0-1", "DD OS version 5.4 or later is required to use DDBoost", true},
      {"Data Domain OS 6.0", "", false},
      {"Data Domain 7.1.0.0", "", false},
      // A number part that is no number fails the check itself.
      {"Data Domain OS x.1.0", "Cannot convert string value to signed integer. Given string: [x].", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    ddboost_scope_t scope;
    scope.AddCreds();
    scope.Standin().SetOs(c.os);
    log_capture_t log;
    const std::string error = what_of([] { Connect(); });
    // Only the first line of the error is compared, and a row without an error expects the marker
    // for no exception.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.error.empty() ? testsupport::kNoException : c.error);
    EXPECT_TRUE(Has(log.text(), "Checking that DD OS '" + c.os + "' is compatible with DDBoost Library."));
    EXPECT_EQ(Has(log.text(), "Parsing DD OS Version '" + c.os + "'. Failed."), !c.parsed) << log.text();
    // The incompatibility line belongs to versions that were read and found too old; the row with
    // "x" fails without it.
    EXPECT_EQ(Has(log.text(), "is not compatible."), Has(c.error, "5.4 or later")) << log.text();
    // Every connection made is released again.
    EXPECT_EQ(scope.Standin().OpenConnections(), 0);
  }
  std::int32_t major = 0;
  std::int32_t minor = 0;
  EXPECT_TRUE(ddboost::ParseDdOsMajorMinor("Data Domain OS 5.3.1.0-1", major, minor));
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 3);
}

TEST(DDBoostConnection, OsVersionPiecesAndTheRest) {
  struct case_t {
    std::string text;
    int major, minor, third;
    std::string rest;
  };
  // The text is cut at its first three dots and what follows is the rest, so "1.2.3.4.5-6" leaves
  // "4.5-6". With fewer dots the last piece becomes the rest: "6.1" gives major 6, minor 0 and
  // rest "1". A piece that is no number counts as 0, and a number keeps its low byte only: 300 -
  // 256 = 44.
  const std::vector<case_t> cases = {
      {"Data Domain OS 7.10.0.0-1", 7, 10, 0, "0-1"},
      {"Data Domain OS 6.1.2.5-595467", 6, 1, 2, "5-595467"},
      {"OS 1.2.3.4.5-6", 1, 2, 3, "4.5-6"},
      {"OS 6.1", 6, 0, 0, "1"},
      {"OS a.300.2.9", 0, 44, 2, "9"},
      {"", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const ddboost::CDDBoostOsVersion version(c.text);
    EXPECT_EQ(version.GetText(), c.text);
    EXPECT_EQ(version.GetMajor(), c.major) << c.text;
    EXPECT_EQ(version.GetMinor(), c.minor) << c.text;
    EXPECT_EQ(version.GetThird(), c.third) << c.text;
    EXPECT_EQ(version.GetRest(), c.rest) << c.text;
  }
}

TEST(DDBoostConnection, StorageQueries) {
  ddboost_scope_t scope;
  scope.AddCreds();
  {
    // This query connects by itself and lets go before returning, while the queries below work on
    // a connection the caller holds.
    const auto info = ddboost::storage::GetStorageInfo(L"dd1", L"SU");
    EXPECT_EQ(info->numbers[0], 1000u);
    EXPECT_EQ(info->numbers[3], 1003u);
    EXPECT_EQ(info->model, "DD stand-in");
    EXPECT_EQ(info->serial, "SN-dd1");
    EXPECT_EQ(info->version->GetMajor(), 7);
    EXPECT_EQ(scope.Standin().OpenConnections(), 0);
  }
  const auto connection = Connect();
  EXPECT_EQ(ddboost::GetCapabilities(connection), 0u);
  const auto unit = ddboost::GetUnitInfo(connection, L"SU");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->name, L"SU");
  EXPECT_EQ(unit->numbers[2], 33u);
  log_capture_t log;
  // A unit that does not exist is an ordinary answer: null, with no failure in the log. Another
  // status from the same call throws, as the end of this test shows.
  EXPECT_EQ(ddboost::GetUnitInfo(connection, L"missing"), nullptr);
  EXPECT_FALSE(Has(log.text(), "Failed")) << log.text();
  scope.Standin().Fail("ddp_get_capability", 0, 5040);
  EXPECT_EQ(what_of([&] { ddboost::GetCapabilities(connection); }),
            "Failed to get capability settings for storage dd1.\nstand-in: status 5040. Err: 5040");
  scope.Standin().Fail("ddp_get_storage_unit_info", 0, 5040);
  EXPECT_EQ(what_of([&] { ddboost::GetUnitInfo(connection, L"SU"); }),
            "Failed to get Unit 'SU' information.\nstand-in: status 5040. Err: 5040");
}

TEST(DDBoostConnection, UnitListsTakeTheCountTheLibraryWritesBack) {
  ddboost_scope_t scope;
  scope.AddCreds();
  const auto connection = Connect();
  EXPECT_EQ(ddboost::GetUnitsCount(connection), 1u);
  // These 24 directories and the existing SU make 25 units, more than the count query has room
  // for.
  for (int i = 0; i < 24; ++i) std::filesystem::create_directories(scope.Root() + "/dd1/U" + std::to_string(100 + i));
  // 25 units do not fit the 20 names of the count query: 5002 with the count.
  EXPECT_EQ(ddboost::GetUnitsCount(connection), 25u);
  std::list<std::wstring> units = {L"before"};
  ddboost::GetAllUnits(connection, units);
  // The names are appended and the list is not cleared: the one entry from before plus 25.
  ASSERT_EQ(units.size(), 26u);
  EXPECT_EQ(units.front(), L"before");
  EXPECT_EQ(*std::next(units.begin()), L"SU");
  EXPECT_EQ(units.back(), L"U123");
  const std::vector<std::string> asked = scope.Standin().CallsOf("ddp_get_storage_units_list");
  // Each count query asks with room for 20. Filling the list takes two calls, a count query and
  // then one with room for the 25 it reported.
  EXPECT_EQ(asked, (std::vector<std::string>{"ddp_get_storage_units_list room=20", "ddp_get_storage_units_list room=20",
                                             "ddp_get_storage_units_list room=20",
                                             "ddp_get_storage_units_list room=25"}));
  // Four calls were made so far, so this hits the next count query. Status 5004 is taken as no
  // units and not as an error.
  scope.Standin().Fail("ddp_get_storage_units_list", 5, 5004);
  EXPECT_EQ(ddboost::GetUnitsCount(connection), 0u);
  // Filling the list makes calls 6 and 7, so the count succeeds and the list call itself returns
  // 5004, which leaves the list empty.
  scope.Standin().Fail("ddp_get_storage_units_list", 7, 5004);
  units.clear();
  ddboost::GetAllUnits(connection, units);
  EXPECT_TRUE(units.empty());
  // Calls 8 and 9 belong to the next fill; here the second one fails with a status that is thrown.
  scope.Standin().Fail("ddp_get_storage_units_list", 9, 5040);
  EXPECT_EQ(what_of([&] { ddboost::GetAllUnits(connection, units); }),
            "Failed to get storage units. Storage: dd1\nstand-in: status 5040. Err: 5040");
}

TEST(DDBoostConnection, ALyingUnitCountSizesNoListAndReadsNoFurtherThanItsRoom) {
  ddboost_scope_t scope;
  scope.AddCreds();
  for (int i = 0; i < 2; ++i) std::filesystem::create_directories(scope.Root() + "/dd1/U" + std::to_string(i));
  const auto connection = Connect();
  scope.Standin().LieUnits(0xFFFFFFFF, 5002);
  // The plain count passes on what the library reports. The limit applies only when a list is to
  // be sized from it, before memory is taken for four billion names.
  EXPECT_EQ(ddboost::GetUnitsCount(connection), 0xFFFFFFFFu);
  std::list<std::wstring> units;
  EXPECT_EQ(what_of([&] { ddboost::GetAllUnits(connection, units); }),
            "Storage dd1 reports 4294967295 storage units, more than the 100000 a list may hold.");
  // The count query fails before writing, so the list asks with room for 20;
  // the library then claims 50 names with success: 20 are read.
  scope.Standin().LieUnits(50, 0);
  const int asked = scope.Standin().Calls("ddp_get_storage_units_list");
  // The count made so far plus one is the next call, which is the count query inside the fill.
  scope.Standin().Fail("ddp_get_storage_units_list", asked + 1, 5002);
  ddboost::GetAllUnits(connection, units);
  ASSERT_EQ(units.size(), 20u);
  // The two directories and SU are the only real names. The remaining 17 of the 20 places were not
  // written and read as empty strings.
  EXPECT_EQ(std::vector<std::wstring>(units.begin(), std::next(units.begin(), 4)),
            (std::vector<std::wstring>{L"SU", L"U0", L"U1", L""}));
}

TEST(DDBoostConnection, EachConnectionIsItsOwnAndDisconnectsWhenReleased) {
  ddboost_scope_t scope;
  scope.AddCreds();
  {
    const auto first = Connect();
    const auto second = Connect();
    EXPECT_NE(first->GetHandle(), second->GetHandle());
    EXPECT_EQ(scope.Standin().OpenConnections(), 2);
  }
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
  EXPECT_EQ(scope.Standin().Calls("ddp_connect_with_user_pwd"), 2);
  EXPECT_EQ(scope.Standin().Calls("ddp_disconnect"), 2);
  // A failing disconnect and a failing report after the connect are lines only.
  // Each connect reports the storage and checks its DD OS: two calls.
  scope.Standin().Fail("ddp_get_system_info", 5, 5040);
  scope.Standin().Fail("ddp_disconnect", 3, 5041);
  log_capture_t log;
  // The returned pointer is the only reference, so resetting it disconnects at once, while the log
  // is still being captured.
  Connect().reset();
  EXPECT_TRUE(Has(log.text(), "Failed to get information about storage 'dd1'.")) << log.text();
  EXPECT_TRUE(Has(log.text(), "Failed to disconnect from storage 'dd1'.")) << log.text();
}

// Threads connect at once from a context not yet loaded: one library load,
// one instance, and every connection its own and released.
TEST(DDBoostConnectionStress, ThreadsConnectInParallelOverOneLibrary) {
  ddboost_scope_t scope;
  scope.AddCreds();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // The threads share this counter, so it is atomic.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          // The connection lives for one round only, so each round also disconnects and the totals
          // below can be exact.
          const auto connection = Connect();
          if (connection->GetHandle() <= 0) ++failures;
          ddboost::GetCapabilities(connection);
        } catch (const std::exception&) {
          // An exception that left the thread's function would end the whole process, so it is
          // counted instead.
          ++failures;
        }
      }
    });
  }
  // The threads must have ended before the totals are read: 8 threads of 20 rounds make 160
  // connects and as many disconnects, over a single library start.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scope.Standin().Calls("ddp_init"), 1);
  EXPECT_EQ(scope.Standin().Calls("ddp_instance_create"), 1);
  EXPECT_EQ(scope.Standin().Calls("ddp_connect_with_user_pwd"), kThreads * kRounds);
  EXPECT_EQ(scope.Standin().Calls("ddp_disconnect"), kThreads * kRounds);
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

}  // namespace
