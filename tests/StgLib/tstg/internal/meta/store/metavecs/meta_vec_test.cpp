// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using pooltest::pool_t;
using testing::ElementsAre;

// Record n: every byte (n * 7 + offset) & 0xFF, never all zero.
template <class T>
T record(std::uint64_t n) {
  T value;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&value);
  // The + 1 lets record 0 start with 1, 2, 3, so it can't pass for a zeroed slot. Neighbouring
  // records differ by 7 in each byte, but records 256 apart are equal, since 256 * 7 leaves no
  // remainder in a byte.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(n * 7 + i + 1);
  return value;
}

// Lists the records from first up to but not including end as a JSON array of hex strings. skip
// leaves one number out, which describes a vector after an erase: (0, 14, 3) gives thirteen
// records. The default is a number the loops here don't reach.
template <class T>
std::string records_json(std::uint64_t first, std::uint64_t end, std::uint64_t skip = ~std::uint64_t{0}) {
  std::string text = "[";
  for (std::uint64_t n = first; n < end; ++n) {
    if (n == skip) continue;
    // Asks whether something was written already, not whether n is the first number, because the
    // first one may be skipped.
    if (text.size() > 1) text += ",";
    text += "\"" + metatest::hex_of(record<T>(n)) + "\"";
  }
  return text + "]";
}

