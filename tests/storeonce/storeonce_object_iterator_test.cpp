// SPDX-License-Identifier: GPL-3.0-or-later
// The object iterator over the stand-in, which lists from the filter's key
// on in case-insensitive order and leaves the prefix test to the client;
// and the copy jobs, queued, cancelled and listed on both sides.
#include "storeonce/storeonce_object_iterator.h"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeonce/storeonce_exc.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_sdk.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::StoreOnceCommand;
using sotest::WhatOf;
using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::wstring> PathsOf(const storeonce::fs_item_list_t& items) {
  std::vector<std::wstring> paths;
  for (const auto& item : items) paths.push_back(item->path);
  return paths;
}

// The page sizes the listing calls asked for, in order.
std::vector<std::string> PagesAsked(const std::string& calls) {
  std::vector<std::string> pages;
  for (const std::string& line : testsupport::text_lines(calls)) {
    if (line.rfind("osCltCmd_ListObjects ", 0) == 0) pages.push_back(line.substr(line.rfind("page=") + 5));
  }
  return pages;
}

class StoreOnceIterator : public StoreOnceCommand {
 protected:
  std::shared_ptr<storeonce::CStoreOnceObjectIterator> Iterator(const std::wstring& objectPath, bool asDirectory) {
    return std::make_shared<storeonce::CStoreOnceObjectIterator>(
        storeonce::CStoreOncePath::Create(L"h", L"S", objectPath), asDirectory,
        storeonce::OpenRawCmdConnection(L"h", L"S"));
  }
};

TEST_F(StoreOnceIterator, ADirectoryListsOnlyKeysUnderItWhateverTheirCase) {
  Credentials();
  Store("S");
  for (const char* key : {"|dir|a", "|dir|b", "|DIR|c", "|dirx", "|z"}) Object("S", key);
  const auto iterator = Iterator(L"/dir", true);
  storeonce::fs_item_list_t items;
  iterator->Next(100, items);
  EXPECT_THAT(PathsOf(items), ElementsAre(L"storeonce://h:S@/dir/a", L"storeonce://h:S@/dir/b",
                                          L"storeonce://h:S@/DIR/c"));
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_ListObjects host=h store=S key=|dir| match=0 page=100"));
  // Dropped records count as returned.
  EXPECT_EQ(iterator->GetReturnedCount(), 4u);
  EXPECT_TRUE(iterator->IsEnd());
  EXPECT_EQ(iterator->GetCursorValue(), 4u);
  EXPECT_EQ(items[0]->size, 4u);
}

TEST_F(StoreOnceIterator, DroppedRecordsAreAskedForAgainPageByPage) {
  Credentials();
  Store("S");
  for (int i = 0; i < 7; ++i) Object("S", "|d|" + std::to_string(i));
  for (const char* key : {"|e0", "|e1", "|e2", "|g0", "|g1", "|g2", "|g3", "|g4"}) Object("S", key);
  const auto iterator = Iterator(L"/d/", false);
  storeonce::fs_item_list_t items;
  iterator->Next(10, items);
  EXPECT_EQ(items.size(), 7u);
  EXPECT_THAT(PagesAsked(m_standin.Calls()), ElementsAre("10", "3", "3"));
  EXPECT_EQ(iterator->GetReturnedCount(), 15u);
  EXPECT_TRUE(iterator->IsEnd());
  iterator->Next(10, items);
  EXPECT_EQ(PagesAsked(m_standin.Calls()).size(), 3u);
}

TEST_F(StoreOnceIterator, TheServersLimitSetsThePageSize) {
  Credentials();
  ServerProperties(100);
  Store("S");
  for (int i = 0; i < 250; ++i) Object("S", "|p|" + std::to_string(1000 + i));
  const auto iterator = Iterator(L"/p", true);
  EXPECT_EQ(iterator->GetPageSize(), 100u);
  storeonce::fs_item_list_t items;
  iterator->Next(1000, items);
  EXPECT_EQ(items.size(), 250u);
  EXPECT_THAT(PagesAsked(m_standin.Calls()), ElementsAre("100", "100", "100"));
  EXPECT_EQ(Iterator(L"/p", true)->GetPageSize(), 100u);
  ServerProperties(0);
  EXPECT_EQ(Iterator(L"/p", true)->GetPageSize(), 500u);
  ServerProperties(7000);
  EXPECT_EQ(Iterator(L"/p", true)->GetPageSize(), 500u);
}

