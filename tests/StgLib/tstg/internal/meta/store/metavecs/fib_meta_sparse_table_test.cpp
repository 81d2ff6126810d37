// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_sparse_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_content_meta_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace sparsetabletest {

using namespace stglib::tstg;
using testing::HasSubstr;

constexpr std::uint32_t kMiB = 1048576;
// The digest that implied sparse records report. Tests append with a different digest, so seeing
// this value shows that it is worked out from the block size and not stored.
constexpr const char* kZeroMiBMd5 = "b6d81b360a5672d80c27430f39153e2c";

// An in-memory header shared by the table and the test. The table updates the count through
// SetSize, and since the header outlives the table object, a reopened table picks up the same root
// and count.
struct fib_hdr_t final : IFibMetaHdr {
  std::uint64_t GetRootPage() override { return root; }
  std::uint64_t GetSize() override { return count; }
  void SetSize(std::uint64_t size) override { count = size; }
  std::uint32_t GetContentFormat() override { return format; }
  std::uint64_t root = InvalidPageId;
  std::uint64_t count = 0;
  // 1 selects sparse tables and 0 the plain record vector.
  std::uint32_t format = 1;
};

// Formats a fake storage file and loads the format back from it. The md5 digest and the 1 MiB
// block size are set here, and the version should match that of the pool.
std::shared_ptr<CStgFormat> make_format(std::uint32_t version) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  return CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", kMiB, 0, version, util::guid_t()));
}

// The block id serves as location data and, cut to 8 bits, as the digest seed, so a test can
// recognize a record by its locationData.
fib_descriptor_copy_t stored(std::uint64_t blockId, std::uint32_t size = kMiB) {
  auto d = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  d->FillStored(size, metatest::digest(static_cast<std::uint8_t>(blockId)), blockId);
  return d;
}

fib_descriptor_copy_t sparse(std::uint32_t size) {
  auto d = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  d->FillSparseMarked(size, metatest::digest(0));
  return d;
}

struct table_t {
  explicit table_t(std::uint32_t version = 12) : p(static_cast<std::int32_t>(version)), format(make_format(version)) {
    // The root has to exist before open(), because the constructor refuses InvalidPageId. The
    // baseline is taken after it and so includes the root.
    hdr->root = CFibMetaSparseTable::CreateRoot(*p.allocator, *format);
    baseline = p.used_pages();
    open();
  }
  // Builds a new table from the header and pages. Calling it again drops whatever the previous
  // object held in memory, so later reads show what was really stored.
  void open() { table = std::make_unique<CFibMetaSparseTable>(hdr, p.allocator, format); }
  // A copy: the record lies in the accessor, which ends with the call.
  SFibBlockDescriptor rec(std::uint64_t i) { return *table->GetBlockCopy(i)->GetRecord(); }
  std::string descriptor_hex(std::uint64_t t) {
    const SMetaTableDescriptor d = table->GetTableDescriptor(t);
    return metatest::hex_of(d);
  }

  pooltest::pool_t p;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<fib_hdr_t> hdr = std::make_shared<fib_hdr_t>();
  std::uint64_t baseline = 0;
  std::unique_ptr<CFibMetaSparseTable> table;
};

TEST(FibMetaSparseTableTest, FiveThousandSparseBlocksAreFiveTableDescriptorsAndNoVectors) {
  table_t t;
  std::vector<char> digest;
  // A table covers 1088 records, so 5000 blocks need five tables: four full ones and one with 648.
  t.table->AppendSparseBlocks(5000, kMiB, SDigestBytes(metatest::digest(0)));
  EXPECT_EQ(t.hdr->count, 5000u);
  ASSERT_EQ(t.table->GetTablesCount(), 5u);
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(t.table->IsTableAllocated(i));
    // An unallocated table is described by an invalid page (all ones), the sparse block size in
    // little-endian order (0x100000 is 1 MiB) and a record count of 0. The number of implied
    // records comes from the total in the header.
    EXPECT_EQ(t.descriptor_hex(i),
              "ffffffffffffffff"
              "0000100000000000"
              "0000000000000000")
        << i;
  }
  EXPECT_EQ(t.p.used_pages(), t.baseline + 1);  // one data page of table descriptors
  const SFibBlockDescriptor& last = t.rec(4999);
  EXPECT_TRUE(last.location.IsSparse());
  EXPECT_EQ(std::uint32_t{last.size}, kMiB);
  EXPECT_EQ(metatest::hex(last.digest, 16), kZeroMiBMd5);
  EXPECT_EQ(last.flags, 0);
  // FindBlockRef reports an implied record as empty, while GetBlockRef makes one up from the table
  // descriptor. Callers use the first to tell whether a record is really stored.
  EXPECT_TRUE(t.table->FindBlockRef(4999).IsEmpty());
  EXPECT_FALSE(t.table->GetBlockRef(4999).IsEmpty());
}