// ids_json(3) gives [0,1,2]. The layouts built from it therefore expect a fresh pool to hand out
// page ids upwards from 0.
std::string ids_json(std::uint64_t count) {
  std::string text = "[";
  for (std::uint64_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "]";
}

// A vector over an in-memory header, created empty in the form of the version.
template <class T>
struct vec_t {
  explicit vec_t(std::int32_t formatVersion)
      : p(formatVersion),
        header(std::make_shared<CTableVecHdr>(AllocMetaVecRoot<T>(*p.allocator, formatVersion), 0)),
        vec(CreateMetaVec<T>(header, p.allocator, formatVersion)) {}

  void push(std::uint64_t first, std::uint64_t end) {
    // PushBack returns the index of the new record, so first must equal the vector's current size.
    // A failing ASSERT_EQ leaves push alone; the calling test goes on.
    for (std::uint64_t n = first; n < end; ++n) ASSERT_EQ(vec->PushBack(record<T>(n)), n);
  }
  // Pages 0 .. count - 1 of the pool, as they are now.
  std::string pages(std::uint64_t count) const {
    std::string bytes;
    for (std::uint64_t id = 0; id < count; ++id) bytes += p.page_bytes(id);
    return bytes;
  }

  // The order of the members matters: header takes its root page from p's allocator, and vec is
  // made from both. In reverse, vec is destroyed before the pool it works on.
  pool_t p;
  std::shared_ptr<CTableVecHdr> header;
  std::shared_ptr<IMetaVec<T>> vec;
};

// Builds the expected image of a chained vector from a description of its record size, pages and
// records, so the comparison doesn't depend on the vector code under test.
template <class T>
std::string chain_layout(std::uint64_t pages, const std::string& records) {
  return metatest::build(R"([{"chain": {"size": )" + std::to_string(sizeof(T)) + R"(, "alloc": )" + ids_json(pages) +
                         R"(, "records": )" + records + "}}]");
}

// dataPages counts the pages with records, while allocated also counts the root table: 22 item
// records are 2 data pages and 3 allocated pages.
template <class T>
std::string stack_layout(std::uint64_t dataPages, std::uint64_t allocated, const std::string& records) {
  return metatest::build(R"([{"pagestack": {"size": )" + std::to_string(sizeof(T)) + R"(, "data_pages": )" +
                         std::to_string(dataPages) + R"(, "alloc": )" + ids_json(allocated) + R"(, "records": )" +
                         records + "}}]");
}

TEST(MetaVecTest, RecordsPerPageFollowTheForm) {
  EXPECT_EQ(CMetaVec<SDirItemRec>::kRecordsPerPage, 21u);
  EXPECT_EQ(CMetaVec2<SDirItemRec>::kRecordsPerPage, 21u);
  // The chained form gives 8 bytes of each page to the link and has 4088 left, while the table
  // form uses all 4096. A 46-byte descriptor fits 88 times in 4088 bytes but 89 times (4094 bytes)
  // in 4096. Larger records such as SDirItemRec may come out equal in both forms.
  EXPECT_EQ(CMetaVec<SFibBlockDescriptorV7>::kRecordsPerPage, 88u);
  EXPECT_EQ(CMetaVec2<SFibBlockDescriptorV7>::kRecordsPerPage, 89u);
  EXPECT_EQ(CMetaVec<SStgBlockDescriptor>::kRecordsPerPage, 92u);
  EXPECT_EQ(CMetaVec2<SStgBlockDescriptor>::kRecordsPerPage, 93u);
  EXPECT_EQ(CMetaVec<SKeySetRec>::kRecordsPerPage, 6u);
  EXPECT_EQ(CMetaVec<SPatchBlockDescriptorV7>::kRecordsPerPage, 77u);
  EXPECT_EQ(CMetaVec2<SStgBlockDescriptorV7>::kRecordsPerPage, 68u);
  // Versions 12 and 0x10008 select the page table form, 7 and 11 the chained one. The tests below
  // choose the form through the version alone.
  EXPECT_TRUE(IsPageTableVecVersion(12));
  EXPECT_TRUE(IsPageTableVecVersion(0x10008));
  EXPECT_FALSE(IsPageTableVecVersion(11));
  EXPECT_FALSE(IsPageTableVecVersion(7));
}

TEST(MetaVecTest, ANewChainedVectorIsOneUnlinkedPage) {
  vec_t<SDirItemRec> v(11);
  EXPECT_EQ(v.vec->GetSize(), 0u);
  EXPECT_EQ(v.vec->GetRootPage(), 0u);
  // The root of the chained form holds records itself, so its link is there from the start and
  // marks the end of the chain.
  EXPECT_EQ(metatest::hex(v.pages(1).substr(0, 8)), "ffffffffffffffff");
  v.push(0, 1);
  EXPECT_EQ(v.p.used_pages(), 1u) << "the first record needs no page";
  EXPECT_TRUE(pooltest::same_bytes(v.pages(1), chain_layout<SDirItemRec>(1, records_json<SDirItemRec>(0, 1))));
}

TEST(MetaVecTest, The22ndItemRecordOpensASecondPage) {
  vec_t<SDirItemRec> chained(11);
  // 21 records fill the first page, so record 21, the 22nd, is the one that needs page 1.
  chained.push(0, 22);
  EXPECT_EQ(chained.p.used_pages(), 2u);
  EXPECT_TRUE(pooltest::same_bytes(chained.pages(2), chain_layout<SDirItemRec>(2, records_json<SDirItemRec>(0, 22))));

  vec_t<SDirItemRec> tables(12);
  tables.push(0, 22);
  EXPECT_EQ(tables.p.used_pages(), 3u) << "root table and two data pages";
  EXPECT_TRUE(pooltest::same_bytes(tables.pages(3), stack_layout<SDirItemRec>(2, 3, records_json<SDirItemRec>(0, 22))));
}

// Checks by address where a record lies in each form: the pointer from GetRecordRO must equal the
// start of the expected page plus the offset. This works because the allocator hands out the same
// memory when the page is opened again. Pushing index + 1 records makes the record under test the
// last one.
template <class T>
void ExpectRecordPlacement(std::uint64_t index, std::uint64_t chainedPage, std::uint64_t chainedOffset,
                           std::uint64_t tableDataPage, std::uint64_t tableOffset) {
  vec_t<T> chained(11);
  chained.push(0, index + 1);
  const auto a = chained.vec->GetRecordRO(index);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(a.get()),
            chained.p.allocator->OpenPageRO(chainedPage).get() + chainedOffset);
  vec_t<T> tables(0x10008);
  tables.push(0, index + 1);
  const auto b = tables.vec->GetRecordRO(index);
  // The page stack belongs to CMetaVec2 and not to the interface. It is needed to turn the number
  // of a data page into the id of a pool page, since page 0 of the pool is the root table.
  const auto stack = std::dynamic_pointer_cast<CMetaVec2<T>>(tables.vec);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(b.get()),
            tables.p.allocator->OpenPageRO(stack->GetPageStack().GetPageId(tableDataPage)).get() + tableOffset);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(T)), 0);
}

