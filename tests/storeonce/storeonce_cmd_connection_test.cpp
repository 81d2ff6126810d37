// SPDX-License-Identifier: GPL-3.0-or-later
// The command connection against the stand-in library: opening with
// retries within the time limit, the server line, object creation in the
// store's dedup mode with its retries, deletion, paged listings and a
// library that reports more records than a page holds.
#include "storeonce/storeonce_cmd_connection.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "logging/log.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "tests/storeonce/storeonce_command_fixture.h"
#include "tests/support/shell_helpers.h"

namespace {

using sotest::CountCalls;
using sotest::StoreOnceCommand;
using sotest::WhatOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// With default options there are 34 opens and 33 waits between them. Retry k waits 2k seconds,
// capped at 30: 2, 4, 6 up to 30 at the 15th, then 30 each time. The logged timeout of 0 sets no
// time limit, as the waits add up to 780 seconds.
TEST_F(StoreOnceCommand, AServerAtItsConnectionLimitIsTried34TimesWithGrowingWaits) {
  Credentials();
  // Forty statuses are more than the attempts made, so the count of 34 comes from the connection's
  // own limit and not from the script running out.
  m_standin.Script("osCltCmd_OpenCommandSession", std::vector<std::int32_t>(40, storeonce::kStatusTooManyConnections));
  const std::string text = WhatOf([&] { Connect(); });
  // When the last status is the connection limit, the error is this plain sentence alone, without
  // the library's text or number.
  EXPECT_EQ(text, "Failed to connect to h as user u: maximum count of concurrent connections has been exceeded.");
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession"), 34u);
  std::vector<std::int64_t> waits;
  for (int k = 1; k < 34; ++k) waits.push_back(std::min(2 * k, 30));
  EXPECT_EQ(m_clock.Waits(), waits);
  EXPECT_THAT(m_log->text(), HasSubstr("Retrying to connect to [h]. Retry: [33], Sleep: [30] sec"));
  EXPECT_THAT(m_log->text(),
              HasSubstr("Creating command connection to storage [h]. Retry count: [34], Retry timeout: [0] sec"));
}

TEST_F(StoreOnceCommand, TheLastStatusDecidesTheFinalErrorAndOthersFailAtOnce) {
  // Two retries mean three opens, with waits of 2 and 4 seconds. The third status, -1404, differs
  // from the first two and is the one that reaches the caller.
  Options({{L"RetryCount", 2}});
  Credentials();
  m_standin.Script("osCltCmd_OpenCommandSession",
                   {storeonce::kStatusTooManyConnections, storeonce::kStatusTooManyConnections,
                    storeonce::kStatusLoginRetry});
  try {
    Connect();
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), -1404);
    EXPECT_THAT(e.what(), StartsWith("Stand-in status -1404. Err: -1404"));
    EXPECT_THAT(e.what(), HasSubstr("Failed to connect to h as user u."));
  }
  EXPECT_THAT(m_clock.Waits(), ElementsAre(2, 4));

  m_standin.Script("osCltCmd_OpenCommandSession", {-5});
  // The reset clears the recorded calls, so the count of 1 below covers only the Connect() that
  // follows. The status is scripted again after it.
  m_standin.Call<void (*)(const char*)>("standin_storeonce_reset")(m_standin.Servers().c_str());
  m_standin.Script("osCltCmd_OpenCommandSession", {-5});
  try {
    Connect();
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    // A status of -5 is not retried: one open, then an error with its own wording, which puts host
    // and user in brackets.
    EXPECT_EQ(e.GetStatus(), -5);
    EXPECT_THAT(e.what(), HasSubstr("Failed to connect to [h] as user [u]"));
  }
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession"), 1u);
}

TEST_F(StoreOnceCommand, ATimeLimitShorterThanTheWaitsCutsTheLastWaitAndStopsAtTheDeadline) {
  // The opens fall at 0, 2 and 5 seconds. The second wait would be 4 seconds, but only 3 remain of
  // the 5, so it is cut to 3. The open at the deadline is the last one.
  Options({{L"StoreOnceCmdConnectionTimeoutSec", 5}});
  Credentials();
  // The script outlasts the deadline, so it is the time limit that ends the attempts.
  m_standin.Script("osCltCmd_OpenCommandSession", std::vector<std::int32_t>(40, storeonce::kStatusLoginRetry));
  try {
    Connect();
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), -1404);
  }
  EXPECT_THAT(m_clock.Waits(), ElementsAre(2, 3));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_OpenCommandSession"), 3u);
}

