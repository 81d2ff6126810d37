// SPDX-License-Identifier: GPL-3.0-or-later
// The storages cache and its files cache: serving tickets, registering, closing and walking the
// storage files, with storages that record their closes.
#include "StgLib/stglib/cache/stgs_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::cache {
namespace {

using stgregtest::recording_stg_t;
using testsupport::first_msg_of;

std::shared_ptr<shared::IStgPartitionLayer> layer_over(const std::string& path) {
  return std::make_shared<shared::CNormalStgPartitionLayer>(std::make_shared<stgtest::memory_stg_file_t>("", path),
                                                            nullptr);
}

// The flag decides which instance of an entry the ticket asks for: the read-only one when true,
// the read-write one when false.
stg_open_ticket_ptr_t ticket(const std::string& path, bool readOnly) {
  return std::make_shared<SStgOpenTicket>(CStgPath(path), readOnly);
}

TEST(StgsCacheTest, ReadOnlyTicketsAreServedAndMissesKeepTheirOrder) {
  CStgsCache cache;
  const auto stored = std::make_shared<recording_stg_t>("/a.ksf");
  cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{stored, nullptr});

  // Two hits and two misses, interleaved. The hits spell the scheme differently from each other
  // and from the bare path used for adding, so all three spellings must lead to one entry.
  std::vector<stg_open_ticket_ptr_t> tickets = {ticket("/c.ksf", true), ticket("HostFS:///a.ksf", true),
                                                ticket("/b.ksf", true), ticket("hostfs:///a.ksf", true)};
  std::vector<stg_open_ticket_ptr_t> misses;
  cache.TakeCachedStorages(tickets, misses);
  ASSERT_EQ(misses.size(), 2u);
  // Misses keep the order of the request, /c before /b, and not the key order. They are the same
  // ticket objects, so the caller can go on to fill them.
  EXPECT_EQ(misses[0], tickets[0]);
  EXPECT_EQ(misses[1], tickets[2]);
  EXPECT_EQ(tickets[1]->readResult, stored);
  EXPECT_EQ(tickets[3]->readResult, stored);
  // A read-only ticket gets its readResult only.
  EXPECT_FALSE(tickets[1]->writeResult);
  EXPECT_FALSE(tickets[0]->readResult);
}

// A path that is held without the wanted instance is an error and not a miss; only an unknown path
// is a miss.
TEST(StgsCacheTest, AnEntryWithoutTheRequestedInstanceFailsTheCall) {
  CStgsCache cache;
  // The first member is the read-only instance and the second the read-write one, so this entry
  // can serve readers alone. The next entry has neither.
  cache.AddStorage(CStgPath("/read.ksf"), SCachedStg{std::make_shared<recording_stg_t>(), nullptr});
  cache.AddStorage(CStgPath("/none.ksf"), SCachedStg{});

  std::vector<stg_open_ticket_ptr_t> misses;
  auto served = ticket("/read.ksf", true);
  auto missing = ticket("/other.ksf", true);
  EXPECT_EQ(first_msg_of([&] {
              // The order matters: one hit, one miss, then the ticket that throws, so the checks
              // below can see that the earlier two were already handled.
              cache.TakeCachedStorages({served, missing, ticket("/read.ksf", false)}, misses);
            }),
            "The backup cache does not contain reference to a storage instance opened in RW mode. Storage: "
            "[HostFS:///read.ksf].");
  // What came before the failure stays.
  EXPECT_TRUE(served->readResult);
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_EQ(misses[0], missing);

  misses.clear();
  EXPECT_EQ(first_msg_of([&] { cache.TakeCachedStorages({ticket("/none.ksf", true)}, misses); }),
            "The backup cache does not contain reference to a storage instance opened in read-only mode. Storage: "
            "[HostFS:///none.ksf].");
  // The failing ticket must not turn up among the misses as well.
  EXPECT_TRUE(misses.empty());
}

