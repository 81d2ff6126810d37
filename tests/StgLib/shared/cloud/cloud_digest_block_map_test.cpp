// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"
#include "tests/StgLib/cloudclientlib/memory_object_store.h"
#include "tests/StgLib/shared/cloud/cloud_block_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using cloudtest::content_text;
using cloudtest::make_block;
using cloudtest::make_digest;
using cloudtest::memory_object_store_t;
using cloudtest::numbered_digest;
using cloudtest::op_t;
using testsupport::what_of;

// Tests the digest block map that keeps each block as one cloud object, named by its digest inside
// a folder per backup and storage. A writable map creates the folders, then uploads or copies
// added blocks in the background, and the flush sink waits for those transfers and reports their
// failures. A read-only map needs the folders to exist and keeps blocks it has read in a bounded
// cache, which is also tested alone. The fixture's maps share one in-memory store, so its task
// list and operation counts show which requests each step caused.
const util::guid_t kStorage("{01234567-89ab-cdef-0123-456789abcdef}");
const util::guid_t kOtherStorage("{fedcba98-7654-3210-fedc-ba9876543210}");
const std::string kFolder = "/bk/BlockStore/{01234567-89ab-cdef-0123-456789abcdef}";
const std::string kOtherFolder = "/bk/BlockStore/{fedcba98-7654-3210-fedc-ba9876543210}";

// The digits of numbered_digest(n).
std::string numbered_digest_hex(std::uint32_t n) {
  // Eight hex digits and the terminator. The number fills the first four digest bytes, highest
  // first, and the other twelve are 5a, so 10 gives 0000000a followed by twelve times 5a.
  char head[9];
  std::snprintf(head, sizeof(head), "%08x", n);
  std::string text = head;
  for (int i = 0; i < 12; ++i) text += "5a";
  return text;
}

class CloudDigestBlockMapTest : public testing::Test {
 protected:
  // Constructing a writable map creates the folder hierarchy when it is missing, so some tests
  // call this only for that effect and drop the result.
  std::shared_ptr<CCloudDigestBlockMap> writable(const util::guid_t& storage = kStorage,
                                                 const std::string& backup = "bk") {
    return std::make_shared<CCloudDigestBlockMap>(backup, storage, store, false);
  }
  // The constructor throws when the storage folder is absent, so a writable map must have been
  // built over the same store first.
  std::shared_ptr<CCloudDigestBlockMap> read_only(const util::guid_t& storage = kStorage) {
    return std::make_shared<CCloudDigestBlockMap>("bk", storage, store, true);
  }

  std::shared_ptr<memory_object_store_t> store = std::make_shared<memory_object_store_t>(4);
};

TEST_F(CloudDigestBlockMapTest, WritableMapOverAnEmptyStoreCreatesTheFolderAndItsSubFoldersOnce) {
  log_capture_t log;
  writable();
  const std::set<std::string> folders = store->folders();
  // One storage folder plus 256 sub-folders, one for each value of a digest's first byte.
  ASSERT_EQ(folders.size(), 257u);
  EXPECT_EQ(store->Task(0)->name, kFolder);
  EXPECT_EQ(store->Task(1)->name, kFolder + "/00");
  // The parent folder is task 0, which shifts each sub-folder by one: 0a is 10, so its task is 11.
  EXPECT_EQ(store->Task(11)->name, kFolder + "/0a");
  EXPECT_EQ(store->Task(256)->name, kFolder + "/ff");
  EXPECT_EQ(stgtest::count_of(log.text(),
                              "Initializing cloud block store hierarchy for storage "
                              "'{01234567-89ab-cdef-0123-456789abcdef}' (backup id: 'bk') ok."),
            1u);
  writable();
  // The second map finds the hierarchy in place, so the count stays where the first one left it.
  EXPECT_EQ(store->count(op_t::create_folder), 257u);
}

TEST_F(CloudDigestBlockMapTest, SubFolderPathsRunFrom00ToFf) {
  const std::vector<std::string> paths = MakeBlockStoreFolderPaths("bk", kStorage);
  ASSERT_EQ(paths.size(), 256u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>(i));
    EXPECT_EQ(paths[i], kFolder + "/" + digits);
  }
}

