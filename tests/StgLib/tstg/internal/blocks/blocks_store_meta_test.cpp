#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "io/block/data_block.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace blocksmetatest {

using namespace stglib::tstg;
using testing::HasSubstr;

// A compressed block of 700 stored bytes and 65536 source bytes.
io::block::data_block_ref_t data_block(std::uint8_t seed, const keyset_id_ptr_t& keySet) {
  io::block::content_ref_t content = io::block::AllocContentBuf(700);
  std::memset(content->GetData(), seed, 700);
  return io::block::CDataBlock::Create(65536, 3, content, pool::pooled_buffer_t(metatest::digest(seed).data(), 16),
                                       keySet);
}

std::shared_ptr<CStgFormat> make_format(std::uint32_t version, bool external) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  util::guid_t id;
  if (external) id.from_bytes(metatest::digest(9).data(), 16);
  const auto rw = CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, version < 7 ? 7 : version, id);
  if (version >= 7) return CStgFormat::Create(*rw);
  auto page = rw->GetPage();
  page[0] = static_cast<std::uint8_t>(version);  // a version this build no longer writes
  return CStgFormat::Parse(page.data(), page.size());
}

struct meta_t {
  explicit meta_t(std::uint32_t version = 12, bool external = false)
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(version)), format(make_format(version, external)) {
    auto snapshot = std::make_shared<CMetaSnapshot>();
    snapshot->record.InitDefault();
    runtime = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
    meta = CBlocksStoreMeta::Create(runtime, format);
  }
  SBlocksStoreRef& hdr() { return *runtime->GetMetaRoots()->GetBlocksStoreHdrRec(); }
  std::string record_hex(std::uint64_t id) {
    const auto& r = meta->OpenDescriptor(id).Get();
    return metatest::hex(&r, meta->IsV7() ? 60 : 44);
  }
  // A block in use: usage counter, deduplicated, entered in the index.
  std::uint64_t add_block(std::uint8_t seed, std::uint32_t usage, std::uint64_t offset, std::uint32_t alloc,
                          bool indexed = true) {
    const auto digest = metatest::digest(seed);
    auto block = data_block(seed, metatest::keyset(seed));
    const std::uint64_t id = meta->AppendDescriptor(true, offset, alloc, *block, usage);
    if (indexed) meta->GetDedupIndex().Insert(digest, id);
    return id;
  }
  std::uint32_t usage(std::uint64_t id) { return meta->OpenDescriptor(id).Get().usageCounter; }
  bool indexed(std::uint8_t seed, std::uint64_t id) {
    std::uint64_t found = 0;
    return meta->GetDedupIndex().Resolve(metatest::digest(seed), found) && found == id;
  }

  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CRuntimeStore> runtime;
  std::shared_ptr<CBlocksStoreMeta> meta;
};

TEST(BlocksStoreMetaTest, CreateFormatsTheHeaderRecordAndBothTrees) {
  meta_t m;
  EXPECT_EQ(m.hdr().blocksCount, 0u);
  EXPECT_NE(m.hdr().blocksRootPage, InvalidPageId);
  EXPECT_NE(m.hdr().freeTreeRootPage, InvalidPageId);
  EXPECT_NE(m.hdr().dedupTreeRootPage, InvalidPageId);
  EXPECT_TRUE(m.meta->IsV7());
  EXPECT_TRUE(m.meta->IsAutoReuseEnabled());
  std::uint64_t id = 0;
  EXPECT_FALSE(m.meta->GetFreeBlocksIndex().PopAtLeast(1, id));
  EXPECT_FALSE(meta_t(12, true).meta->IsAutoReuseEnabled());
}

TEST(BlocksStoreMetaTest, AppendedDescriptorsFollowTheLayoutAndAreNumberedInOrder) {
  meta_t m;
  EXPECT_EQ(m.add_block(1, 1, 8192, 4096, false), 0u);
  EXPECT_EQ(m.meta->AppendReusableDescriptor(12288, 512), 1u);
  EXPECT_EQ(m.hdr().blocksCount, 2u);
  EXPECT_EQ(m.record_hex(0),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 4, "usage": 1, "offset": 8192, "alloc": 4096, "dedup": 1, "digest": ")" +
                metatest::digest_hex(1) + R"(", "compression": 3, "csize": 700, "ssize": 65536, "keyset": ")" +
                metatest::keyset_hex(1) + R"("}}])")));
  EXPECT_EQ(
      m.record_hex(1),
      metatest::hex(metatest::build(R"([{"stg": {"format": 4, "usage": 0, "offset": 12288, "alloc": 512, "keyset": ")" +
                                    std::string(32, '0') + R"("}}])")));
  EXPECT_THAT(testsupport::first_msg_of([&] { m.meta->OpenDescriptor(2); }), HasSubstr("Out of the vector bound"));
  EXPECT_THAT(testsupport::first_msg_of([&] { m.meta->OpenDescriptorRW(0).SetLocation(1, 0x1'0000'0000ull); }),
              HasSubstr("Unable to cast value from ["));
  EXPECT_EQ(m.meta->OpenDescriptor(0).Get().offset, 1u);  // the offset went in first
}