// Only the scheme ignores case; the path after it is compared exactly, so Job.ksf and job.ksf are
// two entries.
TEST(StgsCacheTest, HostPathsThatDifferInCaseAreTwoStorages) {
  CStgsCache cache;
  cache.AddStorage(CStgPath("/data/Job.ksf"), SCachedStg{std::make_shared<recording_stg_t>(), nullptr});
  EXPECT_TRUE(cache.Contains(CStgPath("hostfs:///data/Job.ksf")));
  EXPECT_FALSE(cache.Contains(CStgPath("/data/job.ksf")));
  cache.AddStorage(CStgPath("/data/job.ksf"), SCachedStg{std::make_shared<recording_stg_t>(), nullptr});
  EXPECT_EQ(cache.GetSize(), 2u);
}

TEST(StgsCacheTest, AddingALegacyStorageLeavesTheFilesCacheAlone) {
  CStgsCache cache;
  log_capture_t log;
  const auto first = std::make_shared<recording_stg_t>();
  const auto second = std::make_shared<recording_stg_t>();
  cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{first, nullptr});
  // Adding under a held key replaces the entry, which is why the size stays 1 and the ticket below
  // gets the second storage.
  cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{second, nullptr});
  EXPECT_EQ(cache.GetSize(), 1u);
  EXPECT_TRUE(cache.GetFilesCache().IsEmpty());
  // The warning comes once per AddStorage, replacements included.
  EXPECT_EQ(stgtest::count_of(log.text(),
                              "WARN|Storage [HostFS:///a.ksf] is a legacy storage. The cache of storage "
                              "files will not be updated."),
            2u)
      << log.text();
  std::vector<stg_open_ticket_ptr_t> misses;
  auto t = ticket("/a.ksf", true);
  cache.TakeCachedStorages({t}, misses);
  EXPECT_EQ(t->readResult, second);
}

// Whatever its format, a storage that reads a partition layer has that layer cached.
TEST(StgsCacheTest, AddingAStorageWithAPartitionLayerCachesThatLayer) {
  CStgsCache cache;
  log_capture_t log;
  const auto reader = std::make_shared<recording_stg_t>("/a.ksf");
  // Set before AddStorage, which is the moment the cache takes the layer over.
  reader->layer = layer_over("/a.ksf");
  cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{reader, nullptr});
  EXPECT_EQ(cache.GetFilesCache().Find(CStgPath("/a.ksf")), reader->layer);
  EXPECT_EQ(log.text().find("legacy"), std::string::npos) << log.text();

  // One call removes the path from both caches: the storage is closed and its layer dropped.
  cache.CloseStorage(CStgPath("/a.ksf"));
  EXPECT_EQ(reader->closes, 1);
  EXPECT_TRUE(cache.GetFilesCache().IsEmpty());
}

TEST(StgsCacheTest, CloseStorageClosesTheEntryAndCleansTheFilesCache) {
  CStgsCache cache;
  const auto stored = std::make_shared<recording_stg_t>();
  cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{stored, nullptr});
  // Placed only in the files cache, so /b.ksf has a layer but no storage entry.
  cache.GetFilesCache().Put(CStgPath("/b.ksf"), layer_over("/b.ksf"));

  log_capture_t log;
  cache.CloseStorage(CStgPath("/a.ksf"));
  EXPECT_EQ(stored->closes, 1);
  EXPECT_FALSE(cache.Contains(CStgPath("/a.ksf")));
  EXPECT_NE(log.text().find("Storage object 'HostFS:///a.ksf' is found in storages cache and will be closed."),
            std::string::npos);
  // The files cache is searched even when the storage never had a layer there, and finding nothing
  // is logged, not thrown.
  EXPECT_NE(log.text().find("stg|   There is no file 'HostFS:///a.ksf' in the files cache."), std::string::npos)
      << log.text();

  // A path the cache does not hold only touches the files cache.
  cache.CloseStorage(CStgPath("/b.ksf"));
  EXPECT_NE(log.text().find("stg|   File 'HostFS:///b.ksf' is found in file cache. Closing it."), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Storage object 'HostFS:///b.ksf'"), std::string::npos);
  EXPECT_TRUE(cache.GetFilesCache().IsEmpty());
}

