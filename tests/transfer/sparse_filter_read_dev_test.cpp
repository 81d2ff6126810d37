// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/sparse_filter_read_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io/digest/digests_array.h"
#include "tests/transfer/transfer_test_support.h"

namespace sparse_filter_read_dev_test {

using alglib::transmission::sparse_filter_read_dev;
using io::area::kAreaData;
using io::area::kAreaSparse;
using io::area::kAreaUnchanged;
using testing::HasSubstr;

// Feeds lists of areas through a device that compares sparse areas with the digests of a filter
// and turns blocks whose digest is that of zeros into unchanged areas. Sparse blocks with another
// digest, or beyond the last digest, stay sparse, and data areas pass through. Since one area can
// become several, ids are counted on from the first area's id. Each test builds a source and a
// filter, reads the device and compares type, id, offset and length of what comes out. Block
// borders, short last blocks and the limit on blocks per area are the cases that matter.
constexpr std::uint64_t kBlock = 4096;

// What an area came out as.
struct shape_t {
  // Offset and length are in bytes, and the id is included so that the renumbering is tested along
  // with the split.
  std::uint32_t type;
  std::uint64_t id;
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const shape_t&) const = default;
};

// Lets a failed comparison print the fields by name. It sits in the namespace of shape_t, where
// gtest finds it by argument lookup.
std::ostream& operator<<(std::ostream& out, const shape_t& s) {
  return out << "{type " << s.type << ", id " << s.id << ", offset " << s.offset << ", length " << s.length << "}";
}

// The area must not be null; read_all stops at the null that ends the source before it gets here.
shape_t shape(const io::area::area_ptr_t& area) {
  return {area->GetType(), area->GetId(), area->GetOffset(), area->GetLength()};
}

std::vector<shape_t> read_all(io::area::area_read_dev_t& device) {
  std::vector<shape_t> shapes;
  while (const io::area::area_ptr_t area = device.ReadArea()) shapes.push_back(shape(area));
  return shapes;
}

// Filter digests: the MD5 of a zero block of the given length where `zero`
// says so, some other digest elsewhere.
std::shared_ptr<digest::digests_array_t> filter(const std::vector<bool>& zero, std::uint64_t lastLength = kBlock) {
  // 16 bytes is the size of an MD5 digest. An empty list gives an array with no elements, which
  // stands for having no filter.
  auto digests = std::make_shared<digest::digests_array_t>(16, zero.size());
  for (std::size_t i = 0; i < zero.size(); ++i) {
    // Only the last digest may cover a short block. Its length changes the result, as the MD5 of
    // 100 zeros is not that of 4096 zeros.
    const std::uint64_t length = i + 1 == zero.size() ? lastLength : kBlock;
    const std::string digest = zero[i] ? transfertest::md5_of(std::string(length, '\0')) : std::string(16, '\x5A');
    digests->SetElement(i, digest.data(), digest.size());
  }
  return digests;
}

// The position is given in blocks but the length in bytes, so that an area can end in a short
// block.
io::area::area_ptr_t sparse(std::uint64_t id, std::uint64_t firstBlock, std::uint64_t length) {
  return io::area::CFillerArea::CreateSparseShared(id, firstBlock * kBlock, length, kBlock, {});
}

TEST(SparseFilterReadDev, SplitsASparseAreaIntoUnchangedAndSparseRuns) {
  auto source = std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{
      sparse(7, 0, 10 * kBlock), transfertest::plain_area(8, 10, kBlock, std::string(kBlock, 'd'))});
  // Digests cover blocks 0 to 4 of the ten. Blocks 0-1 and 4 match zeros and become unchanged, 2-3
  // do not, and 5-9 have no digest and stay sparse. Four areas come from one, so the data area
  // moves from id 8 to 11.
  sparse_filter_read_dev device(source, filter({true, true, false, false, true}), kBlock);
  EXPECT_EQ(read_all(device), (std::vector<shape_t>{
                                  {kAreaUnchanged, 7, 0, 2 * kBlock},
                                  {kAreaSparse, 8, 2 * kBlock, 2 * kBlock},
                                  {kAreaUnchanged, 9, 4 * kBlock, kBlock},
                                  {kAreaSparse, 10, 5 * kBlock, 5 * kBlock},
                                  {kAreaData, 11, 10 * kBlock, kBlock},
                              }));
}

TEST(SparseFilterReadDev, WithoutFilterDigestsEverythingPassesAsRead) {
  auto source = std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{
      sparse(0, 0, 3 * kBlock), io::area::CFillerArea::CreateShared(1, 3 * kBlock, kBlock, kBlock, {})});
  // With nothing to compare against, the sparse area is not split, and an area that is already
  // unchanged keeps its type and id.
  sparse_filter_read_dev device(source, filter({}), kBlock);
  EXPECT_EQ(read_all(device),
            (std::vector<shape_t>{{kAreaSparse, 0, 0, 3 * kBlock}, {kAreaUnchanged, 1, 3 * kBlock, kBlock}}));
}

