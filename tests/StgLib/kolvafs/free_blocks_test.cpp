// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/free_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::mem_stream_t;

// Records every free block it is shown, in order.
class free_recorder_t : public blocks_traversal_t {
 public:
  void start() override {}
  void process_datablock(const datablock_ptr_t&, bool) override {}
  void process_freeblock(const freeblock_ptr_t& block) override { blocks.push_back(block); }
  void finish() override {}
  std::vector<freeblock_ptr_t> blocks;
};

// Lays out a table as a 4-byte count followed by 12-byte records of offset and size. The count is
// passed separately so that a test can announce more records than it supplies.
std::string table_bytes(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& records, std::uint32_t count) {
  stgtest::bytes_t bytes;
  stgtest::put_u32(bytes, count);
  for (const auto& [offset, size] : records) {
    stgtest::put_u64(bytes, offset);
    stgtest::put_u32(bytes, size);
  }
  return std::string(bytes.begin(), bytes.end());
}

TEST(FreeBlocksTableTest, StoresInSizeOrderTiesInInsertionOrderWithTheirReferences) {
  freeblocks_table_t table;
  auto a = std::make_shared<freeblock_rec_t>(5000, 300);
  auto b = std::make_shared<freeblock_rec_t>(6000, 100);
  auto c = std::make_shared<freeblock_rec_t>(7000, 100);
  // The largest block goes in first, so insertion order and size order differ. The two blocks of
  // 100 bytes show how ties are settled.
  table.insert(a);
  table.insert(b);
  table.insert(c);
  // The count takes 4 bytes and three records take 12 each, which makes 40.
  EXPECT_EQ(table.stored_size(), 40u);
  mem_stream_t mem(std::string(10, 'x'));
  mem.stream->Seek(10, io::file::file_io_dev_t::kFromBegin);
  table.store(*mem.stream);
  EXPECT_EQ(mem.device->bytes.substr(10), table_bytes({{6000, 100}, {7000, 100}, {5000, 300}}, 3));
  // The table starts at 10 and its count ends at 14, so the records begin at 14, 26 and 38. The
  // offset is the first field of a free block record, so the reference is the start of the record.
  EXPECT_EQ(b->get_stgrefs().list(), std::vector<std::uint64_t>{14});
  EXPECT_EQ(c->get_stgrefs().list(), std::vector<std::uint64_t>{26});
  EXPECT_EQ(a->get_stgrefs().list(), std::vector<std::uint64_t>{38});
}

TEST(FreeBlocksTableTest, EmptyTableIsFourZeroBytesAndParsesToNothing) {
  freeblocks_table_t table;
  mem_stream_t mem;
  table.store(*mem.stream);
  EXPECT_TRUE(testsupport::same_bytes(mem.device->bytes, std::string(4, '\0')));
  log_capture_t log;
  mem.stream->Seek(0, io::file::file_io_dev_t::kFromBegin);
  table.parse(*mem.stream);
  EXPECT_EQ(table.count(), 0u);
  // The logged table offset is the position after the count has been read, so a table that starts
  // at 0 is reported at 4.
  EXPECT_NE(log.text().find("Parsing free blocks table. Blocks number: [0]. Table offset: [4]."), std::string::npos);
}

TEST(FreeBlocksTableTest, ParsedRecordsKeepTheirPositionsAsReferences) {
  mem_stream_t mem(std::string(3, 'x') + table_bytes({{9000, 50}, {8000, 20}}, 2));
  mem.stream->Seek(3, io::file::file_io_dev_t::kFromBegin);
  freeblocks_table_t table;
  table.parse(*mem.stream);
  auto recorder = std::make_shared<free_recorder_t>();
  table.traverse(recorder);
  ASSERT_EQ(recorder->blocks.size(), 2u);
  EXPECT_EQ(recorder->blocks[0]->get_offset(), 8000u);
  // References follow the place in the stream and not the traversal order. The table starts at 3,
  // so the record for 9000 is at 7 and the one for 8000 at 19, yet 8000 comes first because it is
  // smaller.
  EXPECT_EQ(recorder->blocks[0]->get_stgrefs().list(), std::vector<std::uint64_t>{19});
  EXPECT_EQ(recorder->blocks[1]->get_offset(), 9000u);
  EXPECT_EQ(recorder->blocks[1]->get_stgrefs().list(), std::vector<std::uint64_t>{7});
}

