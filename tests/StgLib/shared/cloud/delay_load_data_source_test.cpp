// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/util/meta_flush_sink.h"
#include "tests/StgLib/shared/cloud/cloud_block_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using cloudtest::content_text;
using cloudtest::make_block;
using cloudtest::make_digest;
using testsupport::what_of;

// Hands out one block, or fails; records what it was asked.
class fixed_block_map_t : public IDigestBlockMap {
 public:
  // These tests only read through the map, so the remaining overrides do nothing or return empty
  // values.
  void AddBlock(const io::block::data_block_ref_t&) override {}
  io::block::data_block_ref_t ReadBlock(const io::block::digest_ref_t& digest,
                                        const io::block::keyset_id_ptr_t& keySetId) override {
    // The request is recorded before the emptiness check, so a failed read is counted as well.
    ++reads;
    askedDigest = std::string(digest.data(), digest.size());
    askedKeySet = keySetId;
    // Leaving the block unset is how a test makes the map fail.
    if (block.IsEmpty()) throw exc::runtime_exc_t("no such block");
    return block;
  }
  std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(const io::block::digest_ref_t&,
                                                                 const io::block::keyset_id_ptr_t&,
                                                                 std::uint64_t) override {
    return nullptr;
  }
  std::shared_ptr<tstg::IMetaFlushSink> CreateFlushSink() override { return nullptr; }
  util::guid_t GetStorageId() override { return util::guid_t(); }

  io::block::data_block_ref_t block;
  int reads = 0;
  std::string askedDigest;
  io::block::keyset_id_ptr_t askedKeySet;
};

TEST(DelayLoadDataSourceTest, EveryLoadFetchesTheBlockByDigestWithTheKeySet) {
  auto map = std::make_shared<fixed_block_map_t>();
  map->block = make_block("content", make_digest({0x01, 0xAB}), 4, 100);
  const auto keySet = std::make_shared<crypto::CKeySetId>();
  // Compression and stored size are handed over at construction, so the source can answer for them
  // without asking the map. The 7 is the length of the stored text, not the data size of 100.
  CDelayLoadDataSource source(map, 4, make_digest({0x01, 0xAB}), keySet, 7);
  EXPECT_EQ(source.GetCompression(), 4);
  EXPECT_EQ(source.GetCompressedDataSize(), 7u);
  EXPECT_FALSE(source.IsSynthetic());
  EXPECT_EQ(content_text(source.LoadContent()), "content");
  EXPECT_EQ(content_text(source.LoadContent()), "content");
  // Two loads gave two reads: the source keeps no content of its own, and the getters before them
  // read nothing.
  EXPECT_EQ(map->reads, 2);
  EXPECT_EQ(map->askedDigest, std::string("\x01\xAB", 2));
  // The map must receive the same key-set object, not merely an equal one.
  EXPECT_EQ(map->askedKeySet, keySet);
  EXPECT_EQ(source.GetDigestBlockMap(), map);
  EXPECT_EQ(what_of([&] { source.GetExtent(); }), "External block source has no extent");
}

TEST(DelayLoadDataSourceTest, FetchedBlockOfAnotherSizeFailsWithTheDigest) {
  auto map = std::make_shared<fixed_block_map_t>();
  map->block = make_block(std::string(4096, 'x'), make_digest({0xAB, 0xCD}));
  // The expected size is one byte less than the 4096 the map returns, so even a small difference
  // must be rejected.
  CDelayLoadDataSource source(map, 0xFF, make_digest({0xAB, 0xCD}), nullptr, 4095);
  EXPECT_EQ(what_of([&] { source.LoadContent(); }),
            "Block content size mismatch: expected '4095', actual '4096'\n--tr:Failed to perform delayed load for "
            "external data block. Block digest: 'abcd'");
}

TEST(DelayLoadDataSourceTest, FailureOfTheMapNamesAnEmptyDigestAsNull) {
  auto map = std::make_shared<fixed_block_map_t>();
  // The map has no block and throws, and the digest has no bytes, so the trace prints NULL in
  // place of hex digits.
  CDelayLoadDataSource source(map, 0xFF, make_digest({}), nullptr, 1);
  EXPECT_EQ(what_of([&] { source.LoadContent(); }),
            "no such block\n--tr:Failed to perform delayed load for external data block. Block digest: 'NULL'");
}

TEST(DelayLoadDataSourceTest, DataBlockLoadsThroughTheSourceOnFirstUse) {
  auto map = std::make_shared<fixed_block_map_t>();
  map->block = make_block("abc", make_digest({0x01}), 7, 10);
  auto source = std::make_shared<CDelayLoadDataSource>(map, 7, make_digest({0x01}), nullptr, 3);
  const auto block = io::block::CDataBlock::CreateWithSource(10, source, make_digest({0x01}), nullptr);
  // The stored size comes from the source, so asking for it does not trigger the load.
  EXPECT_EQ(block->GetCompressedDataSize(), 3u);
  EXPECT_EQ(map->reads, 0);
  EXPECT_EQ(content_text(block->GetContentRef()), "abc");
  EXPECT_EQ(block->GetCompression(), 7);
  // Fetching the content caused the single read, and asking for the compression afterwards did not
  // cause another.
  EXPECT_EQ(map->reads, 1);
}

// The block goes back to the pool's free list when its last holder lets go; waiting there it must
// not keep its source, whose map holds a block of the same pool: the map, its blocks and the pool
// would keep one another alive for ever.
TEST(DelayLoadDataSourceTest, ABlockBackInThePoolNoLongerHoldsItsSourceOrItsMap) {
  auto map = std::make_shared<fixed_block_map_t>();
  map->block = make_block("abc", make_digest({0x01}), 7, 10);
  // A weak pointer observes the map's lifetime without extending it.
  const std::weak_ptr<fixed_block_map_t> mapLives = map;
  auto source = std::make_shared<CDelayLoadDataSource>(map, 7, make_digest({0x01}), nullptr, 3);
  auto block = io::block::CDataBlock::CreateWithSource(10, source, make_digest({0x01}), nullptr);
  // Loading first puts the block in the state it has after normal use, holding content as well as
  // its source.
  EXPECT_EQ(content_text(block->GetContentRef()), "abc");
  // Both local owners have to go, so that the map is kept alive only through the block and its
  // source.
  map.reset();
  source.reset();
  ASSERT_FALSE(mapLives.expired()) << "the block holds its source while it is in use";
  // This drops the last reference to the block. The map must be destroyed at this point, not when
  // the pool next hands the block out.
  block.Release();
  EXPECT_TRUE(mapLives.expired());
}

}  // namespace
}  // namespace stglib::shared
