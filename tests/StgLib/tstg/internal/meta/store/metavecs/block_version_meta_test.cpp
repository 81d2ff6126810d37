// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace versiontabletest {

using namespace stglib::tstg;
using pooltest::pool_t;
using testing::HasSubstr;

// Exercises a table that maps block numbers to version texts and keeps them in pages of a test
// pool. The index holds one unsigned LEB128 entry per block: 0 means no version, and any other
// value is the text's heap offset plus one. The texts lie NUL-terminated, one after another, in a
// separate heap. Tests write through the fixture's table, then compare page bytes with an expected
// layout or open a second table on the same root, so that answers come from the stored pages. The
// last tests damage pages directly and check the refusals.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Member order matters: p supplies the allocator that root's initializer uses, and table then
// opens that root. heapRoot is assumed rather than read back, so another allocation ahead of the
// heap's would break the layout comparisons.
struct version_table_t {
  pool_t p{12, kBankKindGeneral};
  // The root is allocated before its heap's page-stack root.
  std::uint64_t root = CBlockVersionMeta::Create(p.allocator);
  std::uint64_t heapRoot = MakeAbsPageIndex(0, 1);
  std::unique_ptr<CBlockVersionMeta> table = std::make_unique<CBlockVersionMeta>(root, p.allocator);

  // An empty optional stands for a block without a version, which keeps it apart from a block
  // whose stored text is empty.
  std::optional<std::string> get(std::uint64_t block) {
    std::string text;
    if (!table->GetBlockVersion(block, text)) return std::nullopt;
    return text;
  }
  // The new table is built before the old one is replaced, so when its constructor throws, table
  // still holds the old object.
  void reopen() { table = std::make_unique<CBlockVersionMeta>(root, p.allocator); }
  // heap is the heap's size in bytes with the NULs counted, and entries is the hex of the LEB128
  // bytes. "v1" stored for block 0 gives 3 and "01".
  std::string root_page(std::uint64_t heap, const std::string& entries) {
    return metatest::build(R"([{"versionpage": {"root": true, "stack": )" + std::to_string(heapRoot) + R"(, "heap": )" +
                           std::to_string(heap) + R"(, "entries": ")" + entries + R"("}}])");
  }
};

TEST(BlockVersionMetaTest, NewTableHasNoVersionsAndItsRootFollowsTheLayout) {
  version_table_t t;
  EXPECT_EQ(t.root, MakeAbsPageIndex(0, 0));
  EXPECT_TRUE(pooltest::same_bytes(t.p.page_bytes(t.root), t.root_page(0, "")));
  // Block 5000 lies beyond the entries one root page can hold, and kNone is the largest number
  // there is; both must read as unversioned rather than fail.
  for (const std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5000}, kNone})
    EXPECT_FALSE(t.get(block)) << block;
}

TEST(BlockVersionMetaTest, FirstVersionOfBlockZeroIsTheEntryOneAndTheTextAtHeapOffsetZero) {
  version_table_t t;
  t.table->SetBlockVersion(0, "v1");
  EXPECT_TRUE(pooltest::same_bytes(t.p.page_bytes(t.root), t.root_page(3, "01")));
  EXPECT_EQ(t.get(0), "v1");
  t.reopen();
  EXPECT_EQ(t.get(0), "v1");
  EXPECT_FALSE(t.get(1));
}

TEST(BlockVersionMetaTest, SkippedBlocksTakeAZeroByteEachAndReadAsUnversioned) {
  version_table_t t;
  t.table->SetBlockVersion(0, "a");
  t.table->SetBlockVersion(5, "bb");
  // Block 5's text starts 2 bytes after block 0's: v = 3.
  EXPECT_TRUE(pooltest::same_bytes(t.p.page_bytes(t.root), t.root_page(5, "010000000003")));
  t.reopen();
  for (std::uint64_t block = 1; block < 5; ++block) EXPECT_FALSE(t.get(block)) << block;
  EXPECT_EQ(t.get(5), "bb");
  EXPECT_EQ(t.get(0), "a");
}