TEST(StgsCacheTest, CloseAllClosesInKeyOrderAndStopsAtAFailedClose) {
  CStgsCache cache;
  log_capture_t log;
  cache.CloseAll();
  EXPECT_NE(log.text().find("Storages cache is empty : skipping cleanup."), std::string::npos);

  std::vector<std::shared_ptr<recording_stg_t>> stored;
  // Added out of order on purpose: stored[0] is /c, stored[1] is /a and stored[2] is /b, while
  // closing has to go /a, /b, /c.
  for (const char* path : {"/c.ksf", "/a.ksf", "/b.ksf"}) {
    stored.push_back(std::make_shared<recording_stg_t>(path));
    cache.AddStorage(CStgPath(path), SCachedStg{stored.back(), nullptr});
  }
  // The middle key fails, so there is one entry before it and one after it to check.
  stored[2]->failClose = true;
  EXPECT_EQ(first_msg_of([&] { cache.CloseAll(); }), "close of /b.ksf failed");
  // "/a.ksf" went; the failed entry and the ones after it stay.
  EXPECT_EQ(stored[1]->closes, 1);
  EXPECT_EQ(stored[0]->closes, 0);
  EXPECT_FALSE(cache.Contains(CStgPath("/a.ksf")));
  EXPECT_TRUE(cache.Contains(CStgPath("/b.ksf")));
  EXPECT_TRUE(cache.Contains(CStgPath("/c.ksf")));

  // Once the close can succeed, a second CloseAll picks up with the entries that stayed, and /a is
  // not closed again.
  stored[2]->failClose = false;
  cache.CloseAll();
  EXPECT_EQ(cache.GetSize(), 0u);
  EXPECT_EQ(stored[0]->closes, 1);
  const std::string text = log.text();
  const auto a = text.find("stg|   Closing storage 'HostFS:///a.ksf'.");
  const auto b = text.find("stg|   Closing storage 'HostFS:///b.ksf'.");
  const auto c = text.find("stg|   Closing storage 'HostFS:///c.ksf'.");
  // Checking c alone is enough: a missing a or b gives npos, the largest value, and one of the
  // comparisons below then fails.
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

// A legacy storage has no close of its own (its Close always refuses): the cache releases it, and
// the storages after it in key order are closed as well. Other holders keep a usable storage.
TEST(StgsCacheTest, ALegacyStorageIsReleasedWithoutAClose) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "Job.ksf";
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  auto storage = std::make_shared<kolvafs::storage_t>(nullptr, kolvafs::stglog::stglog_policy_t(), "md5");
  storage->Open(path, true, io::block::compression_spec_t(), kolvafs::storage_t::kAnyVersion);
  // What the legacy format answers to the queries every format answers.
  EXPECT_FALSE(storage->NeedsClose());
  EXPECT_EQ(storage->GetStgPartitions(), nullptr);
  // Starts with one null element, so both an append and a clearing of the list would show.
  key_sets_t keySets{nullptr};
  storage->EnumKeySets(keySets);
  EXPECT_EQ(keySets, key_sets_t{nullptr}) << "nothing appended";
  std::vector<tstg::SStgItemInfo> before;
  storage->EnumItems(before);
  ASSERT_FALSE(before.empty());

  const std::string later = dir / "Later.ksf";
  const auto current = std::make_shared<recording_stg_t>(later);
  CStgsCache cache;
  cache.AddStorage(CStgPath(path), SCachedStg{storage, nullptr});
  cache.AddStorage(CStgPath(later), SCachedStg{current, nullptr});
  // A precondition of the test: were the legacy entry last, a CloseAll that stopped at it would
  // still have closed the other and the fault would go unseen.
  ASSERT_LT(CStgPath(path), CStgPath(later)) << "the legacy entry comes first";
  cache.CloseAll();
  EXPECT_EQ(cache.GetSize(), 0u);
  EXPECT_EQ(current->closes, 1);
  // Only this test's pointer is left, so the cache let go of the storage.
  EXPECT_EQ(storage.use_count(), 1) << "the cache's reference is gone";
  std::vector<tstg::SStgItemInfo> after;
  storage->EnumItems(after);
  EXPECT_EQ(after.size(), before.size()) << "the holder's storage is left as it was";

  // Added again to check CloseStorage, which must release a legacy storage just as CloseAll does.
  cache.AddStorage(CStgPath(path), SCachedStg{storage, nullptr});
  cache.CloseStorage(CStgPath(path));
  EXPECT_FALSE(cache.Contains(CStgPath(path)));
  // Calling Close directly does throw, so the two cache calls above cannot have gone through it.
  EXPECT_EQ(first_msg_of([&] { storage->Close(); }), "Close operation is not supported for legacy backup 'Job.ksf'.");
}