TEST(FibMetaSparseTableTest, AStoredBlockAfterSparseOnesAllocatesTheTableWithImpliedRecords) {
  table_t t;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.table->AppendBlock(*sparse(kMiB)), std::uint64_t(i));
  EXPECT_FALSE(t.table->IsTableAllocated(0));
  // A stored block can't be implied, so the table gets a real vector. The ten sparse records are
  // written out first to keep the new one at index 10, which gives 11 in all.
  EXPECT_EQ(t.table->AppendBlock(*stored(77)), 10u);
  ASSERT_TRUE(t.table->IsTableAllocated(0));
  EXPECT_EQ(std::uint64_t{t.table->GetTableDescriptor(0).recordCount}, 11u);
  for (std::uint64_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(t.rec(i).location.IsSparse());
    // The blocks were appended as marked, but an implied table keeps no flags, so the written
    // records have 0.
    EXPECT_EQ(t.rec(i).flags, 0);
  }
  EXPECT_EQ(std::uint64_t{t.rec(10).locationData}, 77u);
  EXPECT_FALSE(t.table->FindBlockRef(3).IsEmpty());
  t.open();  // reopened from the pages
  EXPECT_TRUE(t.table->IsTableAllocated(0));
  EXPECT_EQ(std::uint64_t{t.rec(10).locationData}, 77u);
}

TEST(FibMetaSparseTableTest, SettingARecordOfAnImpliedTableFillsItToItsRecordCount) {
  table_t t;
  // Tables 0 and 1 take 2 * 1088 = 2176 blocks and table 2 the remaining 924. Index 3000 is
  // therefore record 824 of table 2, and allocating that table must fill in the other 923 records
  // too.
  t.table->AppendSparseBlocks(3100, kMiB, SDigestBytes(metatest::digest(0)));
  t.table->SetBlock(3000, *sparse(kMiB));  // the same sparse block: nothing changes
  EXPECT_FALSE(t.table->IsTableAllocated(2));
  t.table->SetBlock(3000, *stored(5));
  ASSERT_TRUE(t.table->IsTableAllocated(2));
  EXPECT_EQ(std::uint64_t{t.table->GetTableDescriptor(2).recordCount}, 924u);
  EXPECT_EQ(std::uint64_t{t.rec(3000).locationData}, 5u);
  EXPECT_TRUE(t.rec(2999).location.IsSparse());
  t.table->SetBlock(10, *sparse(4096));  // another size allocates
  EXPECT_TRUE(t.table->IsTableAllocated(0));
  EXPECT_EQ(std::uint32_t{t.rec(10).size}, 4096u);
  // 3264 is 3 * 1088, the first record of a fourth table. SetBlock replaces existing records and
  // does not add tables.
  EXPECT_EQ(testsupport::first_msg_of([&] { t.table->SetBlock(3264, *stored(1)); }),
            "Invalid record index [3264], it maps to table index [3:0]. Existing tables count: [3]");
}

TEST(FibMetaSparseTableTest, ACommittedMutableReferenceOfAnImpliedRecordWritesThroughTheTable) {
  table_t t;
  t.table->AppendSparseBlocks(20, kMiB, SDigestBytes(metatest::digest(0)));
  {
    // Record 7 has no storage to point into, so the change is held by the reference until Commit
    // passes it to the table, which then allocates a vector for its 20 records.
    CFibDescriptorPtr ref = t.table->GetMutableBlockRef(7);
    ref.GetMutable().FillStored(kMiB, metatest::digest(3), 42);
    ref.Commit();
  }
  ASSERT_TRUE(t.table->IsTableAllocated(0));
  EXPECT_EQ(std::uint64_t{t.rec(7).locationData}, 42u);
  EXPECT_EQ(std::uint64_t{t.table->GetTableDescriptor(0).recordCount}, 20u);
}