TEST_F(StoreOnceCommand, AnOpenSessionLogsTheServerAndClosesWithItsLastHolder) {
  Credentials();
  // The server's figures are set before Connect(), because opening the session already logs them.
  ServerProperties();
  auto connection = Connect();
  const std::string log = m_log->text();
  EXPECT_THAT(log, HasSubstr("Storage OS: StandinOS, Serial: SN-1, FreeDataSession: 3 of 8, FreeCmdSession: 5 of 9, "
                             "ResourcesUnavailable: false"));
  EXPECT_THAT(log, HasSubstr("Connection was successfully created. Ref: [h:"));
  const std::string calls = m_standin.Calls();
  EXPECT_THAT(calls, HasSubstr("osCltCmd_OpenCommandSession host=h port=9387 tag=Kolva user=u password=p log=PID_"));
  // The session log goes into the job's log directory, with a size limit of 10485760 bytes, which
  // is 10 MiB.
  EXPECT_THAT(calls, HasSubstr(" level=105 path=" + m_logs.path() + "/Job.CmdSession.log limit=10485760 "
                               "compression=0 checksums=0"));
  const auto info = connection->GetStorageInfo();
  EXPECT_EQ(info->osName, L"StandinOS");
  EXPECT_EQ(info->serialNumber, L"SN-1");
  EXPECT_EQ(info->freeSpace, 1ULL << 40);
  EXPECT_EQ(info->serverValue, 880u);
  EXPECT_EQ(info->maxDataSessions, 8u);
  EXPECT_EQ(info->freeDataSessions, 3u);
  // CheckConnection() reports through the log, where the figures are those set for the server.
  connection->CheckConnection();
  EXPECT_THAT(m_log->text(), HasSubstr("Connection established. FreeDataSession: [3 of 8], FreeCmdSession: [5 of 9], "
                                       "ResourcesUnavailable: [false]"));
  // No close may have happened while the connection is still held. Dropping it then closes the
  // session exactly once, even though info is still alive, so the storage information does not
  // keep the session open.
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CloseCommandSession"), 0u);
  connection.reset();
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CloseCommandSession"), 1u);
  EXPECT_THAT(m_log->text(), HasSubstr("Destroying command connection 'h:"));
}

TEST_F(StoreOnceCommand, CreateFileUsesTheModeTheStoreAllowsAndTagsTheObject) {
  struct row_t {
    const char* store;
    bool mode1, mode2, mode0;
    std::uint32_t preferred;
    const char* created;
  };
  // The preferred mode is used if the store allows it. Otherwise an allowed one is taken: OnlyTwo
  // prefers 1 but gets 2, and ZeroNotAllowed prefers 0 but gets 1. A store that allows none gets
  // mode 0. Mode 2 comes with a block size of 2048, the others with 0.
  const row_t rows[] = {
      {"OnlyTwo", false, true, false, 1, "mode=2 block=2048"},
      {"None", false, false, false, 1, "mode=0 block=0"},
      {"All", true, true, true, 1, "mode=1 block=0"},
      {"ZeroPreferred", true, true, true, 0, "mode=0 block=0"},
      {"TwoPreferred", true, true, false, 2, "mode=2 block=2048"},
      {"ZeroNotAllowed", true, false, false, 0, "mode=1 block=0"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.store);
    Options({{L"PreferredDedupMode", row.preferred}});
    Credentials();
    // Each row has a store name of its own. The recorded calls pile up over the loop, so a shared
    // name could let an earlier row's call satisfy a later check.
    Store(row.store, row.mode1, row.mode2, row.mode0);
    Connect()->CreateFile(util::utf8_to_wstr(row.store), L"|Backups|Job 1|data.ksf");
    // The second tag is the first part of the object path, here Backups, and data.ksf gives the
    // third, FullBackup.
    EXPECT_THAT(m_standin.Calls(), HasSubstr(std::string("osCltCmd_CreateObject host=h store=") + row.store +
                                             " key=|Backups|Job 1|data.ksf " + row.created +
                                             " tags=KolvaKolvadesk Backups FullBackup"));
  }
  // The library's client version is stored in the object's own metadata.
  EXPECT_THAT(Meta("OnlyTwo", "|Backups|Job 1|data.ksf"),
              HasSubstr("\"ClientSoftwareVersion\" : \"24.1.0.1-standin\""));
}

TEST_F(StoreOnceCommand, CreateFileInAnUnknownStoreFailsBeforeAnyObjectCall) {
  Credentials();
  Store("S");
  // The store is looked up first, so an unknown one is reported by name and the library is never
  // asked to create anything.
  EXPECT_EQ(WhatOf([&] { Connect()->CreateFile(L"Missing", L"|a"); }), "HP Object Store was not found. Store: Missing");
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CreateObject"), 0u);
}

