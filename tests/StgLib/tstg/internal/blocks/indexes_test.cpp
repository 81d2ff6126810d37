// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/blocks/dedup_index.h"
#include "StgLib/stglib/tstg/internal/blocks/free_blocks_index.h"
#include "StgLib/stglib/tstg/internal/blocks/index_page_format.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "tests/StgLib/tstg/internal/blocks/index_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using pooltest::pool_t;

// Checks the page layout shared by the block indexes and the two trees kept in such pages: free
// blocks ordered by size and then id, and blocks found by digest. The fixtures pair a page pool
// with a root field; CreateNew has to store a root in that field before the index is used, and
// later calls reach the pages through it. Results are read back through Resolve, the dumps or the
// raw page bytes. The last test puts both roots into one header record to pin where each of them
// lies.
TEST(IndexPageFormatTest, GeometryFollowsFromTheRecordSize) {
  struct case_t {
    std::uint64_t size, maxItems, minItems, child2, item2;
  };
  // The expected numbers fit a page with 4 bytes in front, then a child link of 8 bytes before
  // each record and one more link after the last. For size 24, 4084 / 32 gives 127 records and
  // child 2 lies at 4 + 2 * 32 = 68. The maximum is twice the minimum plus one, so size 12 stops
  // at 203 although 4084 / 20 is 204. With 4076 bytes a single record fills the page.
  for (const case_t& c : {case_t{24, 127, 63, 68, 76}, case_t{12, 203, 101, 44, 52}, case_t{4076, 1, 0, 8172, 8180}}) {
    const CIndexPageFormat format(c.size);
    EXPECT_EQ(format.GetMaxItems(), c.maxItems) << c.size;
    EXPECT_EQ(format.GetMinItems(), c.minItems) << c.size;
    EXPECT_EQ(format.GetChildOffset(2), c.child2) << c.size;
    EXPECT_EQ(format.GetItemOffset(2), c.item2) << c.size;
  }
  // 4077 is the first size of which not even one record fits. Adding 8 to the last value wraps
  // round to 7, so a check on the sum alone would let it pass.
  for (const std::uint64_t size : {std::uint64_t{4077}, std::uint64_t{5000}, ~std::uint64_t{0}})
    EXPECT_EQ(testsupport::first_msg_of([&] { CIndexPageFormat{size}; }),
              "The size of the index record (" + std::to_string(size) + ") inconsistent with the page size (4096)");
}

struct free_index_t {
  // The body runs after index is built, so the root appears in hdr only afterwards; index has to
  // take it from hdr when it is called. The pool and hdr are declared before index because its
  // initializer uses both.
  free_index_t() { CFreeBlocksIndex::CreateNew(*hdr, *p.allocator); }
  pool_t p{11, kBankKindGeneral};
  std::shared_ptr<indextest::root_field_t> hdr = std::make_shared<indextest::root_field_t>();
  CFreeBlocksIndex index{hdr, p.allocator};
};

TEST(FreeBlocksIndexTest, NewIndexFindsNothing) {
  free_index_t f;
  std::uint64_t id = 77;
  EXPECT_FALSE(f.index.PopAtLeast(1, id));
  EXPECT_FALSE(f.index.PopUnlinked(id));
  // A search that fails leaves the caller's id as it was.
  EXPECT_EQ(id, 77u);
  EXPECT_FALSE(f.index.Resolve(0, 0));
}

TEST(FreeBlocksIndexTest, PopAtLeastTakesTheBestFitWithTheLeastId) {
  free_index_t f;
  f.index.Push(7, 4096);
  f.index.Push(3, 8192);
  f.index.Push(9, 8192);
  std::uint64_t id = 0;
  // The smallest size that holds 5000 is 8192, present with ids 3 and 9; the lower id wins and its
  // record leaves the index.
  EXPECT_TRUE(f.index.PopAtLeast(5000, id));
  EXPECT_EQ(id, 3u);
  EXPECT_FALSE(f.index.PopAtLeast(9000, id));
  EXPECT_TRUE(f.index.PopAtLeast(4096, id));
  EXPECT_EQ(id, 7u);
  // Resolve takes the size first and the id second, the reverse of Push. It needs an exact match,
  // so 8191 finds nothing, and id 3 is gone since the first pop.
  EXPECT_TRUE(f.index.Resolve(8192, 9));
  EXPECT_FALSE(f.index.Resolve(8191, 9));
  EXPECT_FALSE(f.index.Resolve(8192, 3));
}