TEST(BlocksStoreMetaTest, LegacyTablesUseTheShortRecord) {
  meta_t m(6);
  EXPECT_FALSE(m.meta->IsV7());
  const auto digest = metatest::digest(4);
  m.meta->AppendLegacyDescriptor(4096, SDigestBytes(digest));
  m.meta->AppendLegacyDescriptor(true, 3, 8192, 1024, SDigestBytes(digest));
  EXPECT_EQ(m.record_hex(0),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 1, "usage": 1, "offset": 4096, "alloc": 4294967295, "digest": ")" +
                metatest::digest_hex(4) + R"("}}])")));
  EXPECT_EQ(m.record_hex(1),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 2, "usage": 3, "offset": 8192, "alloc": 1024, "dedup": 1, "digest": ")" +
                metatest::digest_hex(4) + R"("}}])")));
  EXPECT_EQ(testsupport::first_msg_of([&] { m.meta->OpenDescriptorRW(0).GetV7(); }),
            "Unable to access block descriptor (7): invalid format.");
}

TEST(BlocksStoreMetaTest, CommitWithoutAutomaticReuseReleasesTheBlockInPlace) {
  meta_t m(12, true);
  const std::uint64_t id = m.add_block(1, 1, 8192, 4096);
  m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(id), 0u);
  EXPECT_FALSE(m.indexed(1, id));
  EXPECT_EQ(m.meta->OpenDescriptor(id).Get().offset, 8192u);
  EXPECT_EQ(m.meta->OpenDescriptor(id).Get().allocSize, 4096u);
  EXPECT_FALSE(m.meta->GetFreeBlocksIndex().Resolve(4096, id));
  EXPECT_TRUE(m.meta->GetDeletionQueue().empty());
}

TEST(BlocksStoreMetaTest, CommitWithAutomaticReuseMakesTheBlockReusable) {
  meta_t m;
  const std::uint64_t id = m.add_block(1, 1, 8192, 4096);
  m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(
      m.record_hex(id),
      metatest::hex(metatest::build(R"([{"stg": {"format": 4, "usage": 0, "offset": 8192, "alloc": 4096, "keyset": ")" +
                                    std::string(32, '0') + R"("}}])")));
  EXPECT_FALSE(m.indexed(1, id));
  EXPECT_TRUE(m.meta->GetFreeBlocksIndex().Resolve(4096, id));
}

TEST(BlocksStoreMetaTest, CommitSkipsReusedMissingAndUnsizedBlocksAndOtherIdsDedupEntries) {
  meta_t m;
  const std::uint64_t reused = m.add_block(1, 2, 8192, 4096);
  const std::uint64_t shared = m.add_block(2, 1, 12288, 4096, false);
  m.meta->GetDedupIndex().Insert(metatest::digest(2), 77);  // the digest names another block
  const std::uint64_t legacy = m.meta->AppendLegacyDescriptor(16384, SDigestBytes(metatest::digest(3)));
  log_capture_t log;
  for (const std::uint64_t id : {reused, shared, legacy, std::uint64_t{99}}) m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(reused), 1u);
  EXPECT_TRUE(m.indexed(1, reused));
  EXPECT_TRUE(m.indexed(2, 77));
  EXPECT_TRUE(m.meta->GetFreeBlocksIndex().Resolve(4096, shared));
  EXPECT_EQ(m.usage(legacy), 1u);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Block reference [99] cannot be deleted because it refers to the non-existing block. "
                              "Total blocks number: [3]."));
  EXPECT_THAT(text, HasSubstr("The allocation size of the legacy block [2] is unknown. Block offset: [16384]."));
}