TEST_F(StoreOnceCommand, CreateRetriesBusyStatusesAndRemovesAnInvalidObjectFirst) {
  Credentials();
  ServerProperties();
  Store("S");
  // Three scripted failures are followed by an unscripted call that succeeds, which makes four
  // creates. The waits grow by 2 seconds each time. After the invalid-object status the object is
  // deleted before the next create, because what is left under that key would stand in its way.
  m_standin.Script("osCltCmd_CreateObject",
                   {storeonce::kStatusServerBusy, storeonce::kStatusObjectBusy, storeonce::kStatusInvalidObject});
  auto connection = Connect();
  connection->CreateFile(L"S", L"|a.ksi");
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CreateObject"), 4u);
  EXPECT_THAT(m_clock.Waits(), ElementsAre(2, 4, 6));
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_DeleteObject host=h store=S key=|a.ksi"));
  const std::string log = m_log->text();
  EXPECT_THAT(log, HasSubstr("Removing object [|a.ksi]"));
  // The storage state is logged along with the retries, which is why this test sets the server's
  // properties.
  EXPECT_THAT(log, HasSubstr("Current storage state: FreeDataSession: [3 of 8], FreeCmdSession: [5 of 9], "
                             "ResourcesUnavailable: [false]"));
  EXPECT_THAT(log, HasSubstr("Retrying create Object. Retry: [3], Wait: [6] sec"));

  m_standin.Script("osCltCmd_CreateObject", {});
  m_standin.Call<void (*)(const char*)>("standin_storeonce_reset")(m_standin.Servers().c_str());
  Store("S");
  // Only one failure is scripted, so a retry would succeed. The exception therefore shows that -7
  // ends the creation at the first attempt.
  m_standin.Script("osCltCmd_CreateObject", {-7});
  try {
    connection->CreateFile(L"S", L"|b");
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), -7);
    EXPECT_THAT(e.what(), HasSubstr("Failed to create StoreOnce file. Path: [|b], Store: [S], DedupMode: [1], "
                                    "BlockSize: [2048]"));
  }
}

TEST_F(StoreOnceCommand, CreateGivesUpAfterItsAttemptsWithTheLastStatus) {
  // Two retries make three creates. Five busy statuses are scripted, so the limit ends the loop,
  // and the caller gets the library's last status.
  Options({{L"RetryCountForFSOperation", 2}});
  Credentials();
  Store("S");
  m_standin.Script("osCltCmd_CreateObject", std::vector<std::int32_t>(5, storeonce::kStatusObjectBusy));
  try {
    Connect()->CreateFile(L"S", L"|b");
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), storeonce::kStatusObjectBusy);
  }
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CreateObject"), 3u);
}

TEST_F(StoreOnceCommand, DeletingAGoneObjectSucceedsAndBusyIsRetriedWithGrowingWaits) {
  Options({{L"RetryCountForFSOperation", 3}});
  Credentials();
  Store("S");
  auto connection = Connect();
  // Deletion aims at the object being absent, so one that was never there counts as success.
  EXPECT_NO_THROW(connection->DeleteFile(L"S", L"|gone"));
  Object("S", "|there");
  // The entries answer a function's calls by position, and the delete of |gone was the first call.
  // The leading 0 covers it, and the three busy statuses fall to |there.
  m_standin.Script("osCltCmd_DeleteObject",
                   {0, storeonce::kStatusServerBusy, storeonce::kStatusServerBusy, storeonce::kStatusServerBusy});
  connection->DeleteFile(L"S", L"|there");
  // Deletion waits 0, 1 and 2 seconds, so its first retry is immediate, whereas creation starts at
  // 2 seconds. The fourth attempt, after all three retries, succeeds.
  EXPECT_THAT(m_clock.Waits(), ElementsAre(0, 1, 2));
  EXPECT_FALSE(std::filesystem::exists(m_standin.Servers() + "/h/S/%7Cthere"));
  EXPECT_THAT(m_log->text(), HasSubstr("Failed to delete Object |there. Retrying: 3 of 3, Wait: 2 sec"));

  m_standin.Script("osCltCmd_DeleteObject", std::vector<std::int32_t>(9, storeonce::kStatusServerBusy));
  m_standin.Call<void (*)(const char*)>("standin_storeonce_reset")(m_standin.Servers().c_str());
  // Scripting after the reset starts again from the first call. Nine busy statuses exceed the four
  // attempts, so the last one reaches the caller.
  m_standin.Script("osCltCmd_DeleteObject", std::vector<std::int32_t>(9, storeonce::kStatusServerBusy));
  try {
    connection->DeleteFile(L"S", L"|x");
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), storeonce::kStatusServerBusy);
    EXPECT_THAT(e.what(), HasSubstr("Failed to delete Object |x on Store S"));
  }
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject"), 4u);
}