TEST_F(CloudDigestBlockMapTest, FailedFolderCreationEndsTheScopeFailedAndNamesTheStorage) {
  log_capture_t log;
  store->fail_on(kFolder + "/7f");
  EXPECT_EQ(what_of([&] { writable(); }), "Injected store failure: " + kFolder +
                                              "/7f\n--tr:Failed to initialize cloud digest block map. Storage id: "
                                              "'{01234567-89ab-cdef-0123-456789abcdef}', backup id: 'bk'");
  // The log scope must also be closed when the constructor throws, otherwise the log would show a
  // start without an outcome.
  EXPECT_EQ(stgtest::count_of(log.text(), "(backup id: 'bk') Failed."), 1u);
}

TEST_F(CloudDigestBlockMapTest, ReadOnlyMapWithoutTheStorageFolderFails) {
  EXPECT_EQ(what_of([&] { read_only(); }),
            "Cloud block folder not found\n--tr:Failed to initialize cloud digest block map. Storage id: "
            "'{01234567-89ab-cdef-0123-456789abcdef}', backup id: 'bk'");
  // A read-only map reports the missing folder and must not create it.
  EXPECT_EQ(store->count(op_t::create_folder), 0u);
}

TEST_F(CloudDigestBlockMapTest, ObjectNamesFollowTheDigestDigits) {
  const auto map = writable();
  // The first digest byte selects the sub-folder and the whole digest is the object name, so the
  // one-byte digest 7a gives 7a/7a.
  const struct {
    std::vector<std::uint8_t> digest;
    std::string name;
  } cases[] = {
      {{0x00, 0xFF}, kFolder + "/00/00ff"},
      {{0x7A}, kFolder + "/7a/7a"},
      {{0xAB, 0xCD, 0x01}, kFolder + "/ab/abcd01"},
  };
  for (const auto& c : cases) EXPECT_EQ(map->GetObjectKey(make_digest(c.digest)), c.name);
  // The first three GUID groups are stored low byte first, so 01234567 becomes 67452301, while the
  // last eight bytes keep their written order.
  EXPECT_EQ(GuidToHex(kStorage), "67452301ab89efcd0123456789abcdef");
}

TEST_F(CloudDigestBlockMapTest, AddedBlockIsStoredInItsSerialisedFormAfterTheFlushSink) {
  store->holdWrites = true;
  const auto map = writable();
  const std::vector<std::uint8_t> digest = {0xAB, 0xCD, 0x01, 0x02};
  map->AddBlock(make_block("compressed", make_digest(digest), 4, 4096));
  // AddBlock has returned although its write is held, so the object is not in the store yet.
  EXPECT_FALSE(store->has_object(kFolder + "/ab/abcd0102"));
  const auto sink = map->CreateFlushSink();
  ASSERT_TRUE(sink);
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    sink->OnMetaFlush();
    flushed = true;
  });
  // The pause gives the other thread time to enter the flush; one that did not wait for the held
  // upload would normally have set the flag by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(flushed);
  store->complete_all();
  flusher.join();
  EXPECT_EQ(store->object(kFolder + "/ab/abcd0102"), cloudtest::serialized_block(4096, 4, digest, "compressed"));
}

TEST_F(CloudDigestBlockMapTest, WithALimitOfTwoTasksAThirdBlockWaitsForAnUploadToComplete) {
  store->limit = 2;
  store->holdWrites = true;
  const auto map = writable();
  map->AddBlock(make_block("first", numbered_digest(1)));
  map->AddBlock(make_block("second", numbered_digest(2)));
  std::atomic<bool> added{false};
  std::thread third([&] {
    map->AddBlock(make_block("third", numbered_digest(3)));
    added = true;
  });
  // Waiting until the store reports a blocked waiter ensures that the third thread has reached the
  // limit before the counts are checked.
  ASSERT_TRUE(store->await([&] { return store->state->waiterWaits >= 1; }));
  EXPECT_FALSE(added);
  EXPECT_EQ(store->count(op_t::write), 2u);
  // Tasks 0 to 256 created the folders, so 257 is the first upload. Completing it frees the slot
  // that the third block needs.
  store->complete(257);
  third.join();
  EXPECT_EQ(store->count(op_t::write), 3u);
  // The two uploads still held must be released first, or the flush would wait for them without
  // end.
  store->complete_all();
  map->CreateFlushSink()->OnMetaFlush();
  EXPECT_TRUE(store->has_object(map->GetObjectKey(numbered_digest(3))));
}