TEST(BlocksStoreMetaTest, IdsHandledBeforeAFailedCommitAreNotHandledAgain) {
  meta_t m;
  const std::uint64_t reused = m.add_block(1, 2, 8192, 4096);
  const std::uint64_t released = m.add_block(2, 1, 12288, 4096);
  m.meta->QueueForDeletion(reused);
  m.meta->QueueForDeletion(released);
  // Damage the dedup tree's root so that the second id's lookup fails.
  const auto allocator = m.runtime->GetDedupPagesAllocator();
  const std::uint64_t root = m.hdr().dedupTreeRootPage;
  std::uint32_t good = 0;
  std::memcpy(&good, allocator->OpenPageRO(root).get(), 4);
  const std::uint32_t bad = 1000;
  std::memcpy(allocator->OpenPageRW(root).get(), &bad, 4);
  EXPECT_THAT(testsupport::what_of([&] { m.meta->CommitDeletionQueue(); }),
              HasSubstr("Unable to commit blocks pending to be deleted."));
  EXPECT_EQ(m.usage(reused), 1u);
  EXPECT_EQ(m.meta->GetDeletionQueue(), std::vector<std::uint64_t>{released});
  std::memcpy(allocator->OpenPageRW(root).get(), &good, 4);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(reused), 1u);  // still in use: its counter went down once only
  EXPECT_TRUE(m.indexed(1, reused));
  EXPECT_EQ(m.usage(released), 0u);
  EXPECT_TRUE(m.meta->GetDeletionQueue().empty());
}

TEST(BlocksStoreMetaTest, RebuildsListFreeAndDeduplicatedBlocksLowestIdFirst) {
  meta_t m;
  m.add_block(1, 1, 8192, 4096, false);
  m.add_block(1, 1, 12288, 4096, false);
  m.meta->AppendDescriptor(true, 0, 0, *data_block(5, nullptr), 0);
  m.meta->RebuildDedupIndex();
  EXPECT_TRUE(m.indexed(1, 0));
  std::uint64_t unused = 0;
  EXPECT_FALSE(m.meta->GetDedupIndex().Resolve(metatest::digest(5), unused));
  m.meta->GetFreeBlocksIndex().Push(1, 4096);  // stale: block 1 is in use
  m.meta->RebuildFreeBlocksIndex();
  std::ostringstream out;
  m.meta->GetFreeBlocksIndex().Dump(out, CDumpIndent(0));
  EXPECT_EQ(out.str(), "(0, 2)\n");
}

struct visitor_t : IBlocksVisitor {
  void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>&, const keyset_id_ptr_t& keySetId,
                  std::uint8_t, bool inUse, std::uint64_t, std::uint32_t) override {
    seen.push_back(std::to_string(blockId) + (inUse ? "u" : "r") + (keySetId ? "k" : ""));
  }
  std::uint64_t Finish() override { return 42; }
  std::vector<std::string> seen;
};

TEST(BlocksStoreMetaTest, VisitSeesEveryBlockHoldingSpace) {
  meta_t m(12, true);
  m.add_block(1, 1, 8192, 4096);
  m.meta->AppendReusableDescriptor(12288, 4096);  // released, not listed: visited
  m.meta->AppendReusableDescriptor(16384, 4096);  // listed for reuse: skipped
  m.meta->GetFreeBlocksIndex().Push(2, 4096);
  m.meta->AppendReusableDescriptor(0, 0);  // unallocated: skipped
  visitor_t visitor;
  EXPECT_EQ(m.meta->VisitBlocks(visitor), 42u);
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"0uk", "1r"}));

  meta_t legacy(6);
  legacy.meta->AppendReusableDescriptor(0, 0);
  visitor_t none;
  EXPECT_EQ(legacy.meta->VisitBlocks(none), 42u);
  EXPECT_TRUE(none.seen.empty());
  legacy.meta->AppendReusableDescriptor(4096, 512);
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy.meta->VisitBlocks(none); }), "Unsupported legacy block format");
}

TEST(BlocksStoreMetaTest, KeySetIdsOfBlocksInUseAreCollected) {
  meta_t m;
  m.add_block(3, 1, 8192, 4096);
  m.add_block(4, 0, 12288, 4096);
  m.add_block(3, 2, 16384, 4096, false);
  keyset_id_set_t ids;
  m.meta->CollectKeySetIds(ids);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ((*ids.begin())->ToString(), metatest::keyset_hex(3));
}

TEST(BlocksStoreMetaTest, DumpOfAnEmptyTableIsItsHeaderAndClosingRule) {
  meta_t m;
  std::ostringstream out;
  m.meta->Dump(CDumpIndent(0), out);
  std::istringstream lines(out.str());
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], "Blocks table:");
  EXPECT_THAT(all[2], HasSubstr("Block ID"));
  EXPECT_EQ(all[4], all[1]);
  EXPECT_EQ(all[5], "De-duplication index ( digest, stg. block ID ):");
  EXPECT_EQ(all[6], "Free blocks index ( alloc. size, stg. block ID):");
}

}  // namespace blocksmetatest