TEST(MetaVecTest, RecordPlacementDiffersBetweenTheFormsWherePerPageCountsDiffer) {
  // Record 88 is the first that no longer fits on the chained root, so it opens page 1 right
  // behind the 8-byte link. The table form has room for 89, so the record stays on data page 0 at
  // 88 * 46 = 4048. The next line does the same with 44-byte records: 92 * 44 = 4048.
  ExpectRecordPlacement<SFibBlockDescriptorV7>(88, 1, 8, 0, 4048);
  ExpectRecordPlacement<SStgBlockDescriptor>(92, 1, 8, 0, 4048);
}

TEST(MetaVecTest, ByteImagesOfLongVectorsMatchTheLayout) {
  // 1200 legacy FIB descriptors: 9 chained pages; 9 data pages behind one table.
  vec_t<SFibBlockDescriptor> chained(10);
  chained.push(0, 1200);
  EXPECT_TRUE(pooltest::same_bytes(chained.pages(9),
                                   chain_layout<SFibBlockDescriptor>(9, records_json<SFibBlockDescriptor>(0, 1200))));
  vec_t<SFibBlockDescriptor> tables(12);
  // The same records need ten pages here, because the root table takes page 0 and the nine data
  // pages follow it.
  tables.push(0, 1200);
  EXPECT_TRUE(pooltest::same_bytes(
      tables.pages(10), stack_layout<SFibBlockDescriptor>(9, 10, records_json<SFibBlockDescriptor>(0, 1200))));
}

TEST(MetaVecTest, ErasingMovesLaterRecordsDown) {
  for (std::int32_t version : {11, 12}) {
    vec_t<SKeySetRec> v(version);
    // Six records fit on a page, so 14 lie as 6, 6 and 2. Erasing record 3 has to carry records
    // over both page boundaries and leaves 6, 6 and 1.
    v.push(0, 14);
    v.vec->Erase(3);
    EXPECT_EQ(v.vec->GetSize(), 13u);
    // Records before the erased one keep their place, and the others move down by one: index 3 now
    // reads what was record 4.
    for (std::uint64_t i = 0; i < 13; ++i)
      ASSERT_EQ(metatest::hex_of(*v.vec->GetRecordRO(i)), metatest::hex_of(record<SKeySetRec>(i < 3 ? i : i + 1)))
          << version << " record " << i;
    v.vec->Erase(13);
    EXPECT_EQ(v.vec->GetSize(), 13u) << "an index at the count changes nothing";
    // The slot the last record left is not part of the vector any more: the
    // images are compared up to the end of record 12 (page 2, slot 0).
    const std::string expected = records_json<SKeySetRec>(0, 14, 3);
    if (version == 11) {
      // Two full pages, the link of the third, and one record.
      const std::size_t end = 2 * 4096 + 8 + sizeof(SKeySetRec);
      EXPECT_TRUE(
          pooltest::same_bytes(v.pages(3).substr(0, end), chain_layout<SKeySetRec>(3, expected).substr(0, end)));
    } else {
      // One page further than in the chained form, because the root table comes first, and without
      // the 8 bytes for a link.
      const std::size_t end = 3 * 4096 + sizeof(SKeySetRec);
      EXPECT_TRUE(
          pooltest::same_bytes(v.pages(4).substr(0, end), stack_layout<SKeySetRec>(3, 4, expected).substr(0, end)));
    }
  }
}

TEST(MetaVecTest, ErasingTheOnlyRecord) {
  vec_t<SDirItemRec> chained(11);
  chained.push(0, 1);
  // The forms differ in what an empty vector keeps. The chained root is itself the record page and
  // stays, whereas the table form gives back its data page and keeps the table.
  chained.vec->Erase(0);
  EXPECT_EQ(chained.vec->GetSize(), 0u);
  EXPECT_EQ(chained.p.used_pages(), 1u) << "the root stays";
  EXPECT_EQ(chained.vec->GetRootPage(), 0u);

  vec_t<SDirItemRec> tables(12);
  tables.push(0, 1);
  EXPECT_EQ(tables.p.used_pages(), 2u);
  tables.vec->Erase(0);
  EXPECT_EQ(tables.p.used_pages(), 1u) << "the one data page is freed";
}

