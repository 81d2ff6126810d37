// SPDX-License-Identifier: GPL-3.0-or-later
// Opening storages in batches and through storages caches, and the single operations by path,
// over legacy storages written by the independent builder.
#include "StgLib/stglib/stg_open_routines.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stgs_cache_view.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib {
namespace {

using testsupport::first_msg_of;

// The host factory, counting the opens it is asked for by path text. Its read/write opens are only
// counted: no storage of the current format can be made in this build.
class counting_factory_t : public CHtStgFactory {
 public:
  // The base class gets throttling contexts of its own, separate from the m_throttling that the
  // fixture passes to the routines.
  counting_factory_t()
      : CHtStgFactory(std::make_shared<io::CRepositoryThrottlingCtx>(), std::make_shared<io::CNetworkTrottlingCtx>()) {}

  // The arguments are recorded before the base class does the real open, so an open that throws is
  // still counted.
  std::shared_ptr<shared::IRestoreStg> Open4Read(
      const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer,
      const std::shared_ptr<cache::CStgConnectionsCache>& connections,
      const std::shared_ptr<shared::IArchBackupReader>& archReader) override {
    ++reads[path.GetPath()];
    // The copy is taken before the base call, which may fill the caller's pointer. A null entry
    // therefore means that no cached layer was handed in, even if the open created one.
    layersGiven.push_back(layer);
    connectionsGiven.push_back(connections);
    return CHtStgFactory::Open4Read(path, layer, connections, archReader);
  }
  // The null result stands for the storage, so tests can check that a write open was requested and
  // with which values, but not use its result. The two values describe the latest call alone.
  std::shared_ptr<tstg::IStg> Open4Write(const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
                                         const std::shared_ptr<shared::IArchBackupReader>&,
                                         const std::shared_ptr<cache::CStgConnectionsCache>&) override {
    ++writes[path.GetPath()];
    lastBlockSize = blockSize;
    lastClusterAlign = clusterAlign;
    return nullptr;
  }

  // Reading a missing key with operator[] adds it with a count of zero. That lets a test expect 0
  // for a path that was not opened, but a check that the map is empty has to come before such a
  // lookup.
  std::map<std::string, int> reads;
  std::map<std::string, int> writes;
  std::vector<std::shared_ptr<shared::IStgPartitionLayer>> layersGiven;
  std::vector<std::shared_ptr<cache::CStgConnectionsCache>> connectionsGiven;
  std::uint64_t lastBlockSize = 0;
  std::uint8_t lastClusterAlign = 0;
};

class StgOpenRoutinesTest : public stgtest::fresh_context_test_t {
 protected:
  // The base set-up runs first, and the counting factory is then registered for the host platform
  // in the context obtained after it. Without this step the counters would stay empty.
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    CStgLibContext::Get()->AddFactory(CStgPath::kHostFsPlatform, m_factory);
  }

  // The returned text is the full path of the new file, which is also the key the factory counts
  // it under.
  std::string Legacy(const std::string& name) { return stgregtest::write_legacy_storage(m_dir, name); }
  // The routine writes its results into the ticket. Tickets are shared pointers, so a test can
  // keep one, pass a copy in a batch and read the result afterwards.
  static stg_open_ticket_ptr_t Ticket(const std::string& path, bool readOnly = true) {
    return std::make_shared<SStgOpenTicket>(CStgPath(path), readOnly);
  }

  // Declared first and so destroyed last of these members: the fixture lets go of its factory
  // before the folder goes away.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<counting_factory_t> m_factory = std::make_shared<counting_factory_t>();
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
};

// The flags are independent bits. For 3, which is 1 + 2, both names appear, the one for the higher
// bit first and each closed by a semicolon; zero has a word of its own with no semicolon.
TEST(StgOpenOptionsTest, TextNamesTheFlags) {
  const struct {
    std::uint32_t flags;
    const char* text;
  } cases[] = {{0, "Default"}, {1, "FakeStoreOnce;"}, {2, "AsyncUnbuffered;"}, {3, "AsyncUnbuffered;FakeStoreOnce;"}};
  for (const auto& c : cases) EXPECT_EQ(SStgOpenOptions(nullptr, c.flags).ToString(), c.text);
}