TEST_F(CloudDigestBlockMapTest, FailedUploadFailsTheMetadataFlush) {
  log_capture_t log;
  const auto map = writable();
  store->fail_on(map->GetObjectKey(numbered_digest(1)));
  // The upload fails in the background and AddBlock does not throw; the error is kept for the next
  // flush.
  map->AddBlock(make_block("x", numbered_digest(1)));
  const auto sink = map->CreateFlushSink();
  // The flush must pass the failure on, since otherwise metadata could be written that refers to a
  // block the store never received.
  EXPECT_EQ(what_of([&] { sink->OnMetaFlush(); }), "Injected store failure: " + map->GetObjectKey(numbered_digest(1)));
  EXPECT_EQ(stgtest::count_of(log.text(),
                              "Flushing cloud block writer due to metadata flush request for storage "
                              "'{01234567-89ab-cdef-0123-456789abcdef}'"),
            1u);
}

TEST_F(CloudDigestBlockMapTest, FlushSinkWithNothingPendingReturnsAtOnce) {
  const auto sink = writable()->CreateFlushSink();
  ASSERT_TRUE(sink);
  sink->OnMetaFlush();
}

TEST_F(CloudDigestBlockMapTest, BlockOfAMapOfTheSameBackupIsCopiedAndOfAnotherBackupUploaded) {
  const auto source = writable(kOtherStorage);
  source->AddBlock(make_block("shared bytes", numbered_digest(7)));
  source->CreateFlushSink()->OnMetaFlush();
  // The delayed source carries the map it reads from, which ties the block to an object already in
  // the store.
  auto delayed =
      std::make_shared<CDelayLoadDataSource>(source, io::block::kCompressionNone, numbered_digest(7), nullptr, 12);
  const auto readBack = io::block::CDataBlock::CreateWithSource(12, delayed, numbered_digest(7), nullptr);

  const auto target = writable();
  target->AddBlock(readBack);
  target->CreateFlushSink()->OnMetaFlush();
  // This one write is the upload into the source map. The target added a copy instead, so the
  // content was not sent again.
  EXPECT_EQ(store->count(op_t::write), 1u);
  ASSERT_EQ(store->count(op_t::copy), 1u);
  // The copy was the last request started, so it is at the end of the task list.
  const auto copy = store->tasks().back();
  EXPECT_EQ(copy->name, kOtherFolder + "/00/" + numbered_digest_hex(7));
  EXPECT_EQ(copy->second, kFolder + "/00/" + numbered_digest_hex(7));
  EXPECT_EQ(store->object(copy->second), store->object(copy->name));

  // The storage id is the same as the target's but the backup differs, so the block is uploaded:
  // writes go from one to two and copies stay at one.
  const auto elsewhere = std::make_shared<CCloudDigestBlockMap>("other-backup", kStorage, store, false);
  elsewhere->AddBlock(readBack);
  elsewhere->CreateFlushSink()->OnMetaFlush();
  EXPECT_EQ(store->count(op_t::copy), 1u);
  EXPECT_EQ(store->count(op_t::write), 2u);
  EXPECT_EQ(
      store->object("/other-backup/BlockStore/{01234567-89ab-cdef-0123-456789abcdef}/00/" + numbered_digest_hex(7)),
      store->object(copy->name));
}

TEST_F(CloudDigestBlockMapTest, ReadAfterAddSeesThePendingUploadButABlockSourceReadsTheStore) {
  store->holdWrites = true;
  const auto map = writable();
  map->AddBlock(make_block("pending block", numbered_digest(3)));
  // The upload is held and the object does not exist yet, so the block is served from the pending
  // upload without a store read.
  const io::block::data_block_ref_t block = map->ReadBlock(numbered_digest(3), nullptr);
  EXPECT_EQ(content_text(block->GetContentRef()), "pending block");
  EXPECT_EQ(store->count(op_t::read), 0u);

  // A block source goes straight to the store and does not look at pending uploads, so for a block
  // just added it fails until the upload completes.
  const auto source = map->CreateBlockSource(numbered_digest(3), nullptr, 13);
  EXPECT_EQ(store->count(op_t::read), 1u);
  EXPECT_EQ(what_of([&] { source->LoadContent(); }), "Object not found: " + map->GetObjectKey(numbered_digest(3)) +
                                                         "\n--tr:Failed to request content for cloud data block");
  store->complete_all();
  map->CreateFlushSink()->OnMetaFlush();
}