// A reply of the stand-in's feed: its length, the status, each output as a field of its own length.
std::string Le(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}
std::string Reply(std::int32_t status, const std::vector<std::string>& outputs) {
  std::string body = Le(static_cast<std::uint32_t>(status), 4);
  for (const std::string& output : outputs) body += Le(output.size(), 2) + output;
  return Le(body.size(), 2) + body;
}
// An object record of that name and nothing else.
std::string NamedObject(const std::string& name) {
  return std::string(storeonce::sdk::kObjectName, '\0') + name + '\0';
}

// A record below the folder's key whose names on the way are not all names
// of items (the folder's own key, an empty name, "." or "..", a name holding
// "/" or "\") would be listed as the folder itself or an item elsewhere: a
// walk entered the folder again, a restore wrote outside it. It is skipped
// with a warning; the records beside it are listed.
TEST_F(StoreOnceIterator, ARecordThatNamesNoItemBelowTheFolderIsSkipped) {
  Credentials();
  Store("S");
  const std::vector<std::string> bad = {"|dir|",     "|dir||x",  "|dir|.",     "|dir|..",   "|dir|..|x",
                                        "|dir|.|x",  "|dir|a|",  "|dir|a||b",  "|dir|a/b",  "|dir|a\\b",
                                        "|dir|/",    "|dir|a|..", "|DIR|"};
  std::vector<std::string> records = {NamedObject("|dir|a"), NamedObject("|dir|b|c"), NamedObject("|dir|..a")};
  for (const std::string& name : bad) records.push_back(NamedObject(name));
  std::vector<std::string> page = {Le(records.size(), 4), Le(0, 1), Le(records.size(), 8)};
  page.insert(page.end(), records.begin(), records.end());
  const std::string run = Reply(0, {}) + Reply(0, page);
  // The library is loaded, and asks for its client properties, before the feed.
  (void)storeonce::CStoreOnceLibCtx::Instance()->GetApi();
  const auto feed = m_standin.Call<void (*)(const std::uint8_t*, std::size_t)>("standin_storeonce_feed");
  feed(reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
  const auto iterator = Iterator(L"/dir", true);
  storeonce::fs_item_list_t items;
  iterator->Next(100, items);
  feed(nullptr, 0);
  EXPECT_THAT(PathsOf(items), ElementsAre(L"storeonce://h:S@/dir/a", L"storeonce://h:S@/dir/b/c",
                                          L"storeonce://h:S@/dir/..a"));
  EXPECT_EQ(iterator->GetReturnedCount(), records.size());
  const std::string text = m_log->text();
  for (const std::string& name : bad) {
    EXPECT_THAT(text, HasSubstr("The StoreOnce library lists an object named '" + name +
                                "' in folder [h] S:/dir/, which names no item of it: the object is skipped."));
  }
}

TEST_F(StoreOnceIterator, FindOneMatchesTheExactKeyOnly) {
  Credentials();
  Store("S");
  Object("S", "|f|one.ksf");
  Object("S", "|f|one.ksf2");
  const auto found = Iterator(L"/f/one.ksf", false)->FindOne();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, L"storeonce://h:S@/f/one.ksf");
  EXPECT_EQ(Iterator(L"/f/none", false)->FindOne(), nullptr);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("key=|f|one.ksf match=1 page=1"));
}

TEST_F(StoreOnceIterator, ListingFailuresAndOvercountedPagesThrow) {
  Credentials();
  Store("S");
  for (int i = 0; i < 20; ++i) Object("S", "|o|" + std::to_string(i));
  m_standin.Script("osCltCmd_ListObjects", {-12});
  storeonce::fs_item_list_t items;
  try {
    Iterator(L"/o", true)->Next(5, items);
    ADD_FAILURE();
  } catch (const storeonce::storeonce_exc_t& e) {
    EXPECT_EQ(e.GetStatus(), -12);
    EXPECT_THAT(e.what(), HasSubstr("Failed to list object on store 'S'."));
  }
  m_standin.Call<void (*)(const char*, std::uint32_t)>("standin_storeonce_set_overcount")("osCltCmd_ListObjects", 1);
  EXPECT_EQ(WhatOf([&] { Iterator(L"/o", true)->Next(10, items); }),
            "The StoreOnce library reported 11 records for a page of 10.");
  EXPECT_TRUE(items.empty());
}