TEST_F(StgOpenRoutinesTest, EachStorageOfABatchIsOpenedOnce) {
  const std::string first = Legacy("full.ksf");
  const std::string second = Legacy("inc.ksf");
  std::vector<stg_open_ticket_ptr_t> tickets = {Ticket(first), Ticket(second), Ticket("HostFS://" + first),
                                                Ticket("hostfs://" + first)};
  cache::CStgsCache cache;
  OpenStoragesBatch(m_throttling, tickets, cache.GetFilesCache(), cache.GetConnectionsCache());
  EXPECT_EQ(m_factory->reads[first], 1);
  EXPECT_EQ(m_factory->reads[second], 1);
  ASSERT_TRUE(tickets[0]->readResult);
  ASSERT_TRUE(tickets[1]->readResult);
  // This guards against merging too much: one result shared by the whole batch would satisfy the
  // equalities below as well.
  EXPECT_NE(tickets[0]->readResult, tickets[1]->readResult);
  EXPECT_EQ(tickets[2]->readResult, tickets[0]->readResult);
  EXPECT_EQ(tickets[3]->readResult, tickets[0]->readResult);
  for (const auto& ticket : tickets) EXPECT_FALSE(ticket->writeResult);
  // The cache's connections were handed on; no layer was cached.
  for (const auto& connections : m_factory->connectionsGiven) EXPECT_EQ(connections, cache.GetConnectionsCache());
  // The files cache is empty here, so the routine has no layer to offer and the factory must see
  // null.
  for (const auto& layer : m_factory->layersGiven) EXPECT_FALSE(layer);
  // The batch registers nothing itself.
  EXPECT_TRUE(cache.GetFilesCache().IsEmpty());
}

// The two names differ in one letter's case, so the file system under the temporary folder has to
// keep them as separate files. Merging without regard to case would leave one of the counters at
// zero.
TEST_F(StgOpenRoutinesTest, HostPathsThatDifferOnlyInCaseAreTwoStoragesOfABatch) {
  const std::string upper = Legacy("Job.ksf");
  const std::string lower = Legacy("job.ksf");
  std::vector<stg_open_ticket_ptr_t> tickets = {Ticket(upper), Ticket(lower)};
  cache::CStgFilesCache files;
  OpenStoragesBatch(m_throttling, tickets, files, nullptr);
  EXPECT_EQ(m_factory->reads[upper], 1);
  EXPECT_EQ(m_factory->reads[lower], 1);
  ASSERT_TRUE(tickets[0]->readResult);
  ASSERT_TRUE(tickets[1]->readResult);
  EXPECT_NE(tickets[0]->readResult, tickets[1]->readResult);
}

TEST_F(StgOpenRoutinesTest, AReadWriteRequestWinsOverReadOnlyOnesForTheSameStorage) {
  const std::string path = Legacy("full.ksf");
  // The global option takes effect when the merged request is opened, so it must be set before the
  // batch runs.
  CStgLibContext::Get()->GetGlobalOptions()->SetClusterAlign(3);
  auto readOnly = Ticket(path);
  auto readWrite = Ticket(path, false);
  // This differs from the default on purpose. The read-only ticket comes first in the batch, so
  // its default block size is the one that must reach the factory, and this value must not.
  readWrite->blockSize = 4194304;
  cache::CStgFilesCache files;
  OpenStoragesBatch(m_throttling, {readOnly, readWrite}, files, nullptr);
  // The merged request leads to one write open and no read open, although one of the two tickets
  // asked for reading.
  EXPECT_EQ(m_factory->reads[path], 0);
  EXPECT_EQ(m_factory->writes[path], 1);
  // The first request's values are kept for the merged one, the override applies to them.
  EXPECT_EQ(m_factory->lastBlockSize, SStgOpenTicket::kDefaultBlockSize);
  EXPECT_EQ(m_factory->lastClusterAlign, 3);
}

TEST_F(StgOpenRoutinesTest, AnEmptyBatchDoesNothing) {
  cache::CStgFilesCache files;
  OpenStoragesBatch(m_throttling, {}, files, nullptr);
  EXPECT_TRUE(m_factory->reads.empty());
}