TEST(StgsCacheTest, DestroyingTheCacheOnlyDropsItsReferences) {
  const auto stored = std::make_shared<recording_stg_t>();
  const auto connections = std::make_shared<CStgConnectionsCache>();
  // A weak pointer shows whether the layer is gone without keeping it alive itself.
  std::weak_ptr<shared::IStgPartitionLayer> layer;
  {
    log_capture_t log;
    CStgsCache cache(connections);
    EXPECT_EQ(cache.GetConnectionsCache(), connections);
    cache.AddStorage(CStgPath("/a.ksf"), SCachedStg{stored, nullptr});
    const auto made = layer_over("/a.ksf");
    layer = made;
    cache.GetFilesCache().Put(CStgPath("/a.ksf"), made);
    const std::size_t before = log.records();
    {
      // A second cache over the same storage and connections is destroyed while the first still
      // lives, so its destruction can be watched in the log.
      CStgsCache dropped(connections);
      dropped.AddStorage(CStgPath("/z.ksf"), SCachedStg{stored, nullptr});
    }
    EXPECT_EQ(log.records(), before + 1) << log.text();  // the legacy warning of the AddStorage above
  }
  EXPECT_EQ(stored->closes, 0);
  // Both caches held this storage, and both references are gone although neither closed it.
  EXPECT_EQ(stored.use_count(), 1);
  // The local strong pointer ended with the block too, so an expired layer means the files cache
  // kept none.
  EXPECT_TRUE(layer.expired());
  EXPECT_EQ(connections.use_count(), 1);
}

TEST(StgsCacheTest, ForEachFileHandsOutTheStorageFileOfEveryLayerInKeyOrder) {
  CStgsCache cache;
  // No entries: the callback is not looked at, empty or not.
  cache.ForEachFile(nullptr);

  cache.GetFilesCache().Put(CStgPath("/b.ksf"), layer_over("/b.ksf"));
  cache.GetFilesCache().Put(CStgPath("/a.ksf"), layer_over("/a.ksf"));
  std::vector<std::string> seen;
  cache.ForEachFile([&](const std::shared_ptr<shared::IStgFile>& file) { seen.push_back(file->GetPathText()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"/a.ksf", "/b.ksf"}));
  // The same empty callback now meets an entry, and the call throws.
  EXPECT_THROW(cache.ForEachFile(nullptr), std::bad_function_call);

  // Put accepts a null layer, and the walk is what refuses it. "/0.ksf" sorts before "/a.ksf", so
  // the error comes before any file is handed out and seen stays empty.
  cache.GetFilesCache().Put(CStgPath("/0.ksf"), nullptr);
  seen.clear();
  EXPECT_EQ(
      first_msg_of([&] {
        cache.ForEachFile([&](const std::shared_ptr<shared::IStgFile>& file) { seen.push_back(file->GetPathText()); });
      }),
      "Partition layer is null.");
  EXPECT_TRUE(seen.empty());
}

TEST(StgFilesCacheTest, PutReplacesAndCopiesShareTheLayers) {
  CStgFilesCache files;
  const auto first = layer_over("/a.ksf");
  const auto second = layer_over("/a.ksf");
  files.Put(CStgPath("/a.ksf"), first);
  // The other spelling of the same path, so this replaces the first layer instead of adding a
  // second entry.
  files.Put(CStgPath("HostFS:///a.ksf"), second);
  EXPECT_EQ(files.GetSize(), 1u);
  EXPECT_EQ(files.Find(CStgPath("hostfs:///a.ksf")), second);
  // The replaced layer is held by this test alone.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_FALSE(files.Find(CStgPath("/A.ksf")));

  // The copy has its own set of entries but points to the same layers, so removing an entry from
  // the original leaves it in the copy.
  CStgFilesCache copy = files;
  files.Remove(CStgPath("/a.ksf"));
  EXPECT_FALSE(files.Find(CStgPath("/a.ksf")));
  EXPECT_EQ(copy.Find(CStgPath("/a.ksf")), second);
}

}  // namespace
}  // namespace stglib::cache
