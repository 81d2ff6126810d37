// SPDX-License-Identifier: GPL-3.0-or-later
// Listings against a stand-in library that never ends them: pages with
// "more" set for ever, made-up records, records outside the listed key, or
// the same page with the cursor left where it was. Every listing of the
// client stops at its bound in pages or items, or at the first page that
// does not move the cursor, with a text naming what it listed.
#include "storeonce/storeonce_listing_bound.h"

#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeonce/storeonce_options.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"
#include "storeonce/storeoncefs_operations.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::HasSubstr;

// The stand-in's ways of never ending a listing.
constexpr int kFresh = 1;
constexpr int kStuck = 2;
constexpr int kForeign = 3;

std::shared_ptr<const storeonce::CStoreOncePath> KeyPath(const std::wstring& objectPath) {
  return storeonce::CStoreOncePath::Create(L"h", L"S", objectPath);
}

class StoreOnceEndlessListing : public sotest::StoreOnceCommand {
 protected:
  void Bounds(std::uint32_t pages, std::uint32_t items) {
    Options({{L"StoreOnceListingMaxPages", pages}, {L"StoreOnceListingMaxItems", items}});
    Store("S");
    Store("D");
    ServerProperties();
    Credentials();
  }
  void Endless(const char* function, int mode) {
    m_standin.Call<void (*)(const char*, int)>("standin_storeonce_set_endless")(function, mode);
  }
};

TEST_F(StoreOnceEndlessListing, EveryListingStopsAtItsPageBoundOrAtACursorThatDoesNotMove) {
  Bounds(6, 100000);
  Object("S", "|d|a");
  Object("S", "|d|b");
  fslib::storeoncefs::storeoncefs_operations_t fs;
  struct {
    const char* name;
    const char* function;
    int mode;
    std::function<void(storeonce::CStoreOnceCmdConnection&)> list;
    std::string error;
    std::size_t calls;
  } const cases[] = {
      {"stores", "osCltCmd_ListObjectStores", kFresh,
       [](auto& c) {
         storeonce::store_info_list_t stores;
         c.ListStores(stores);
       },
       "The StoreOnce listing of the object stores of storage [h] did not end within 6 pages.", 6},
      {"stores, cursor kept", "osCltCmd_ListObjectStores", kStuck,
       [](auto& c) {
         storeonce::store_info_list_t stores;
         c.ListStores(stores);
       },
       "The StoreOnce library answered a page of the listing of the object stores of storage [h] with more to "
       "follow without moving its cursor.",
       1},
      {"one key", "osCltCmd_ListObjects", kFresh, [](auto&) { storeonce::IsFileExist(KeyPath(L"/d/a")); },
       "The StoreOnce listing of objects [h] S:/d/a did not end within 6 pages.", 6},
      {"a store, cursor kept", "osCltCmd_ListObjects", kStuck,
       [](auto& c) {
         storeonce::fs_item_list_t items;
         c.ListObjects(L"S", items);
       },
       "The StoreOnce library answered a page of the listing of objects [h] S: with more to follow without moving "
       "its cursor.",
       1},
      {"a folder", "osCltCmd_ListObjects", kFresh, [&](auto&) { fs.EnumerateDirectoryContent("storeonce://h:S@/d"); },
       "The StoreOnce listing of folder [h] S:/d/ did not end within 6 pages.", 6},
      {"a folder of keys beside it", "osCltCmd_ListObjects", kForeign,
       [](auto&) { storeonce::IsDirectoryEmpty(KeyPath(L"/d")); },
       "The StoreOnce listing of folder [h] S:/d/ did not end within 6 pages.", 6},
      {"a folder to delete, cursor kept", "osCltCmd_ListObjects", kStuck,
       [](auto&) { storeonce::DeleteDirectory(KeyPath(L"/d")); },
       "The StoreOnce library answered a page of the listing of folder [h] S:/d/ with more to follow without "
       "moving its cursor.",
       1},
      {"origin copy jobs", "osCltCmd_ListOriginObjectCopyJobs", kFresh,
       [](auto& c) {
         storeonce::copy_info_list_t jobs;
         std::optional<std::uint32_t> count;
         c.ListObjectCopyJobsByStatus(L"S", true, 1, jobs, count);
       },
       "The StoreOnce listing of the origin copy jobs of store [h] S did not end within 6 pages.", 6},
      {"destination copy jobs, cursor kept", "osCltCmd_ListDestinationObjectCopyJobs", kStuck,
       [](auto& c) {
         storeonce::copy_info_list_t jobs;
         std::optional<std::uint32_t> count;
         c.ListObjectCopyJobsByStatus(L"D", false, 1, jobs, count);
       },
       "The StoreOnce library answered a page of the listing of the destination copy jobs of store [h] D with more "
       "to follow without moving its cursor.",
       1},
  };
  auto connection = Connect();
  connection->QueueObjectCopyJob(L"S", L"|d|a", L"u", L"p", L"h", L"D", L"|c", 0, 0, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = CountCalls(m_standin.Calls(), c.function);
    Endless(c.function, c.mode);
    EXPECT_EQ(WhatOf([&] { c.list(*connection); }), c.error);
    Endless(c.function, 0);
    EXPECT_EQ(CountCalls(m_standin.Calls(), c.function) - before, c.calls);
  }
  // The whole listing comes before any deletion: nothing went.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"|d|a", "|d|b"}));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject"), 0u);
}

TEST_F(StoreOnceEndlessListing, ItemsBeyondTheBoundFailTheListingWhileAFolderOfExactlyThatManyIsListed) {
  Bounds(100000, 1200);
  for (int i = 0; i < 1200; ++i) Object("S", "|d|" + std::to_string(10000 + i));
  // Records outside the folder are read past, not kept.
  for (int i = 0; i < 700; ++i) Object("S", "|e" + std::to_string(i));
  fslib::storeoncefs::storeoncefs_operations_t fs;
  EXPECT_EQ(fs.EnumerateDirectoryContent("storeonce://h:S@/d").size(), 1200u);

  Endless("osCltCmd_ListObjects", kFresh);
  EXPECT_EQ(WhatOf([&] { fs.EnumerateDirectoryContent("storeonce://h:S@/d"); }),
            "The StoreOnce listing of folder [h] S:/d/ holds more than 1200 items.");
  storeonce::fs_item_list_t items;
  EXPECT_EQ(WhatOf([&] { Connect()->ListObjects(L"S", items); }),
            "The StoreOnce listing of objects [h] S: holds more than 1200 items.");
  // At most one page beyond the bound was held.
  EXPECT_LE(items.size(), 1200u + storeonce::CStoreOnceOptions::kObjectListPageSize);
}

TEST_F(StoreOnceEndlessListing, TheBoundsAreSettingsWhoseZeroKeepsTheDefault) {
  const auto options = [] { return storeonce::CStoreOnceLibCtx::Instance()->GetOptions(); };
  EXPECT_EQ(options()->listingMaxPages, 100000u);
  EXPECT_EQ(options()->listingMaxItems, 1000000u);
  Options({{L"StoreOnceListingMaxPages", 7}, {L"StoreOnceListingMaxItems", 0}});
  EXPECT_EQ(options()->listingMaxPages, 7u);
  EXPECT_EQ(options()->listingMaxItems, 1000000u);
  EXPECT_THAT(m_log->text(), HasSubstr("Non-default option 'StoreOnceListingMaxPages': 7"));
  EXPECT_THAT(m_log->text(), HasSubstr("Non-default option 'StoreOnceListingMaxItems': 0"));
}

}  // namespace
