// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using pooltest::pool_t;

// Checks a stack of data pages whose ids are kept in a chain of table pages. A table is one page:
// an 8-byte next field, then 511 slots of 8 bytes. Counting slots through the whole chain, a data
// page's position is its index plus the number of tables when it was pushed, since the tables' own
// ids take slots too. The tests push and pop through stack_t on a fresh pool, then compare the raw
// pages with bytes built from a described layout. That works because a fresh pool hands out ids in
// a known order.
constexpr const char* kAt = " at ../StgLib/stglib/tstg/internal/meta/store/metavecs/PageStack:";

// The ids the allocator of a fresh pool hands out, in order.
std::vector<std::uint64_t> allocation_order(std::size_t count) {
  std::vector<std::uint64_t> ids;
  // A bank has 1024 pages, so position i is page i % 1024 of bank i / 1024. From position 1024 on,
  // the id is no longer equal to the position, which is why the 2041-page test looks its ids up in
  // this list while the smaller tests write them as plain numbers.
  for (std::size_t i = 0; i < count; ++i)
    ids.push_back(MakeAbsPageIndex(static_cast<std::uint32_t>(i / 1024), i % 1024));
  return ids;
}

// Puts a comma before each id but the first: {0, 1} gives [0,1] and an empty list gives [].
std::string json_ids(const std::vector<std::uint64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text + "]";
}

// The stack's pages, table and data, in allocation order, as they are now.
std::string stack_pages(const pool_t& p, const std::vector<std::uint64_t>& ids) {
  std::string bytes;
  for (const std::uint64_t id : ids) bytes += p.page_bytes(id);
  return bytes;
}

// The same pages written from the layout.
std::string layout_pages(std::uint64_t dataPages, const std::vector<std::uint64_t>& ids) {
  return metatest::build(R"([{"pagestack": {"data_pages": )" + std::to_string(dataPages) + R"(, "alloc": )" +
                         json_ids(ids) + "}}]");
}

// A pool with one empty stack on it. Members are initialised in the order they are declared, and
// the order matters: the root is allocated from p, and the stack opens over that root with a data
// page count of 0.
struct stack_t {
  pool_t p;
  std::uint64_t root = CPageStack::CreateRoot(*p.allocator);
  CPageStack stack{root, 0, p.allocator};

  void push(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) stack.PushPage();
  }
};

TEST(PageStackTest, AFreshRootIsOneTableHoldingItsOwnId) {
  stack_t s;
  EXPECT_EQ(s.root, 0u);
  EXPECT_EQ(s.stack.GetDataPageNum(), 0u);
  EXPECT_EQ(s.stack.GetTableCount(), 1u);
  EXPECT_TRUE(pooltest::same_bytes(s.p.page_bytes(s.root), layout_pages(0, {0})));
}

// The root's own id takes slot 0, which leaves 510 slots for data. So 510 pushes use 1 + 510 = 511
// pages, and the next push adds three tables and one data page, 515 in all.
TEST(PageStackTest, The511thPageAddsThreeTablesAndLandsInTable1Slot3) {
  stack_t s;
  s.push(510);
  EXPECT_EQ(s.stack.GetTableCount(), 1u);
  EXPECT_EQ(s.stack.GetPageId(509), 510u) << "data pages 0..509 in slots 1..510 of the root";
  EXPECT_EQ(s.p.used_pages(), 511u);
  s.push(1);
  EXPECT_EQ(s.stack.GetTableCount(), 4u);
  EXPECT_EQ(s.p.used_pages(), 515u);
  // Tables 1, 2, 3 took positions 511..513 (ids 511..513); data page 510 is at 514: table 1, slot 3.
  EXPECT_EQ(s.stack.GetPageId(510), 514u);
  const std::string table1 = s.p.page_bytes(511);
  std::uint64_t slot3 = 0;
  // The next field comes before the slots, so slot 3 starts at byte 8 + 3 * 8 = 32.
  std::memcpy(&slot3, table1.data() + 8 + 3 * 8, 8);
  EXPECT_EQ(slot3, 514u);
  const auto ids = allocation_order(515);
  EXPECT_TRUE(pooltest::same_bytes(stack_pages(s.p, ids), layout_pages(511, ids)));
}