TEST(BlockVersionMetaTest, EntriesAreUnsignedLeb128) {
  version_table_t t;
  // A text of 624483 bytes and its NUL put the next text 624484 bytes on: v = 624485.
  const std::string big(624483, 'x');
  t.table->SetBlockVersion(0, big);
  t.table->SetBlockVersion(1, "next");
  // Entries start at 0x21. 624485 splits into the 7-bit groups 0x65, 0x0e and 0x26, lowest first,
  // and the first two get the continuation bit: e5 8e 26. The ff after them is unused space.
  EXPECT_EQ(metatest::hex(t.p.page_bytes(t.root).substr(0x21, 5)), "01e58e26ff");
  t.reopen();
  EXPECT_EQ(t.get(0), big);  // crosses many heap pages
  EXPECT_EQ(t.get(1), "next");
}

TEST(BlockVersionMetaTest, AnEntryThatDoesNotFitStartsAContinuationPageAtItsBlock) {
  version_table_t t;
  // The text and its NUL put the next one at offset 20001. Its entry, 20002, is above 16383, the
  // largest value two LEB128 bytes can hold.
  t.table->SetBlockVersion(0, std::string(20000, 'a'));
  // Blocks 1..4060 take 4060 zero bytes: 2 bytes are left, v = 20002 needs 3.
  t.table->SetBlockVersion(4061, "z");
  const std::string root = t.p.page_bytes(t.root);
  // The first eight bytes of an index page link to the next page, and kNone marks the end of the
  // chain.
  std::uint64_t next = 0;
  std::memcpy(&next, root.data(), 8);
  ASSERT_NE(next, kNone);
  // The page has 4096 - 0x21 = 4063 entry bytes, of which blocks 0 to 4060 take 4061. The last two
  // stay ff because an entry is not split between pages.
  EXPECT_EQ(metatest::hex(root.substr(0x21 + 4061)), "ffff");
  EXPECT_TRUE(pooltest::same_bytes(t.p.page_bytes(next),
                                   metatest::build(R"([{"versionpage": {"first": 4061, "entries": "a29c01"}}])")));
  t.table->SetBlockVersion(4062, "y");  // goes on in the continuation page
  t.reopen();
  EXPECT_EQ(t.get(4061), "z");
  EXPECT_EQ(t.get(4062), "y");
  EXPECT_FALSE(t.get(4060));
  EXPECT_EQ(t.get(0), std::string(20000, 'a'));
}

TEST(BlockVersionMetaTest, AVersionInsideTheTableRebuildsItUnderTheSameRoot) {
  version_table_t t;
  t.table->SetBlockVersion(0, "zero");
  t.table->SetBlockVersion(5, "five");
  log_capture_t log;
  t.table->SetBlockVersion(3, "three");
  EXPECT_THAT(log.text(), HasSubstr("Rebuilding block version metadata due to in-place update. Updated block ID: [3], "
                                    "blocks number: [6]"));
  // Whoever opens the table later needs the same root number, as reopen does, so the rebuild must
  // not move it.
  EXPECT_EQ(t.table->GetRootPage(), t.root);
  // The first pass asks the table that did the rebuild, the second one opened afresh from the
  // pages.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(t.get(0), "zero");
    EXPECT_EQ(t.get(3), "three");
    EXPECT_EQ(t.get(5), "five");
    EXPECT_FALSE(t.get(4));
    t.reopen();
  }
  // Nothing leaks: the root, one heap table and one heap data page.
  EXPECT_EQ(t.p.used_pages(), 3u);
}

TEST(BlockVersionMetaTest, ATableWhoseRebuildFailedRefusesFurtherUse) {
  version_table_t t;
  t.table->SetBlockVersion(0, "zero");
  t.table->SetBlockVersion(5, "five");
  // The old heap's table chain loops: freeing it fails halfway through the rebuild.
  std::memcpy(t.p.allocator->OpenPageRW(t.heapRoot).get(), &t.heapRoot, 8);
  // Block 3 lies before the last block, 5, so setting it takes the rebuild path, which runs into
  // the loop when it frees the old heap.
  EXPECT_THAT(testsupport::what_of([&] { t.table->SetBlockVersion(3, "three"); }),
              HasSubstr("Page container is corrupted"));
  const std::string refused = "Block version metadata cannot be used: rebuilding it failed. Root page: [(0, 0)].";
  // Block 7 would be a plain append to a healthy table, yet it is refused too, and so is reading.
  EXPECT_EQ(testsupport::first_msg_of([&] { t.table->SetBlockVersion(7, "seven"); }), refused);
  std::string text;
  EXPECT_EQ(testsupport::first_msg_of([&] { t.table->GetBlockVersion(0, text); }), refused);
}