TEST(FibMetaSparseTableTest, ErasingMovesFirstRecordsDownAndTrimsTables) {
  table_t same;
  same.table->AppendSparseBlocks(2000, kMiB, SDigestBytes(metatest::digest(0)));
  const std::uint64_t pages = same.p.used_pages();
  // 2000 blocks are 1088 and 912. The erase takes the first record of table 1 into the end of
  // table 0, and as both hold sparse blocks of one size, nothing has to be allocated.
  same.table->EraseBlock(0);
  EXPECT_EQ(same.hdr->count, 1999u);
  EXPECT_EQ(same.p.used_pages(), pages);
  EXPECT_FALSE(same.table->IsTableAllocated(0));

  table_t mixed;
  // 1088 blocks fill table 0 exactly, so the 4096-byte ones start in table 1 and each table is
  // uniform.
  mixed.table->AppendSparseBlocks(1088, kMiB, SDigestBytes(metatest::digest(0)));
  mixed.table->AppendSparseBlocks(912, 4096, SDigestBytes(metatest::digest(0)));
  ASSERT_EQ(mixed.table->GetTablesCount(), 2u);
  // Table 0 now receives a 4096-byte block after 1087 of 1 MiB. One descriptor holds one sparse
  // size, so table 0 needs real records, while table 1 stays uniform with 911.
  mixed.table->EraseBlock(0);
  ASSERT_TRUE(mixed.table->IsTableAllocated(0));
  EXPECT_FALSE(mixed.table->IsTableAllocated(1));
  EXPECT_EQ(std::uint64_t{mixed.table->GetTableDescriptor(0).recordCount}, 1088u);
  EXPECT_EQ(std::uint32_t{mixed.rec(1086).size}, kMiB);
  EXPECT_EQ(std::uint32_t{mixed.rec(1087).size}, 4096u);

  table_t one;
  one.table->AppendBlock(*stored(1));
  // Erasing the last record of a table removes the table's descriptor as well, so no empty table
  // remains.
  one.table->EraseBlock(0);
  EXPECT_EQ(one.hdr->count, 0u);
  EXPECT_EQ(one.table->GetTablesCount(), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { one.table->EraseBlock(0); }),
            "Unable to delete record - record index is out of FIB bound.");
}

TEST(FibMetaSparseTableTest, ErasingAcrossAllocatedTablesKeepsTheOrder) {
  table_t t;
  // The ids stay within 1 to 250, which fits the 8-bit digest seed. 2200 records make two full
  // tables and one with 24.
  for (std::uint64_t i = 0; i < 2200; ++i) t.table->AppendBlock(*stored(i % 250 + 1));
  t.table->EraseBlock(5);
  EXPECT_EQ(t.hdr->count, 2199u);
  // The indexes lie on both sides of the erased record and of the table boundary. Index 1087, for
  // example, must now hold the old record 1088, whose id is 1088 % 250 + 1 = 89.
  for (std::uint64_t i :
       {std::uint64_t{4}, std::uint64_t{5}, std::uint64_t{1087}, std::uint64_t{1088}, std::uint64_t{2198}})
    EXPECT_EQ(std::uint64_t{t.rec(i).locationData}, (i < 5 ? i : i + 1) % 250 + 1) << i;
  // 2199 - 200 leaves 1999 records, which fit into two tables.
  for (int i = 0; i < 200; ++i) t.table->EraseBlock(t.hdr->count - 1);
  EXPECT_EQ(t.table->GetTablesCount(), 2u);  // the third table was freed
}

TEST(FibMetaSparseTableTest, RecordsBeyondTheCountReadAsSparseOnlyInImpliedTables) {
  table_t t;
  t.table->AppendSparseBlocks(10, kMiB, SDigestBytes(metatest::digest(0)));
  // Index 500 is past the count of 10 but inside table 0, and an implied table answers from its
  // descriptor. Once the stored block gives the table a vector of 11 records, the vector's own
  // bound applies.
  EXPECT_TRUE(t.rec(500).location.IsSparse());
  t.table->AppendBlock(*stored(1));
  EXPECT_THAT(testsupport::first_msg_of([&] { t.table->GetBlockCopy(500); }), HasSubstr("Out of the vector bound"));
}