TEST_F(CloudDigestBlockMapTest, BlocksWrittenThroughAWritableMapReadBackExactlyThroughAReadOnlyOne) {
  std::vector<std::string> contents;
  {
    const auto map = writable();
    for (std::uint32_t n = 0; n < 20; ++n) {
      // Lengths grow by 37 and the fill letter changes with n, so a block returned for the wrong
      // digest or cut short cannot match its expected content.
      contents.push_back(std::string(100 + n * 37, static_cast<char>('a' + n)) + std::to_string(n));
      // Even numbers are stored uncompressed and odd ones with compression 7. The data size of
      // 4096 is independent of the stored length and must survive the round trip too.
      map->AddBlock(
          make_block(contents.back(), numbered_digest(n), n % 2 == 0 ? io::block::kCompressionNone : 7, 4096));
    }
    // The flush makes sure the uploads are complete before the read-only map looks for the
    // objects.
    map->CreateFlushSink()->OnMetaFlush();
  }
  const auto map = read_only();
  for (std::uint32_t n = 0; n < 20; ++n) {
    const io::block::data_block_ref_t block = map->ReadBlock(numbered_digest(n), nullptr);
    EXPECT_EQ(content_text(block->GetContentRef()), contents[n]);
    EXPECT_EQ(block->GetCompression(), n % 2 == 0 ? io::block::kCompressionNone : 7);
    EXPECT_EQ(block->GetDataSize(), 4096u);
    // The same object is read a second way, through a source that is told the exact stored length
    // and would reject any other.
    const auto source = map->CreateBlockSource(numbered_digest(n), nullptr, contents[n].size());
    EXPECT_EQ(content_text(source->LoadContent()), contents[n]);
  }
}

TEST_F(CloudDigestBlockMapTest, ReadOnlyMapRefusesBlocks) {
  writable();
  const auto map = read_only();
  EXPECT_EQ(what_of([&] {
              map->AddBlock(make_block("x", make_digest({0x01, 0x02})));
            }),
            "Cannot add new block to read-only block map\n--tr:Failed to upload block to cloud. Storage id: "
            "'{01234567-89ab-cdef-0123-456789abcdef}', backup id: 'bk', block digest: '0102'");
}

TEST_F(CloudDigestBlockMapTest, BlockWithoutADigestIsRefused) {
  const auto map = writable();
  EXPECT_EQ(what_of([&] { map->AddBlock(make_block("x", io::block::digest_ref_t())); }),
            "There is no digest value associated with data-block.\n--tr:Failed to upload block to cloud. Storage id: "
            "'{01234567-89ab-cdef-0123-456789abcdef}', backup id: 'bk', block digest: 'NULL'");
  // The digest is needed to name the object, so the block is refused before a write starts.
  EXPECT_EQ(store->count(op_t::write), 0u);
}

TEST_F(CloudDigestBlockMapTest, MissingOrDamagedObjectFailsTheReadWithTheRetrieveTrace) {
  writable();
  const auto map = read_only();
  const std::string trace =
      "\n--tr:Failed to retrieve block from cloud. Storage id: '{01234567-89ab-cdef-0123-456789abcdef}', backup id: "
      "'bk', block digest: '" +
      numbered_digest_hex(10) + "'";
  EXPECT_EQ(what_of([&] { map->ReadBlock(numbered_digest(10), nullptr); }),
            "Object not found: " + map->GetObjectKey(numbered_digest(10)) + trace);
  std::vector<char> damaged = cloudtest::serialized_block(8, 0xFF, {0x01}, "12345678");
  // The content length field still says 8, but only five content bytes follow it.
  damaged.resize(damaged.size() - 3);
  store->put(map->GetObjectKey(numbered_digest(10)), damaged);
  // The earlier miss was not remembered: this read reaches the store again and finds the damaged
  // object.
  const std::string text = what_of([&] { map->ReadBlock(numbered_digest(10), nullptr); });
  EXPECT_NE(text.find("--tr:Failed to unserialize data block."), std::string::npos) << text;
  EXPECT_NE(text.find(trace), std::string::npos) << text;
}