TEST(BlockVersionMetaTest, TheSameTextAgainIsAWarningAndAnotherTextFails) {
  version_table_t t;
  t.table->SetBlockVersion(2, "one");
  const std::string before = t.p.page_bytes(t.root);
  {
    log_capture_t log;
    t.table->SetBlockVersion(2, "one");
    EXPECT_THAT(log.text(), HasSubstr("Attempt to push already stored block version. Block ID: [2], version: [one]"));
  }
  // The root page records the heap size, so equal bytes also show that the text was not added to
  // the heap a second time.
  EXPECT_TRUE(testsupport::same_bytes(t.p.page_bytes(t.root), before));
  EXPECT_EQ(testsupport::first_msg_of([&] { t.table->SetBlockVersion(2, "two"); }),
            "Attempt to overwrite existing non-sparse block version. Block ID: [2], new version: [two], existing "
            "version: [one]");
}

TEST(BlockVersionMetaTest, AnEmptyTextIsOneNulByte) {
  version_table_t t;
  t.table->SetBlockVersion(0, "");
  t.table->SetBlockVersion(1, "x");
  // The empty text still gets entry 1, for offset 0, and so differs from an unversioned block's 0.
  // "x" follows at offset 1, and the heap ends at 3 bytes.
  EXPECT_TRUE(pooltest::same_bytes(t.p.page_bytes(t.root), t.root_page(3, "0102")));
  EXPECT_EQ(t.get(0), "");
}

TEST(BlockVersionMetaTest, FreePagesReturnsEveryPage) {
  version_table_t t;
  // kNone stands for a table that was never created; freeing it must be accepted.
  CBlockVersionMeta::FreePages(kNone, t.p.allocator);
  // The two texts and their NULs take 9000 + 1 + 2 = 9003 heap bytes, hence three data pages.
  // Block 5000 is past the root's 4063 entry bytes, hence the continuation page.
  t.table->SetBlockVersion(0, std::string(9000, 'a'));
  t.table->SetBlockVersion(5000, "b");
  EXPECT_EQ(t.p.used_pages(), 6u);  // root, continuation, heap table, three heap pages
  // The table object goes first, so that none is left open on pages that are being freed.
  t.table.reset();
  CBlockVersionMeta::FreePages(t.root, t.p.allocator);
  EXPECT_EQ(t.p.used_pages(), 0u);
}

TEST(BlockVersionMetaTest, DamagedTablesAreRefused) {
  version_table_t t;
  t.table->SetBlockVersion(0, "a");
  // Byte 0x20 holds the format flags. They are read as a signed byte, so 0xFF is reported as -1.
  t.p.allocator->OpenPageRW(t.root)[0x20] = 0xFF;
  EXPECT_EQ(testsupport::first_msg_of([&] { t.reopen(); }), "Unsupported version metadata format flags: [-1]");
  EXPECT_EQ(testsupport::first_msg_of([&] { CBlockVersionMeta::FreePages(t.root, t.p.allocator); }),
            "Cannot deallocate unsupported version metadata. Format flags: [-1]");
  // The refused call freed nothing: the root, the heap table and the heap data page are still in
  // use.
  EXPECT_EQ(t.p.used_pages(), 3u);
  t.p.allocator->OpenPageRW(t.root)[0x20] = 0;
  // An entry that points past the heap's end.
  t.p.allocator->OpenPageRW(t.root)[0x21] = 0x7F;
  // Opening does not check entries against the heap; the error comes with the read. 0x7F is entry
  // 127, hence offset 126.
  t.reopen();
  EXPECT_EQ(testsupport::first_msg_of([&] { t.get(0); }),
            "Version metadata is corrupted: the text at heap offset [126] runs past the heap size [2].");
  // A next page that points back at the root.
  t.p.allocator->OpenPageRW(t.root)[0x21] = 0x01;
  std::memcpy(t.p.allocator->OpenPageRW(t.root).get(), &t.root, 8);
  t.reopen();
  // The root holds an entry for block 0 only, so looking for block 7 follows the link, which must
  // be recognised as a cycle or the search would not end.
  EXPECT_EQ(testsupport::first_msg_of([&] { t.get(7); }),
            "Version metadata is corrupted: its index page chain returns to page [(0, 0)].");
}

}  // namespace versiontabletest