TEST(FreeBlocksIndexTest, PopAtLeastOfZeroTakesTheLeastRecordAndAnExactKeyIsTakenItself) {
  free_index_t f;
  f.index.Push(4, 512);
  f.index.Push(0, 1024);
  f.index.Push(2, 512);
  std::uint64_t id = 9;
  EXPECT_TRUE(f.index.PopAtLeast(0, id));
  EXPECT_EQ(id, 2u);
  EXPECT_TRUE(f.index.PopAtLeast(1024, id));  // the record (1024, 0) itself
  EXPECT_EQ(id, 0u);
  // The low half of this value is 512, which matches the remaining record (512, 4); compared in
  // full it would exceed every size in the index.
  EXPECT_TRUE(f.index.PopAtLeast(0x1'0000'0200ull, id));  // only the low 32 bits count
  EXPECT_EQ(id, 4u);
}

TEST(FreeBlocksIndexTest, PopUnlinkedHandsOutSizeZeroRecordsLeastIdFirst) {
  free_index_t f;
  f.index.Push(9, 0);
  f.index.Push(5, 0);
  f.index.Push(2, 4096);
  std::uint64_t id = 0;
  EXPECT_TRUE(f.index.PopUnlinked(id));
  EXPECT_EQ(id, 5u);
  EXPECT_TRUE(f.index.PopUnlinked(id));
  EXPECT_EQ(id, 9u);
  EXPECT_FALSE(f.index.PopUnlinked(id));
  EXPECT_TRUE(f.index.Resolve(4096, 2));
  // The pair (0, 0) is the lowest possible key, so a search that starts just above it would miss
  // this record.
  f.index.Push(0, 0);
  EXPECT_TRUE(f.index.PopUnlinked(id));
  EXPECT_EQ(id, 0u);
}

TEST(FreeBlocksIndexTest, PushOfAPresentRecordKeepsOneCopyAndTheDumpWritesOneLinePerRecord) {
  free_index_t f;
  f.index.Push(7, 4096);
  f.index.Push(7, 4096);
  std::ostringstream out;
  f.index.Dump(out, CDumpIndent(1));
  EXPECT_EQ(out.str(), "    (4096, 7)\n");
  f.index.Push(1, 0);
  std::ostringstream two;
  f.index.Dump(two, CDumpIndent(0));
  // The record with the larger size comes first, so the dump runs against the order in which
  // PopAtLeast picks.
  EXPECT_EQ(two.str(), "(4096, 7)\n(0, 1)\n");
}

TEST(FreeBlocksIndexTest, CopiesShareTheTreeAndAssignmentIsRefused) {
  free_index_t f;
  CFreeBlocksIndex copy(f.index);
  // The copy holds the same root field and pages, so a record pushed through one object is seen
  // through the other.
  copy.Push(3, 512);
  EXPECT_TRUE(f.index.Resolve(512, 3));
  EXPECT_EQ(testsupport::first_msg_of([&] { copy = f.index; }), "Private CFreeBlocksIndex::operator=()");
}

struct dedup_index_t {
  dedup_index_t() { CDedupIndex::CreateNew(*hdr, *p.allocator); }
  pool_t p{11, kBankKindDedup};
  std::shared_ptr<indextest::root_field_t> hdr = std::make_shared<indextest::root_field_t>();
  CDedupIndex index{hdr, p.allocator};
};

TEST(DedupIndexTest, ResolveInsertAndDeleteByDigest) {
  dedup_index_t f;
  std::uint64_t id = 0;
  EXPECT_FALSE(f.index.Resolve(metatest::digest(1), id));
  f.index.Insert(metatest::digest(1), 10);
  f.index.Insert(metatest::digest(2), 20);
  f.index.Insert(metatest::digest(1), 30);  // present: keeps its block
  EXPECT_TRUE(f.index.Resolve(metatest::digest(1), id));
  EXPECT_EQ(id, 10u);
  f.index.Delete(metatest::digest(1));
  // Deleting a digest that is not in the index is no error.
  f.index.Delete(metatest::digest(9));
  EXPECT_FALSE(f.index.Resolve(metatest::digest(1), id));
  EXPECT_TRUE(f.index.Resolve(metatest::digest(2), id));
  EXPECT_EQ(id, 20u);
  // The record in the root page, by the layout.
  const std::string page = f.p.page_bytes(f.hdr->root);
  // The 44 bytes are the 4 in front, the first child link, the one record of 24 bytes and the link
  // after it. The record is the 16 byte digest followed by the block id in little-endian order, so
  // 20 reads as 14 and seven zero bytes.
  EXPECT_EQ(metatest::hex(page.substr(0, 44)),
            metatest::hex(metatest::build(R"([{"indexnode": {"size": 24, "records": [")" + metatest::digest_hex(2) +
                                          R"(1400000000000000"]}}])")));
}