TEST_F(StoreOnceCommand, ListingsPageThroughStoresAndObjects) {
  Credentials();
  // Numbering from 100, and from 10000 for the objects, gives names of equal length, so text order
  // is also number order and the first and last entries are predictable. "S" sorts ahead of the
  // longer names that begin with it.
  for (int i = 0; i < 45; ++i) Store("S" + std::to_string(100 + i));
  Store("S");
  for (int i = 0; i < 1200; ++i) Object("S", "|o" + std::to_string(10000 + i));
  auto connection = Connect();
  storeonce::store_info_list_t stores;
  connection->ListStores(stores);
  ASSERT_EQ(stores.size(), 46u);
  EXPECT_EQ(stores[0]->name, L"S");
  EXPECT_EQ(stores[0]->value, 77u);
  EXPECT_EQ(stores[0]->value17880, 17880u);
  EXPECT_EQ(stores[0]->byte632, 6);
  EXPECT_EQ(stores[0]->dedupMode, 1u);
  // A page holds 20 stores, so 46 take three calls: 20, 20 and 6.
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_ListObjectStores"), 3u);

  storeonce::fs_item_list_t items;
  connection->ListObjects(L"S", items);
  ASSERT_EQ(items.size(), 1200u);
  EXPECT_EQ(items.front()->path, L"|o10000");
  EXPECT_EQ(items.back()->path, L"|o11199");
  EXPECT_EQ(items.front()->size, 4u);
  // A page holds 500 objects, so 1200 take three calls: 500, 500 and 200.
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_ListObjects"), 3u);

  storeonce::fs_item_list_t none;
  // A store without objects gives an empty list and no error.
  connection->ListObjects(L"S100", none);
  EXPECT_TRUE(none.empty());
  storeonce::fs_item_list_t one;
  connection->ListObjects(L"S", L"|o10005", true, one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->path, L"|o10005");
}

TEST_F(StoreOnceCommand, ObjectTimesBecomeFileTimesAndAMissingSecondTakesTheFirst) {
  Credentials();
  Store("S");
  Object("S", "|t");
  // 2020-03-04 05:06:07.
  const std::uint64_t time = (2020ULL << 48) | (3ULL << 32) | (4ULL << 24) | (5ULL << 16) | (6ULL << 8) | 7ULL;
  m_standin.Call<void (*)(const char*, const char*, const char*, std::uint64_t, std::uint64_t)>(
      "standin_storeonce_set_object_times")("h", "S", "|t", time, 0);
  storeonce::fs_item_list_t items;
  Connect()->ListObjects(L"S", items);
  ASSERT_EQ(items.size(), 1u);
  // 1583298367 seconds after 1970.
  EXPECT_EQ(items[0]->time1, 116444736000000000ULL + 1583298367ULL * 10000000ULL);
  EXPECT_EQ(items[0]->time2, items[0]->time1);
  EXPECT_EQ(storeonce::SdkDateTimeToFiletime(0), 0u);
  // Month 13 gives 0, the same as an unset time, and does not throw.
  EXPECT_EQ(storeonce::SdkDateTimeToFiletime((2020ULL << 48) | (13ULL << 32) | (1ULL << 24)), 0u);
}