TEST_F(StgOpenRoutinesTest, WhenOneStorageOfABatchFailsNoTicketGetsAResult) {
  const std::string first = Legacy("a.ksf");
  // This file is never created. The names a, b and c put the failure in the middle of the path
  // order, with one storage on each side of it.
  const std::string missing = m_dir / "b.ksf";
  const std::string third = Legacy("c.ksf");
  std::vector<stg_open_ticket_ptr_t> tickets = {Ticket(first), Ticket(missing), Ticket(third)};
  cache::CStgFilesCache files;
  EXPECT_EQ(first_msg_of([&] { OpenStoragesBatch(m_throttling, tickets, files, nullptr); }),
            "File does not exist. File: [b.ksf].");
  // The first storage was opened successfully, yet its ticket stays empty too: callers never see a
  // batch that is half filled.
  for (const auto& ticket : tickets) EXPECT_FALSE(ticket->readResult);
  // Merged in path order: the storage before the failed one was opened, the one after was not.
  EXPECT_EQ(m_factory->reads[first], 1);
  EXPECT_EQ(m_factory->reads[third], 0);
}

TEST_F(StgOpenRoutinesTest, AReadOnlyOpenReusesTheCachedLayerAndAReadWriteOpenIsRefused) {
  const std::string path = Legacy("full.ksf");
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  // The qualified call skips the counting override, so this preparation leaves no trace in the
  // counters and layersGiven has one entry after the batch. The returned storage is dropped; what
  // matters is the layer filled in through the reference.
  m_factory->CHtStgFactory::Open4Read(CStgPath(path), layer, nullptr, nullptr);
  ASSERT_TRUE(layer);
  cache::CStgFilesCache files;
  files.Put(CStgPath(path), layer);

  auto ticket = Ticket(path);
  OpenStoragesBatch(m_throttling, {ticket}, files, nullptr);
  // A fatal check, because the next line indexes the vector.
  ASSERT_EQ(m_factory->layersGiven.size(), 1u);
  EXPECT_EQ(m_factory->layersGiven[0], layer);
  EXPECT_TRUE(ticket->readResult);

  auto readWrite = Ticket(path, false);
  EXPECT_EQ(first_msg_of([&] { OpenStoragesBatch(m_throttling, {readWrite}, files, nullptr); }),
            "Storage [HostFS://" + path +
                "] was previously opened in read-only mode. However, read-write access was requested for this "
                "storage.");
  // The refusal comes before the factory is asked, so not even an attempted write open is counted.
  EXPECT_EQ(m_factory->writes[path], 0);
}

TEST_F(StgOpenRoutinesTest, OpenStorageForReadRegistersALegacyStorageAndReturnsNoCurrentFormatStorage) {
  const std::string path = Legacy("full.ksf");
  const auto cache = std::make_shared<cache::CStgsCache>();
  log_capture_t log;
  // The null result is not a failure: the storage was opened and registered in the cache, but a
  // legacy storage has no current format object to return.
  EXPECT_FALSE(OpenStorageForRead(CStgItemPath(CStgPath(path), "vm1"), cache, m_throttling));
  EXPECT_TRUE(cache->Contains(CStgPath(path)));
  EXPECT_TRUE(cache->GetFilesCache().IsEmpty());
  EXPECT_NE(log.text().find("Storage [HostFS://" + path +
                            "] is a legacy storage. The cache of storage files will not "
                            "be updated."),
            std::string::npos);
  // Served from the cache the second time.
  EXPECT_FALSE(OpenStorageForRead(CStgItemPath(CStgPath(path), ""), cache, m_throttling));
  // Two requests, one with the item "vm1" and one with an empty item, led to one open. The cache
  // is keyed by the storage path and not by the item.
  EXPECT_EQ(m_factory->reads[path], 1);

  const CStgItemPath gone(CStgPath(m_dir / "gone.ksf"), "vm1");
  // The messages run from the innermost failure outwards. The first two name the bare file, while
  // the last one prints the whole item path.
  EXPECT_EQ(stgregtest::messages_of([&] { OpenStorageForRead(gone, cache, m_throttling); }),
            (std::vector<std::string>{"File does not exist. File: [gone.ksf].",
                                      "Failed to open storage for read access. Storage: [gone.ksf].",
                                      "Failed to open storage [" + gone.ToString() + "] for read access."}));
  // A read/write request for a storage cached read-only only.
  EXPECT_EQ(stgregtest::messages_of([&] { OpenStorageForWrite(CStgPath(path), cache, m_throttling); }),
            (std::vector<std::string>{
                "The backup cache does not contain reference to a storage instance opened in RW mode. Storage: "
                "[HostFS://" +
                    path + "].",
                "Failed to open storage [HostFS://" + path + "] for write access."}));
}