class StoreOnceCopyJobs : public StoreOnceCommand {};

TEST_F(StoreOnceCopyJobs, QueuedJobsAreListedByStatusIdAndObjectAndCancelled) {
  Credentials();
  Store("S");
  Store("D");
  auto connection = Connect();
  const std::uint64_t first =
      connection->QueueObjectCopyJob(L"S", L"|a.ksf", L"u2", L"p2", L"h", L"D", L"|copy.ksf", 4096, 9, 8192);
  const std::uint64_t second =
      connection->QueueObjectCopyJob(L"S", L"|b.ksf", L"u2", L"p2", L"h", L"D", L"|copy2.ksf", 0, 0, 1);
  EXPECT_NE(first, second);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_QueueObjectCopyJob host=h store=S key=|a.ksf offset=4096 "
                                           "length=8192 to=h ports=9387,9388 user=u2 dstore=D dkey=|copy.ksf "
                                           "further=9 ref=A Job Reference Id"));

  storeonce::copy_info_list_t jobs;
  std::optional<std::uint32_t> count;
  connection->ListObjectCopyJobsByStatus(L"S", true, 1, jobs, count);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]->value0, first);
  EXPECT_EQ(jobs[0]->statistics->values[20], first * 100 + 20);
  EXPECT_EQ(count, 2u);

  connection->CancelObjectCopyJob(L"S", true, first);
  jobs.clear();
  connection->ListObjectCopyJobsByStatus(L"S", true, 4, jobs, count);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->value0, first);

  jobs.clear();
  connection->ListObjectCopyJobsById(L"S", true, second, jobs, count);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->value0, second);

  jobs.clear();
  connection->ListObjectCopyJobsByObject(L"S", true, L"|b.ksf", jobs, count);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->value0, second);

  // The destination side: the count the origin listing set is cleared.
  jobs.clear();
  ASSERT_TRUE(count.has_value());
  connection->ListObjectCopyJobsByObject(L"D", false, L"|copy2.ksf", jobs, count);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->value0, second);
  EXPECT_FALSE(count.has_value());
  connection->CancelObjectCopyJob(L"D", false, second);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_CancelDestinationObjectCopyJob host=h store=D id="));

  EXPECT_EQ(WhatOf([&] { connection->ListObjectCopyJobsByObject(L"S", true, std::wstring(256, L'k'), jobs, count); }),
            "Failed to copy string");
  EXPECT_THAT(WhatOf([&] { connection->CancelObjectCopyJob(L"S", true, 424242); }),
              HasSubstr("Failed to cancel origin catalyst object copy job."));
  EXPECT_THAT(m_log->text(), HasSubstr("Listing origin catalyst copy jobs on storage hm StoreKey: S, Filter: status: 1."));
}

TEST_F(StoreOnceCopyJobs, JobsPageBy250AndAnOvercountedPageIsRefused) {
  Credentials();
  Store("S");
  Store("D");
  auto connection = Connect();
  for (int i = 0; i < 520; ++i) connection->QueueObjectCopyJob(L"S", L"|a", L"u", L"p", L"h", L"D", L"|c", 0, 0, 1);
  storeonce::copy_info_list_t jobs;
  std::optional<std::uint32_t> count;
  connection->ListObjectCopyJobsByStatus(L"S", true, 1, jobs, count);
  EXPECT_EQ(jobs.size(), 520u);
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_ListOriginObjectCopyJobs"), 3u);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_ListOriginObjectCopyJobs host=h store=S page=250"));

  m_standin.Call<void (*)(const char*, std::uint32_t)>("standin_storeonce_set_overcount")(
      "osCltCmd_ListDestinationObjectCopyJobs", 1);
  jobs.clear();
  EXPECT_EQ(WhatOf([&] { connection->ListObjectCopyJobsByStatus(L"D", false, 1, jobs, count); }),
            "The StoreOnce library reported 251 records for a page of 250.");
  EXPECT_TRUE(jobs.empty());
  m_standin.Script("osCltCmd_ListOriginObjectCopyJobs", {0, 0, 0, -3});
  EXPECT_THAT(WhatOf([&] { connection->ListObjectCopyJobsByStatus(L"S", true, 1, jobs, count); }),
              HasSubstr("Failed to list catalyst object copy jobs."));
}

}  // namespace