TEST(DedupIndexTest, DigestsOfAnotherLengthFailWithTheMd5LengthErrorAndTheOperationLine) {
  dedup_index_t f;
  std::uint64_t id = 0;
  // One length below and one above the 16 bytes of an MD5 digest.
  for (const std::size_t size : {15u, 20u}) {
    const std::string text = testsupport::what_of([&] { f.index.Resolve(std::vector<std::uint8_t>(size), id); });
    EXPECT_THAT(text, testing::HasSubstr("Failed to initialize the value of MD5 digest because source digest has "
                                         "invalid length: [" +
                                         std::to_string(size) + "]."));
    EXPECT_THAT(text, testing::HasSubstr("De-duplication index failed to resolve block with the specified digest."));
  }
  EXPECT_THAT(testsupport::what_of([&] { f.index.Insert(std::vector<std::uint8_t>(3), 1); }),
              testing::HasSubstr("Failed to insert record into the de-duplication index."));
}

TEST(DedupIndexTest, DumpAndDigestListFollowTheWalkOrder) {
  dedup_index_t f;
  f.index.Insert(metatest::digest(1), 10);
  f.index.Insert(metatest::digest(2), 20);
  std::ostringstream out;
  f.index.Dump(out, CDumpIndent(1));
  EXPECT_EQ(out.str(), "    (" + metatest::digest_hex(2) + ", 20)\n    (" + metatest::digest_hex(1) + ", 10)\n");
  // The entry put in beforehand shows that GetDigests appends to the list and does not replace it:
  // 1 + 2 gives 3.
  std::vector<std::vector<std::uint8_t>> digests{{1, 2, 3}};
  f.index.GetDigests(digests);
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests[1], metatest::digest(2));
  EXPECT_EQ(digests[2], metatest::digest(1));
  f.index.Clear();
  EXPECT_FALSE(f.index.Resolve(metatest::digest(2), *std::make_unique<std::uint64_t>()));
}

}  // namespace
}  // namespace stglib::tstg

namespace stglib::tstg {
namespace {

TEST(IndexHdrTest, TreeRootsLieAtOffsetsSixteenAndTwentyFourOfTheBlocksStoreRecord) {
  SMetaSnapshot snapshot;
  snapshot.InitDefault();
  const auto roots = std::make_shared<CMetaRoots>(snapshot);
  pool_t general(11, kBankKindGeneral), dedup(11, kBankKindDedup);
  const auto record = [&] {
    std::uint64_t words[6];
    std::memcpy(words, roots->GetBlocksStoreHdrRec(), sizeof(words));
    return std::vector<std::uint64_t>(words, words + 6);
  };
  const auto before = record();
  CFreeBlocksIndex::CreateNew(roots, *general.allocator);
  auto after = record();
  EXPECT_EQ(after[2], MakeAbsPageIndex(0, 0));
  // With its own word put back, the record must equal the earlier one, which proves that CreateNew
  // touched nothing but the word at offset 16.
  after[2] = before[2];
  EXPECT_EQ(after, before);
  CDedupIndex::CreateNew(roots, *dedup.allocator);
  after = record();
  // Both roots are page 0 of bank 0 without clashing, because each index draws its pages from a
  // pool of its own.
  EXPECT_EQ(after[3], MakeAbsPageIndex(0, 0));
  EXPECT_EQ(after[2], MakeAbsPageIndex(0, 0));
  CFreeBlocksIndex free(roots, general.allocator);
  CDedupIndex dd(roots, dedup.allocator);
  free.Push(5, 4096);
  dd.Insert(metatest::digest(3), 8);
  std::uint64_t id = 0;
  EXPECT_TRUE(dd.Resolve(metatest::digest(3), id));
  EXPECT_TRUE(free.Resolve(4096, 5));
  // The root page made by CreateNew also takes the first record, so neither index needs a second
  // page.
  EXPECT_EQ(general.used_pages(), 1u);
  EXPECT_EQ(dedup.used_pages(), 1u);
}

}  // namespace
}  // namespace stglib::tstg