TEST_F(StgOpenRoutinesTest, UncachedOpensRegisterNothing) {
  const std::string path = Legacy("full.ksf");
  // The returned pointer keeps the storage open for the rest of the test, and its own statistics
  // serve as the expected values below.
  const auto storage = OpenStorageUncached(m_throttling, CStgPath(path));
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->TryGetFileLayer("vm1", "disk.vmdk"));
  EXPECT_EQ(CStgLibContext::Get()->GetStgsCache()->GetSize(), 0u);

  EXPECT_EQ(first_msg_of([&] { OpenStorageV4(m_throttling, CStgPath(path)); }),
            "Storage 'HostFS://" + path + "' does not support V4 format.");

  const shared::SStgStat stat = GetStgStat(m_throttling, CStgPath(path));
  const shared::SStgStat expected = storage->GetStat();
  EXPECT_EQ(stat.totalSize, expected.totalSize);
  EXPECT_EQ(stat.dataSize, expected.dataSize);
  // Without this check, two statistics left at zero would compare equal and pass.
  EXPECT_GT(stat.totalSize, 0u);
}

// The steps build on each other: the read operations need the legacy content, recreating wipes it,
// and the rename and removal then work on the emptied file.
TEST_F(StgOpenRoutinesTest, SingleOperationsByPathGoThroughTheFactory) {
  const std::string path = Legacy("full.ksf");
  EXPECT_EQ(GetStgVersion(m_throttling, CStgPath(path)), 1u);
  std::vector<tstg::SStgItemInfo> items;
  GetStgDir(m_throttling, CStgPath(path), items);
  EXPECT_EQ(items.size(), 2u);
  EXPECT_TRUE(IsStgExists(m_throttling, CStgPath(path)));
  key_sets_t keySets;
  // A version 1 storage is refused with an error; it does not come back as an empty list of key
  // sets.
  EXPECT_EQ(first_msg_of([&] { RetrieveKeySetsFromEncryptedStorage(m_throttling, CStgPath(path), keySets); }),
            "Storage (version '1') doesn't support encryption.");

  RecreateEmptyStg(m_throttling, CStgPath(path));
  EXPECT_EQ(testsupport::read_file(path), "");
  RenameStgFile(m_throttling, CStgPath(path), CStgPath(m_dir / "moved.ksf"));
  EXPECT_FALSE(IsStgExists(m_throttling, CStgPath(path)));
  RemoveStgFile(m_throttling, CStgPath(m_dir / "moved.ksf"));
  EXPECT_FALSE(testsupport::exists(m_dir / "moved.ksf"));
  // The path was renamed away above, so this call has to create the file, whereas the earlier call
  // emptied an existing one.
  RecreateEmptyStg(m_throttling, CStgPath(path));
  EXPECT_TRUE(testsupport::exists(path));
}

TEST_F(StgOpenRoutinesTest, AConsolidatedOpenAddsItsLine) {
  const std::string path = Legacy("full.ksf");
  // Opening a legacy storage this way fails. The test pins just the outermost message, which this
  // routine adds, and leaves the inner ones open. The check for an empty list comes first because
  // back() needs an element.
  const auto consolidated =
      stgregtest::messages_of([&] { OpenConsolidatedSynthesizedStg(m_throttling, CStgPath(path), 0, 1048576, false); });
  ASSERT_FALSE(consolidated.empty());
  EXPECT_EQ(consolidated.back(), "Failed to open synthesized storage [HostFS://" + path + "] in consolidated mode.");
}