TEST(FibMetaSparseTableTest, FreeAllReturnsEveryPageAndClearLeavesTheRoot) {
  table_t t;
  t.table->AppendSparseBlocks(3000, kMiB, SDigestBytes(metatest::digest(0)));
  // Tables 0 and 2 get vectors and table 1 stays implied, so Clear has to deal with both kinds and
  // also free the page of table descriptors.
  t.table->SetBlock(5, *stored(1));
  t.table->SetBlock(2500, *stored(2));
  t.table->Clear();
  EXPECT_EQ(t.hdr->count, 0u);
  EXPECT_EQ(t.p.used_pages(), t.baseline);
  t.table->AppendSparseBlocks(3000, kMiB, SDigestBytes(metatest::digest(0)));
  t.table->SetBlock(2500, *stored(2));
  // The table object is released before its pages are freed. FreeAll works from the root and the
  // count alone, and frees the root too, so the pool ends at 0 and not at the baseline.
  t.table.reset();
  CFibMetaSparseTable::FreeAll(t.hdr->root, t.hdr->count, t.p.allocator, *t.format);
  EXPECT_EQ(t.p.used_pages(), 0u);
}

TEST(FibMetaSparseTableTest, DamagedHeadersAreRefused) {
  table_t t;
  t.hdr->root = InvalidPageId;
  EXPECT_EQ(testsupport::first_msg_of([&] { t.open(); }), "FIB sparse meta table is not initialized.");
  table_t huge;
  huge.table->AppendSparseBlocks(5, kMiB, SDigestBytes(metatest::digest(0)));
  const std::uint64_t size = 0x1000000000000ull;
  // 2^48 is written directly into the descriptor, past the checks of the append calls. The size is
  // therefore checked again on reading, against a limit of 2^27.
  huge.table->GetTableVec()->GetRecordRW(0)->sparseBlockSize = size;
  EXPECT_EQ(testsupport::first_msg_of([&] { huge.table->GetBlockCopy(0); }),
            "FIB sparse meta table is corrupted: table [0] has the sparse block size [281474976710656], more than "
            "[134217728].");
  table_t big(11);  // chained table-descriptor pages
  // A count of 2^63 - 1 can't be backed by the pages, so opening must fail with an exception.
  big.hdr->count = ~std::uint64_t{0} / 2;
  EXPECT_NE(testsupport::first_msg_of([&] { big.open(); }), testsupport::kNoException);
}

TEST(FibContentMetaFormatTest, NamesAndLogLinesByFormat) {
  EXPECT_EQ(FibContentMetaFormatName(0), "Legacy MetaVec");
  EXPECT_EQ(FibContentMetaFormatName(1), "Sparse tables");
  EXPECT_EQ(testsupport::first_msg_of([] { FibContentMetaFormatName(2); }),
            "FIB content meta format is incorrect or not supported: [2].");
  for (const std::int32_t id : {0, 1}) {
    pooltest::pool_t p(12);
    const std::shared_ptr<const CStgFormat> format = make_format(12);
    log_capture_t log;
    auto hdr = std::make_shared<fib_hdr_t>();
    hdr->format = static_cast<std::uint32_t>(id);
    hdr->root = AllocateFibContentMeta(p.allocator, id, format);
    auto container = LoadFibContentMeta(hdr, p.allocator, format);
    // The stored block gives both formats record data to free in addition to the root.
    container->AppendBlock(*stored(3));
    container.reset();
    SDirItemRec item{};
    item.InitIntFib("f", hdr->root, InvalidPageId, static_cast<std::uint32_t>(id));
    // The container is gone by now, so freeing relies on the item: the root, the format and this
    // count must match what was written.
    item.fib.blocksCount = hdr->count;
    UnallocateFibContentMeta(item, p.allocator, format);
    EXPECT_EQ(p.used_pages(), 0u) << id;
    const std::string text = log.text();
    if (id == 0) {
      EXPECT_THAT(text, HasSubstr("Allocating space for FIB metadata, metadata format: 'Legacy MetaVec'."));
      EXPECT_THAT(text, HasSubstr("Loading FIB content meta, format: 'Legacy MetaVec'."));
      EXPECT_THAT(text, HasSubstr("Unallocating FIB content meta, format: 'Legacy MetaVec'."));
    } else {
      // The sparse format writes no line that mentions FIB while allocating, loading or freeing.
      EXPECT_EQ(text.find("FIB"), std::string::npos);
    }
  }
}

}  // namespace sparsetabletest