TEST(SparseFilterReadDev, UncoveredTailStaysSparseAndAShortLastBlockUsesItsOwnLength) {
  // Blocks 0 and 1 covered (1 is the area's short last block of 100 bytes).
  auto source =
      std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{sparse(0, 0, kBlock + 100)});
  // Block 1 is 100 bytes long and matches only because its digest was made from 100 zeros; block 0
  // has a different digest and stays sparse.
  sparse_filter_read_dev device(source, filter({false, true}, 100), kBlock);
  EXPECT_EQ(read_all(device), (std::vector<shape_t>{{kAreaSparse, 0, 0, kBlock}, {kAreaUnchanged, 1, kBlock, 100}}));

  // Only block 0 covered: blocks 1 to 5 are a sparse tail, cut by the most blocks per area.
  auto longer = std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{
      sparse(0, 0, 6 * kBlock), transfertest::plain_area(1, 6, kBlock, std::string(kBlock, 'e'))});
  sparse_filter_read_dev chunked(longer, filter({true}), kBlock);
  // The five blocks of the tail come out as 3 + 2, and the data area's id moves from 1 to 3 to
  // make room.
  chunked.SetMaxAreaBlocks(3);
  EXPECT_EQ(read_all(chunked), (std::vector<shape_t>{{kAreaUnchanged, 0, 0, kBlock},
                                                     {kAreaSparse, 1, kBlock, 3 * kBlock},
                                                     {kAreaSparse, 2, 4 * kBlock, 2 * kBlock},
                                                     {kAreaData, 3, 6 * kBlock, kBlock}}));
}

TEST(SparseFilterReadDev, RunsAreCutIntoChunksOfTheMostBlocks) {
  auto source =
      std::make_shared<transfertest::list_source_t>(std::vector<io::area::area_ptr_t>{sparse(0, 0, 7 * kBlock)});
  sparse_filter_read_dev device(source, filter(std::vector<bool>(7, true)), kBlock);
  // Seven matching blocks with a limit of three give areas of 3, 3 and 1 blocks. The limit must
  // also reach the source, so that both sides work with the same one.
  device.SetMaxAreaBlocks(3);
  EXPECT_EQ(source->maxAreaBlocks, 3u);
  EXPECT_EQ(device.GetMaxAreaBlocks(), 3u);
  EXPECT_EQ(read_all(device), (std::vector<shape_t>{{kAreaUnchanged, 0, 0, 3 * kBlock},
                                                    {kAreaUnchanged, 1, 3 * kBlock, 3 * kBlock},
                                                    {kAreaUnchanged, 2, 6 * kBlock, kBlock}}));

  // Without a limit set, 1024 blocks is the default, for a large block size as well as for 0.
  EXPECT_EQ(sparse_filter_read_dev(source, filter({}), 1 << 20).GetMaxAreaBlocks(), 1024u);
  EXPECT_EQ(sparse_filter_read_dev(source, filter({}), 0).GetMaxAreaBlocks(), 1024u);
}

TEST(SparseFilterReadDev, ARunOfSeveralChunksEndingShortPassesWholeAndIsLogged) {
  auto source = std::make_shared<transfertest::list_source_t>(
      std::vector<io::area::area_ptr_t>{transfertest::plain_area(0, 0, kBlock, std::string(kBlock, 'a')),
                                        sparse(1, 1, 4 * kBlock + 100), sparse(2, 6, kBlock)});
  // The area covers blocks 1 to 5, and block 5 has just 100 bytes. All five digests match, but
  // with a limit of two the run needs several chunks and ends short. The expected outcome is one
  // sparse area of the original length instead of unchanged ones, and the area after it must still
  // be read.
  sparse_filter_read_dev device(source, filter({false, true, true, true, true, true}, 100), kBlock);
  device.SetMaxAreaBlocks(2);
  transfertest::log_capture_t log;
  EXPECT_EQ(read_all(device), (std::vector<shape_t>{{kAreaData, 0, 0, kBlock},
                                                    {kAreaSparse, 1, kBlock, 4 * kBlock + 100},
                                                    {kAreaSparse, 2, 6 * kBlock, kBlock}}));
  // The offset 4096 is the start of block 1, where the area that could not be split begins; the
  // message must appear once, not per block or chunk.
  EXPECT_EQ(
      log.count("Attempt to split sparse area to several sparse/unchanged areas has failed. Area offset: [4096]."), 1u);
  EXPECT_THAT(log.text(), HasSubstr("Wrong block size: expected: [100] but is [4096]"));
}

TEST(SparseFilterReadDev, AHugeSparseTailIsMadeAsItIsRead) {
  // 2^40 blocks: the tail is never held as a list.
  const std::uint64_t blocks = std::uint64_t{1} << 40;
  auto source = std::make_shared<transfertest::list_source_t>(
      std::vector<io::area::area_ptr_t>{sparse(0, 0, blocks * kBlock), sparse(1, blocks, kBlock)});
  sparse_filter_read_dev device(source, filter({true}), kBlock);
  // The limit is asked from the device instead of written out, so the offsets below follow it if
  // the default changes.
  const std::uint64_t chunk = device.GetMaxAreaBlocks();
  // Three reads are enough: block 0 is unchanged, then the tail continues at block 1 and at block
  // 1 + chunk. Reading to the end, as read_all does, would take far too many steps.
  EXPECT_EQ(shape(device.ReadArea()), (shape_t{kAreaUnchanged, 0, 0, kBlock}));
  EXPECT_EQ(shape(device.ReadArea()), (shape_t{kAreaSparse, 1, kBlock, chunk * kBlock}));
  EXPECT_EQ(shape(device.ReadArea()), (shape_t{kAreaSparse, 2, (1 + chunk) * kBlock, chunk * kBlock}));
}

}  // namespace sparse_filter_read_dev_test