TEST(PageStackTest, PoppingPage510FreesItAndTheThreeTables) {
  stack_t s;
  s.push(511);
  s.stack.PopPage();
  EXPECT_EQ(s.stack.GetDataPageNum(), 510u);
  EXPECT_EQ(s.stack.GetTableCount(), 1u);
  EXPECT_EQ(s.p.used_pages(), 511u);
  for (std::uint64_t id : {511u, 512u, 513u, 514u}) EXPECT_TRUE(s.p.is_free(id)) << id;
  const auto ids = allocation_order(511);
  EXPECT_TRUE(pooltest::same_bytes(stack_pages(s.p, ids), layout_pages(510, ids)))
      << "the root's next field is all ones again";
  // No hysteresis: pushing again allocates three tables again.
  s.push(1);
  EXPECT_EQ(s.stack.GetTableCount(), 4u);
  EXPECT_EQ(s.p.used_pages(), 515u);
}

// Four tables hold 4 * 510 = 2040 data pages, so the 2041st makes the chain grow to 16. Tables 4
// to 15 take positions 2044 to 2055, and page 2040 lands at 2040 + 16 = 2056, which is 4 * 511 +
// 12.
TEST(PageStackTest, Pages2039And2040LieAtPositions2043And2056) {
  stack_t s;
  s.push(2041);
  const auto ids = allocation_order(2057);
  EXPECT_EQ(s.stack.GetTableCount(), 16u);
  EXPECT_EQ(s.stack.GetPageId(2039), ids[2043]) << "table 3 slot 510";
  EXPECT_EQ(s.stack.GetPageId(2040), ids[2056]) << "table 4 slot 12";
  EXPECT_TRUE(pooltest::same_bytes(stack_pages(s.p, ids), layout_pages(2041, ids)));

  // Reopened from its root, the stack finds the same pages.
  CPageStack reopened(s.root, 2041, s.p.allocator);
  EXPECT_EQ(reopened.GetTableCount(), 16u);
  EXPECT_EQ(reopened.GetPageId(2040), ids[2056]);

  s.stack.PopPage();
  EXPECT_EQ(s.stack.GetTableCount(), 4u);
  // The pop gives back 13 pages, data page 2040 and tables 4 to 15: 2057 - 13 = 2044.
  EXPECT_EQ(s.p.used_pages(), 2044u);
  const std::vector<std::uint64_t> kept(ids.begin(), ids.begin() + 2044);
  EXPECT_TRUE(pooltest::same_bytes(stack_pages(s.p, kept), layout_pages(2040, kept)));
}

TEST(PageStackTest, LookupsBeyondTheDataPagesFail) {
  stack_t s;
  s.push(3);
  // Page 510 would lie at position 510 + 4 = 514, in table 1, but three data pages need no table
  // besides the root.
  EXPECT_EQ(testsupport::first_msg_of([&] { s.stack.GetPageId(510); }), "Invalid table index [1]. Tables: [1]");
  EXPECT_EQ(testsupport::first_msg_of([&] { s.stack.GetPageId(3); }),
            "Physical page not mapped for existing record [0:4]");
  // The position is the index plus 2^56 tables, which does not fit in 64 bits. The expected table
  // is the unwrapped result, (2^64 - 1 + 2^56) / 511.
  EXPECT_EQ(testsupport::first_msg_of([&] { s.stack.OpenPageRO(~std::uint64_t{0}); }),
            "Invalid table index [36240316375239686]. Tables: [1]");
  // With 3 + 508 = 511 pages there are four tables. Index 511 is one past the end: position 515,
  // which is table 1, slot 4, still empty.
  s.push(508);
  EXPECT_EQ(testsupport::first_msg_of([&] { s.stack.OpenPageRW(511); }),
            "Physical page not mapped for existing record [1:4]");
}

TEST(PageStackTest, PagesOpenThroughTheAllocator) {
  stack_t s;
  s.push(2);
  s.stack.OpenPageRW(1)[9] = 0x77;
  EXPECT_EQ(s.p.page_bytes(s.stack.GetPageId(1))[9], 0x77);
  EXPECT_EQ(s.stack.OpenPageRO(1)[9], 0x77);
}

TEST(PageStackTest, ClearLeavesTheRootAlone) {
  stack_t s;
  s.push(600);
  s.stack.Clear();
  EXPECT_EQ(s.stack.GetDataPageNum(), 0u);
  EXPECT_EQ(s.stack.GetTableCount(), 1u);
  EXPECT_EQ(s.stack.GetRootPageId(), s.root);
  EXPECT_EQ(s.p.used_pages(), 1u);
  EXPECT_TRUE(pooltest::same_bytes(s.p.page_bytes(s.root), layout_pages(0, {s.root})));
  s.push(1);
  EXPECT_EQ(s.stack.GetPageId(0), 1u) << "the lowest free page again";
}

TEST(PageStackTest, FreeAllFreesEveryPageTheRootIncluded) {
  stack_t s;
  s.push(520);
  CPageStack::FreeAll(s.root, *s.p.allocator);
  EXPECT_EQ(s.p.used_pages(), 0u);
  // An invalid root id counts as nothing to free, not as an error.
  CPageStack::FreeAll(InvalidPageId, *s.p.allocator);
  EXPECT_EQ(s.p.used_pages(), 0u);
}