TEST(MetaVecTest, ErasingTheLastRecordOfASecondPageFreesIt) {
  vec_t<SDirItemRec> v(11);
  v.push(0, 22);
  // Record 21 is alone on page 1. Erasing it must free the page, set the root's link back to the
  // end mark and drop the id from the vector's own list. The checks below cover all three, since a
  // link left behind would lead to a freed page.
  v.vec->Erase(21);
  EXPECT_EQ(v.p.used_pages(), 1u);
  EXPECT_TRUE(v.p.is_free(1));
  EXPECT_EQ(metatest::hex(v.pages(1).substr(0, 8)), "ffffffffffffffff");
  EXPECT_THAT(std::dynamic_pointer_cast<CMetaVec<SDirItemRec>>(v.vec)->GetPageIds(), ElementsAre(0u));
}

TEST(MetaVecTest, IndexesAtOrBeyondTheCountAreRefused) {
  vec_t<SDirItemRec> chained(11);
  chained.push(0, 22);
  // The bracketed size differs between the forms: for the same 22 records the chained vector
  // prints 2, as many as it has pages, and the table form prints 22.
  EXPECT_EQ(testsupport::first_msg_of([&] { chained.vec->GetRecordRO(22); }),
            "Out of the vector bound. Record index: [22]. Vector size: [2]");
  EXPECT_EQ(testsupport::first_msg_of([&] { chained.vec->GetRecordRW(100); }),
            "Out of the vector bound. Record index: [100]. Vector size: [2]");
  vec_t<SDirItemRec> tables(12);
  tables.push(0, 22);
  EXPECT_EQ(testsupport::first_msg_of([&] { tables.vec->GetRecordRO(22); }),
            "Out of the vector bound. Record index: [22]. Vector length: [22]");
}

TEST(MetaVecTest, ACountBeyondThePagesIsReported) {
  vec_t<SDirItemRec> v(11);
  v.push(0, 3);
  // The header now claims 50 records while one page with three exists. Both vectors in this test
  // are opened after the change, so they start from the false count.
  v.header->SetSize(50);
  CMetaVec<SDirItemRec> reopened(v.header, v.p.allocator);
  // Index 30 passes the check against the count of 50, but 30 / 21 = 1 asks for a second page that
  // doesn't exist.
  EXPECT_EQ(testsupport::first_msg_of([&] { reopened.GetRecordRO(30); }),
            "Index of the record (30) does not correlate to the number of allocated pages (1).");
  // A new record 50 would belong on page 50 / 21 = 2, which is the 2 in the message, while the
  // chain has one page.
  EXPECT_EQ(testsupport::first_msg_of([&] { reopened.PushBack(record<SDirItemRec>(0)); }),
            "Current size of the vector (2) does not correlate to the number of used pages (1).");
  vec_t<SDirItemRec> tables(12);
  tables.push(0, 3);
  tables.header->SetSize(50);
  CMetaVec2<SDirItemRec> reopened2(tables.header, tables.p.allocator);
  // Here too record 30 falls on the second data page, for which the table has no entry.
  EXPECT_EQ(testsupport::first_msg_of([&] { reopened2.GetRecordRO(30); }),
            "Physical page not mapped for existing record [0:2]");
}

TEST(MetaVecTest, OpeningAVectorWithoutARootFails) {
  pool_t p;
  // The header names no root page. Both forms must refuse it while the vector is being created,
  // before a record is asked for.
  auto header = std::make_shared<CTableVecHdr>(InvalidPageId, 0);
  EXPECT_EQ(testsupport::first_msg_of([&] { CreateMetaVec<SDirItemRec>(header, p.allocator, 11); }),
            "Metavector is not initialized: there is no data pages.");
  EXPECT_EQ(testsupport::first_msg_of([&] { CreateMetaVec<SDirItemRec>(header, p.allocator, 12); }),
            "Page container is not initialized");
}