TEST(FreeBlocksTableTest, TakeGivesTheSmallestThatFitsAndRemovesIt) {
  freeblocks_table_t table;
  table.insert(std::make_shared<freeblock_rec_t>(1000, 300));
  table.insert(std::make_shared<freeblock_rec_t>(2000, 100));
  std::uint64_t offset = 0;
  // A request larger than the biggest block fails and leaves the table as it was.
  EXPECT_FALSE(table.take(301, offset));
  EXPECT_EQ(table.count(), 2u);
  EXPECT_TRUE(table.take(100, offset));
  EXPECT_EQ(offset, 2000u);
  // The 300-byte block serves a request for 101 and is removed whole. The unused part does not go
  // back into the table, as the final count of zero shows.
  EXPECT_TRUE(table.take(101, offset));
  EXPECT_EQ(offset, 1000u);
  EXPECT_EQ(table.count(), 0u);
}

TEST(FreeBlocksTableTest, CutShortTableKeepsTheRecordsReadAndNamesTheCounts) {
  // Two records are followed by seven bytes, one too few for the 8-byte offset of a third.
  mem_stream_t mem(table_bytes({{100, 1}, {200, 2}}, 5) + std::string(7, '\0'));
  freeblocks_table_t table;
  const std::string text = testsupport::what_of([&] { table.parse(*mem.stream); });
  EXPECT_NE(text.find("Failed to retrieve value from the binary stream"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to parse free blocks table. Specified number of free blocks: [5]. Number of processed "
                      "blocks: [2]."),
            std::string::npos)
      << text;
  // The records read before the failure stay in the table, so a caller that catches the exception
  // holds a partly filled one.
  EXPECT_EQ(table.count(), 2u);
}

TEST(FreeBlocksTableTest, HugeCountOnlyReadsWhatIsThere) {
  // The count is the largest 32-bit value but one record follows it. Parsing has to stop at the
  // end of the data and still keep that record.
  mem_stream_t mem(table_bytes({{100, 1}}, 0xFFFFFFFF));
  freeblocks_table_t table;
  EXPECT_THROW(table.parse(*mem.stream), exc::exc_base_t);
  EXPECT_EQ(table.count(), 1u);
}

TEST(FreeBlocksTableTest, RecordFromADataBlockStartsWithItsReferences) {
  datablock_rec_t block(kolvafstest::digest_bytes("0123456789abcdef"), 4096, 1000);
  block.get_stgrefs().add(40);
  block.get_stgrefs().add(80);
  // The size is given separately and need not match the block: the record says 77 although the
  // data block has a length of 1000.
  auto free = std::make_shared<freeblock_rec_t>(block, 77);
  EXPECT_EQ(free->get_offset(), 4096u);
  EXPECT_EQ(free->get_size(), 77u);
  EXPECT_EQ(free->get_stgrefs().list(), (std::vector<std::uint64_t>{40, 80}));
  // Emptied so that the list checked below shows just the position noted by the store: 4, right
  // after the count.
  free->get_stgrefs().clear();
  freeblocks_table_t table;
  table.insert(free);
  mem_stream_t mem;
  table.store(*mem.stream);
  EXPECT_EQ(free->get_stgrefs().list(), std::vector<std::uint64_t>{4});
}

TEST(FreeBlocksTableTest, ShortWriteNamesTheRecordsWritten) {
  freeblocks_table_t table;
  table.insert(std::make_shared<freeblock_rec_t>(1, 1));
  table.insert(std::make_shared<freeblock_rec_t>(2, 2));
  mem_stream_t mem;
  // Lets through the count, the first record and 3 bytes of the second. A record counts as
  // processed once it is written in full, so the message reports one of two.
  mem.device->failWriteAfter = 4 + 12 + 3;
  const std::string text = testsupport::what_of([&] { table.store(*mem.stream); });
  EXPECT_NE(text.find("Failed to write value to the binary stream"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to save free blocks table. Processed records number: [1]. Total records number: [2]."),
            std::string::npos)
      << text;
}

TEST(StorageReferencesTest, InlineEntryFirstThenNewestFirst) {
  stgrefs_t refs;
  EXPECT_TRUE(refs.empty());
  EXPECT_TRUE(refs.list().empty());
  refs.add(1);
  refs.add(2);
  refs.add(3);
  // The first reference added stays in front and later ones follow from newest to oldest, so code
  // that reads the list must not expect insertion order.
  EXPECT_EQ(refs.list(), (std::vector<std::uint64_t>{1, 3, 2}));
  stgrefs_t copy = refs;
  refs.clear();
  EXPECT_TRUE(refs.empty());
  // The copy has its own entries, so clearing the original does not affect it.
  EXPECT_EQ(copy.list(), (std::vector<std::uint64_t>{1, 3, 2}));
  // After a clear the list can be used again, and nothing of the old entries comes back.
  refs.add(9);
  EXPECT_EQ(refs.list(), std::vector<std::uint64_t>{9});
}

}  // namespace
}  // namespace stglib::kolvafs