TEST(PageStackTest, BrokenStacksAreRefused) {
  pool_t p;
  EXPECT_EQ(testsupport::first_msg_of([&] { CPageStack(InvalidPageId, 0, p.allocator); }),
            "Page container is not initialized");
  stack_t s;
  // An assertion's text ends with its source position, so kAt is followed by the line number of
  // the check.
  EXPECT_EQ(testsupport::first_msg_of([&] { s.stack.PopPage(); }),
            std::string("Assertion failed: m_dataPageNum") + kAt + "40");
  // A next field that points back to the root.
  s.p.allocator->OpenPageRW(s.root)[0] = 0;
  // Clears bytes 1 to 7 of the next field. With byte 0 cleared above, the field reads 0, the
  // root's own id, where the end of a chain is marked by all ones.
  std::memset(s.p.allocator->OpenPageRW(s.root).get() + 1, 0, 7);
  EXPECT_EQ(testsupport::first_msg_of([&] { CPageStack(s.root, 0, s.p.allocator); }),
            "Page container is corrupted: its table chain returns to page [0].");
  EXPECT_EQ(testsupport::first_msg_of([&] { CPageStack::FreeAll(s.root, *s.p.allocator); }),
            "Page container is corrupted: its table chain returns to page [0].");
}

TEST(PageStackTest, ADataPageCountTheTablesDoNotMatchGrowsNothing) {
  // One table on disk, but a count (from a damaged owner record) whose next
  // push would need 4^27 tables: refused before a page is allocated.
  stack_t s;
  s.push(3);
  const std::uint64_t used = s.p.used_pages();
  // 2040 data pages need four tables. Opening with a wrong count succeeds, and the mismatch is
  // reported by the first push.
  for (const std::uint64_t count : {std::uint64_t{510} * 4, std::uint64_t{1} << 55}) {
    CPageStack reopened(s.root, count, s.p.allocator);
    EXPECT_EQ(testsupport::first_msg_of([&] { reopened.PushPage(); }),
              "Page container is corrupted: [" + std::to_string(count) + "] data pages need [" +
                  std::to_string(CPageStack::GetRequiredTables(count)) + "] tables, the chain holds [1].");
    EXPECT_EQ(s.p.used_pages(), used);
    EXPECT_EQ(reopened.GetTableCount(), 1u);
  }
}

TEST(PageStackTest, ATableWithAForeignTopIsNotReleased) {
  stack_t s;
  s.push(2);
  // Damage: the slot after the top holds a page, so the top is not the top.
  std::uint64_t id = 99;
  // Two pushes fill slots 1 and 2, so slot 3 should be empty. PopPage checks the slot above the
  // top before it releases the top, and PushPage checks the same slot before it fills it.
  std::memcpy(s.p.allocator->OpenPageRW(s.root).get() + 8 + 8 * 3, &id, 8);
  CPageStack reopened(s.root, 2, s.p.allocator);
  EXPECT_EQ(testsupport::first_msg_of([&] { reopened.PopPage(); }),
            std::string("Assertion failed: m_pageTables[tableId].m_pageIds[pageIdInTable + 1] == InvalidPageId") + kAt +
                "152");
  EXPECT_EQ(
      testsupport::first_msg_of([&] { reopened.PushPage(); }),
      std::string("Assertion failed: m_pageTables[tableId].m_pageIds[pageIdInTable] == InvalidPageId") + kAt + "33");
}

// Each table gives 510 data slots, so the limits are 510, 2040, 8160 and 32640. The largest 64-bit
// count must give 4^28 = 2^56 without overflowing on the way.
TEST(PageStackTest, RequiredTablesArePowersOfFour) {
  EXPECT_EQ(CPageStack::GetRequiredTables(0), 1u);
  EXPECT_EQ(CPageStack::GetRequiredTables(510), 1u);
  EXPECT_EQ(CPageStack::GetRequiredTables(511), 4u);
  EXPECT_EQ(CPageStack::GetRequiredTables(2040), 4u);
  EXPECT_EQ(CPageStack::GetRequiredTables(2041), 16u);
  EXPECT_EQ(CPageStack::GetRequiredTables(32640), 64u);
  EXPECT_EQ(CPageStack::GetRequiredTables(32641), 256u);
  EXPECT_EQ(CPageStack::GetRequiredTables(~std::uint64_t{0}), std::uint64_t{1} << 56);
}

}  // namespace
}  // namespace stglib::tstg