// The year field has 16 bits: a time after the last file time fails the listing, naming the
// object, where its tick count would overflow; the last second of year 30827 still converts.
TEST_F(StoreOnceCommand, AnObjectTimeBeyondTheLastFileTimeFailsTheListingNamingTheObject) {
  // Packs the fields in the library's layout and checks no ranges, so years beyond the limit can
  // be built.
  const auto sdkTime = [](std::uint64_t year, std::uint64_t month, std::uint64_t day, std::uint64_t hour,
                          std::uint64_t minute, std::uint64_t second) {
    return (year << 48) | (month << 32) | (day << 24) | (hour << 16) | (minute << 8) | second;
  };
  // 910670515199 seconds after 1970, by the proleptic Gregorian calendar.
  EXPECT_EQ(storeonce::SdkDateTimeToFiletime(sdkTime(30827, 12, 31, 23, 59, 59)), 9223149887990000000ULL);
  // The limit goes by whole years. The first second of 30828 would still fit into a signed 64-bit
  // tick count, which runs out later in that year, yet it is refused. 65535 is the largest year
  // the field can hold.
  for (const std::uint64_t year : {30828ULL, 40000ULL, 65535ULL}) {
    SCOPED_TRACE(year);
    EXPECT_EQ(WhatOf([&] { storeonce::SdkDateTimeToFiletime(sdkTime(year, 1, 1, 0, 0, 0)); }),
              "The date-time of year " + std::to_string(year) + " lies beyond the last file time (year 30827).");
  }

  Credentials();
  Store("S");
  Object("S", "|late");
  m_standin.Call<void (*)(const char*, const char*, const char*, std::uint64_t, std::uint64_t)>(
      "standin_storeonce_set_object_times")("h", "S", "|late", sdkTime(2020, 1, 1, 0, 0, 0), sdkTime(40000, 1, 1, 0, 0, 0));
  storeonce::fs_item_list_t items;
  const std::string text = WhatOf([&] { Connect()->ListObjects(L"S", items); });
  EXPECT_NE(text.find("The StoreOnce library listed object [|late] with a time that no file time holds."),
            std::string::npos)
      << text;
  // The failed listing leaves the caller's list without an entry for the object.
  EXPECT_TRUE(items.empty());
}

TEST_F(StoreOnceCommand, DataSessionSettingsOfAStoreAndOfAnUnknownOne) {
  Credentials();
  ServerProperties();
  Store("S", true, false, false, 1);
  auto connection = Connect();
  // An unknown store throws, so callers never get settings that belong to no store.
  EXPECT_EQ(WhatOf([&] { connection->GetDataSessionSettings(L"Other", false); }),
            "HP StoreOnce object store was not found. Path: Other");
  const auto settings = connection->GetDataSessionSettings(L"S", false);
  // Capability 1 is low bandwidth; the stand-in combines to zero bounds.
  EXPECT_TRUE(settings->lowBandwidthMode);
  EXPECT_EQ(settings->maxOpenParents, 40u);
  EXPECT_EQ(settings->writeBufferSize, 0u);
}

TEST_F(StoreOnceCommand, MetadataUpdateRewritesTagsAndProperties) {
  Credentials();
  Store("S");
  Object("S", "|m|x.ksm");
  auto connection = Connect();
  connection->UpdateFileMetadata(L"S", L"|m|x.ksm");
  EXPECT_THAT(m_standin.Calls(),
              HasSubstr("osCltCmd_ModifyObjectMeta host=h store=S key=|m|x.ksm tags=KolvaKolvadesk m MetaFile"));
  EXPECT_THAT(Meta("S", "|m|x.ksm"), HasSubstr("\"ISVInfo\""));
  // The update above was the first call of this function and takes the 0, so -3 falls to the
  // second update.
  m_standin.Script("osCltCmd_ModifyObjectMeta", {0, -3});
  EXPECT_THAT(WhatOf([&] { connection->UpdateFileMetadata(L"S", L"|m|x.ksm"); }),
              HasSubstr("Failed to update metadata of object '|m|x.ksm'."));
}

TEST_F(StoreOnceCommand, ALibraryReportingMoreRecordsThanAPageHoldsIsRefused) {
  Credentials();
  Store("S");
  Object("S", "|a");
  auto connection = Connect();
  const auto overcount = m_standin.Call<void (*)(const char*, std::uint32_t)>("standin_storeonce_set_overcount");
  // The stand-in adds one to the records it wrote: a full page then counts one more than it holds.
  for (int i = 0; i < 19; ++i) Store("T" + std::to_string(i));
  overcount("osCltCmd_ListObjectStores", 1);
  storeonce::store_info_list_t stores;
  EXPECT_EQ(WhatOf([&] { connection->ListStores(stores); }),
            "The StoreOnce library reported 21 records for a page of 20.");
  // The count has to be checked before records are taken over, since reading the 21st would go
  // beyond the page. Nothing from the refused page reaches the list.
  EXPECT_TRUE(stores.empty());

  // With |a there are 601 objects, so the first page is full and its claimed 501 is refused at
  // once, before a second page is requested.
  for (int i = 0; i < 600; ++i) Object("S", "|b" + std::to_string(i));
  overcount("osCltCmd_ListObjects", 1);
  storeonce::fs_item_list_t items;
  EXPECT_EQ(WhatOf([&] { connection->ListObjects(L"S", items); }),
            "The StoreOnce library reported 501 records for a page of 500.");
  EXPECT_TRUE(items.empty());
}

}  // namespace