TEST_F(StgOpenRoutinesTest, ACacheViewServesTheSecondRequestFromTheCache) {
  const std::string path = Legacy("full.ksf");
  const auto cache = std::make_shared<cache::CStgsCache>();
  cache::CStgsCacheView view(cache, m_throttling);
  log_capture_t log;
  const auto storage = view.GetStorage(CStgPath(path));
  ASSERT_TRUE(storage);
  EXPECT_TRUE(cache->Contains(CStgPath(path)));
  // A legacy storage gets no files cache entry, neither in the view nor in the cache.
  EXPECT_TRUE(view.GetFilesCache().IsEmpty());
  EXPECT_TRUE(cache->GetFilesCache().IsEmpty());
  // The log must be free of this text after the first request, or finding it later would prove
  // nothing about the second.
  EXPECT_EQ(log.text().find("was retrieved from the cache"), std::string::npos);

  // The same storage is asked for with its platform spelled out. Getting the identical pointer
  // back shows that both spellings lead to one cache entry.
  EXPECT_EQ(view.GetStorage(CStgPath("HostFS://" + path)), storage);
  EXPECT_NE(log.text().find("Storage [HostFS://" + path + "] was retrieved from the cache."), std::string::npos);
  EXPECT_EQ(m_factory->reads[path], 1);
}

TEST_F(StgOpenRoutinesTest, StoragesOfAChainOpenOnceAndCloseWhenTheCacheIsReleased) {
  const std::string full = Legacy("full.ksf");
  const std::string inc = Legacy("inc.ksi");
  auto cache = std::make_shared<cache::CStgsCache>();
  // A weak pointer watches the storage without keeping it open, so it can show when the last owner
  // is gone.
  std::weak_ptr<shared::IRestoreStg> held;
  {
    // The chain names the full backup twice.
    std::vector<stg_open_ticket_ptr_t> tickets = {Ticket(inc), Ticket(full), Ticket(full)};
    std::vector<stg_open_ticket_ptr_t> misses;
    // Tickets found in the cache get their result here and the others are put into misses. The
    // cache is still empty, so all three are misses, and the duplicate is kept: merging is left to
    // the batch.
    cache->TakeCachedStorages(tickets, misses);
    ASSERT_EQ(misses.size(), 3u);
    OpenStoragesBatch(m_throttling, misses, cache->GetFilesCache(), cache->GetConnectionsCache());
    // The batch does not register what it opened, so the caller does. Adding the full backup twice
    // leaves one entry, which gives a size of 2 for three tickets.
    for (const auto& ticket : tickets) cache->AddStorage(ticket->path, cache::SCachedStg{ticket->readResult, nullptr});
    held = tickets[1]->readResult;
  }
  EXPECT_EQ(m_factory->reads[full], 1);
  EXPECT_EQ(m_factory->reads[inc], 1);
  EXPECT_EQ(cache->GetSize(), 2u);
  // Each open holds its data and its shared lock: the full backup named twice holds no more than the
  // increment named once.
  EXPECT_GT(stgregtest::open_descriptors_of(full), 0);
  EXPECT_EQ(stgregtest::open_descriptors_of(full), stgregtest::open_descriptors_of(inc));

  // A second chain through the same cache opens nothing.
  std::vector<stg_open_ticket_ptr_t> again = {Ticket(full)};
  std::vector<stg_open_ticket_ptr_t> misses;
  cache->TakeCachedStorages(again, misses);
  EXPECT_TRUE(misses.empty());
  EXPECT_EQ(again[0]->readResult, held.lock());
  // The ticket holds a strong reference to the storage. Unless it is dropped before the cache is
  // released, the storage stays alive and the checks below fail.
  again.clear();

  // The factory still holds the connections cache it was given, so the files must close with the
  // storages themselves and not wait for the connections to go.
  cache.reset();
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(stgregtest::open_descriptors_of(full), 0);
  EXPECT_EQ(stgregtest::open_descriptors_of(inc), 0);
}

}  // namespace
}  // namespace stglib