TEST_F(CloudDigestBlockMapTest, ReadOnlyCacheEvictsTheOldestOfAHundredAndAHitMovesNothing) {
  writable();
  // The numbers 0 to 100 make 101 objects, one more than the read-only cache holds.
  for (std::uint32_t n = 0; n < 101; ++n) {
    const io::block::digest_ref_t digest = numbered_digest(n);
    // The objects are put directly under the names the map will look up, with the full digest
    // inside, so no uploads are involved.
    store->put(MakeBlockObjectPath("bk", kStorage, digest),
               cloudtest::serialized_block(
                   1, 0xFF, std::vector<std::uint8_t>(digest.data(), digest.data() + digest.size()), "b"));
  }
  const auto map = read_only();
  for (std::uint32_t n = 0; n < 100; ++n) map->ReadBlock(numbered_digest(n), nullptr);
  EXPECT_EQ(store->count(op_t::read), 100u);
  // Block 0 is served from the cache, which adds no read and does not renew its place in the
  // eviction order.
  map->ReadBlock(numbered_digest(0), nullptr);
  EXPECT_EQ(store->count(op_t::read), 100u);
  // The cache is full, so admitting block 100 pushes out block 0, the first one admitted, despite
  // its recent hit.
  map->ReadBlock(numbered_digest(100), nullptr);
  EXPECT_EQ(store->count(op_t::read), 101u);
  // Block 1 is still cached, which shows that only one block was evicted.
  map->ReadBlock(numbered_digest(1), nullptr);
  EXPECT_EQ(store->count(op_t::read), 101u);
  // Block 0 has to be fetched again, making 102 reads. With least-recently-used eviction it would
  // have stayed and block 1 would have gone.
  map->ReadBlock(numbered_digest(0), nullptr);
  EXPECT_EQ(store->count(op_t::read), 102u);
  EXPECT_EQ(map->GetCache()->GetBlockCount(), 100u);
}

TEST(CloudBlockCacheTest, TotalSizeAlwaysEqualsTheListedBlocksAndAnOversizedBlockFails) {
  CCloudBlockCache cache(5, 1000);
  for (std::uint32_t n = 0; n < 200; ++n) {
    // Sizes vary from 0 to 399, so both limits come into play. The first six are 0, 319, 238, 157,
    // 76 and 395: admitting the sixth evicts the empty block for the count and the 319-byte block
    // for the size, leaving 866 bytes.
    cache.Admit(make_block(std::string(n * 7919 % 400, 'x'), numbered_digest(n % 37)));
    ASSERT_EQ(cache.GetTotalSize(), cache.SumListedSizes());
    ASSERT_LE(cache.GetTotalSize(), 1000u);
    ASSERT_LE(cache.GetBlockCount(), 5u);
  }
  CCloudBlockCache empty(5, 1000);
  // A block of 1001 bytes exceeds the limit of 1000 by itself, so no eviction can make room and
  // the cache runs out of blocks to pop.
  EXPECT_EQ(what_of([&] { empty.Admit(make_block(std::string(1001, 'x'), numbered_digest(1))); }),
            "Cannot pop block from read-only cache: block list is empty");
}

TEST(CloudBlockCacheTest, SizeLimitEvictsOldestFirst) {
  CCloudBlockCache cache(100, 10);
  cache.Admit(make_block("aaaa", numbered_digest(1)));
  cache.Admit(make_block("bbbb", numbered_digest(2)));
  // The sizes 4, 4 and 3 add up to 11, one over the limit of 10, so the oldest block goes and 7
  // bytes remain.
  cache.Admit(make_block("ccc", numbered_digest(3)));
  EXPECT_TRUE(cache.Find(numbered_digest(1)).IsEmpty());
  EXPECT_FALSE(cache.Find(numbered_digest(2)).IsEmpty());
  EXPECT_FALSE(cache.Find(numbered_digest(3)).IsEmpty());
  EXPECT_EQ(cache.GetTotalSize(), 7u);
}

TEST(CloudBlockCacheTest, SecondAdmissionOfOneDigestListsItOnce) {
  CCloudBlockCache cache;
  cache.Admit(make_block("one", numbered_digest(1)));
  // Admitting a digest that is already listed must not add its size again, or the total would be 6
  // and no longer match the list.
  cache.Admit(make_block("one", numbered_digest(1)));
  EXPECT_EQ(cache.GetBlockCount(), 1u);
  EXPECT_EQ(cache.GetTotalSize(), 3u);
}

}  // namespace
}  // namespace stglib::shared