// A loop is named at its first repeated page, not after the step limit.
TEST(MetaVecTest, AChainThatLoopsIsRefusedAtTheRepeatedPage) {
  struct case_t {
    std::uint64_t page;  // whose link is damaged
    std::uint64_t link;
  };
  // The last page links to the root, the middle or itself, and in the final case the root links to
  // itself, which cuts off pages 1 and 2.
  for (const case_t c : {case_t{2, 0}, case_t{2, 1}, case_t{2, 2}, case_t{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.page) + " -> " + std::to_string(c.link));
    vec_t<SDirItemRec> v(11);
    v.push(0, 60);  // pages 0, 1, 2
    // The link is in the first 8 bytes of a chained page, so this damages the chain and leaves the
    // records as they were.
    std::memcpy(v.p.allocator->OpenPageRW(c.page).get(), &c.link, 8);
    const std::string expected =
        "Meta vector is corrupted: its page chain returns to page [" + std::to_string(c.link) + "].";
    EXPECT_EQ(testsupport::first_msg_of([&] { CreateMetaVec<SDirItemRec>(v.header, v.p.allocator, 11); }), expected);
    // Freeing must walk the whole chain before it gives back the first page. Otherwise the count
    // below would drop under 3 by the time the loop is found.
    EXPECT_EQ(testsupport::first_msg_of([&] { FreeMetaVec<SDirItemRec>(0, *v.p.allocator, 11); }), expected);
    EXPECT_EQ(v.p.used_pages(), 3u) << "nothing is freed from a damaged chain";
  }
}

TEST(MetaVecTest, ClearKeepsOnlyTheRoot) {
  for (std::int32_t version : {11, 12}) {
    vec_t<SDirItemRec> v(version);
    v.push(0, 100);
    // The root id must survive Clear, because it is what finds the vector again.
    const std::uint64_t root = v.vec->GetRootPage();
    v.vec->Clear();
    EXPECT_EQ(v.vec->GetSize(), 0u);
    EXPECT_EQ(v.vec->GetRootPage(), root);
    EXPECT_EQ(v.p.used_pages(), 1u) << version;
    // push starts at 0 again and checks the returned index, so this also shows that the count was
    // really reset. In the table form the record needs a new data page, since Clear left the root
    // table alone.
    v.push(0, 1);
    EXPECT_EQ(metatest::hex_of(*v.vec->GetRecordRO(0)), metatest::hex_of(record<SDirItemRec>(0)));
  }
  vec_t<SDirItemRec> chained(11);
  chained.push(0, 50);
  chained.vec->Clear();
  // 50 records had the root linked to a second page. Clear has to end the chain at the root again,
  // or a later opening would follow the link into freed pages.
  EXPECT_EQ(metatest::hex(chained.pages(1).substr(0, 8)), "ffffffffffffffff");
}

TEST(MetaVecTest, FreeMetaVecFreesEveryPage) {
  for (std::int32_t version : {11, 12}) {
    vec_t<SStgBlockDescriptorV7> v(version);
    v.push(0, 300);
    const std::uint64_t root = v.vec->GetRootPage();
    // The vector object is dropped first, so that none is left over pages that are about to be
    // freed. FreeMetaVec needs just the root id, the allocator and the version.
    v.vec.reset();
    FreeMetaVec<SStgBlockDescriptorV7>(root, *v.p.allocator, version);
    EXPECT_EQ(v.p.used_pages(), 0u) << version;
    // An invalid root counts as nothing to free and must not throw.
    FreeMetaVec<SStgBlockDescriptorV7>(InvalidPageId, *v.p.allocator, version);
  }
}

TEST(MetaVecTest, ReopenedVectorsReadTheirRecords) {
  for (std::int32_t version : {9, 0x10008}) {
    vec_t<SPatchBlockDescriptorV7> v(version);
    v.push(0, 200);
    // The second vector shares the header and the allocator with the first but finds its pages
    // from the root. Record 199 lies beyond the root in both forms, so reading it shows that the
    // way to later pages was restored.
    const auto reopened = CreateMetaVec<SPatchBlockDescriptorV7>(v.header, v.p.allocator, version);
    EXPECT_EQ(metatest::hex_of(*reopened->GetRecordRO(199)), metatest::hex_of(record<SPatchBlockDescriptorV7>(199)));
    // Both objects work on the same pages, so a change through one is seen through the other
    // without a commit.
    reopened->GetRecordRW(5)->size = 0xABCDEF;
    EXPECT_EQ(std::uint32_t{v.vec->GetRecordRO(5)->size}, 0xABCDEFu);
    reopened->PushBack(record<SPatchBlockDescriptorV7>(200));
    // The count is kept in the shared header, not in the vector object that did the push.
    EXPECT_EQ(v.header->GetSize(), 201u);
  }
}

}  // namespace
}  // namespace stglib::tstg
