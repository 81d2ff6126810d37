// SPDX-License-Identifier: GPL-3.0-or-later
// The areas a file restore stream hands out for a restore point, alone and through the
// transmission pipeline into a target file.
#include "restore/file_restore_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/runtime_key_store.h"
#include "fs/host/hostfs_operations.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/restore/mem_restore_point.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_pipe.h"

namespace restore {
namespace file_restore_stream_test {

using restoretest::mem_block_reader_t;
using restoretest::mem_restore_point_t;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kMiB = 0x100000;
constexpr std::uint32_t kData = io::area::kAreaData;
constexpr std::uint32_t kSparse = io::area::kAreaSparse;
constexpr std::uint32_t kSkip = io::area::kAreaUnchanged;

struct area_t {
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t id;
  bool operator==(const area_t&) const = default;
};

void PrintTo(const area_t& a, std::ostream* os) {
  *os << "{type " << a.type << ", offset " << a.offset << ", length " << a.length << ", id " << a.id << "}";
}

std::shared_ptr<CFileRestoreStream> stream_over(const std::shared_ptr<mem_restore_point_t>& point) {
  return std::make_shared<CFileRestoreStream>(point, std::make_shared<mem_block_reader_t>(point));
}

std::vector<area_t> read_all(CFileRestoreStream& stream, std::vector<io::area::area_ptr_t>* areas = nullptr) {
  std::vector<area_t> out;
  for (io::area::area_ptr_t area = stream.ReadArea(); area; area = stream.ReadArea()) {
    out.push_back({area->GetType(), area->GetOffset(), area->GetLength(), area->GetId()});
    if (areas) areas->push_back(area);
    if (out.size() > 100000) break;
  }
  return out;
}

// A restore point from a picture of its blocks: D data (its bytes the block's number), S sparse,
// - missing from the chain.
std::shared_ptr<mem_restore_point_t> point_of(const std::string& picture, std::uint64_t fileSize,
                                              std::uint64_t blockSize = kBlock) {
  auto point = std::make_shared<mem_restore_point_t>("disk.img", fileSize, blockSize);
  for (std::uint64_t i = 0; i < picture.size(); ++i) {
    const std::uint64_t length = std::min(blockSize, fileSize - i * blockSize);
    if (picture[i] == 'D') point->SetData(i, std::string(length, static_cast<char>('a' + i % 26)));
    if (picture[i] == 'S') point->SetSparse(i);
  }
  return point;
}

// Excludes a fixed set of blocks.
class set_filter_t : public IBlockFilter {
 public:
  explicit set_filter_t(std::set<std::uint64_t> blocks) : m_blocks(std::move(blocks)) {}
  bool IsBlockExcluded(std::uint64_t blockId) override { return m_blocks.count(blockId) != 0; }

 private:
  std::set<std::uint64_t> m_blocks;
};

// Marks a fixed list of blocks.
class list_tracker_t : public io::ctk::ctk_tracker_t {
 public:
  list_tracker_t(std::vector<std::uint64_t> blocks, bool allocationMap)
      : m_blocks(std::move(blocks)), m_allocationMap(allocationMap) {}
  std::string GetName() override { return "list"; }
  bool IsAllocationMap() override { return m_allocationMap; }
  bool NextChangedBlock(std::uint64_t& block) override {
    if (m_next == m_blocks.size()) return false;
    block = m_blocks[m_next++];
    return true;
  }

 private:
  std::vector<std::uint64_t> m_blocks;
  bool m_allocationMap;
  std::size_t m_next = 0;
};

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> cursor_of(std::vector<std::uint64_t> marked, bool allocationMap,
                                                         std::uint64_t fileSize, std::uint64_t blockSize = kBlock) {
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<list_tracker_t>(std::move(marked), allocationMap), blockSize, fileSize);
}

TEST(FileRestoreStream, ARestorePointWithoutBlocksEndsAtOnceAndStaysAtItsEnd) {
  auto stream = stream_over(point_of("", 0));
  EXPECT_EQ(stream->ReadArea(), nullptr);
  EXPECT_EQ(stream->ReadArea(), nullptr);

  // With a tracker too: an empty file has no run to begin with.
  auto tracked = stream_over(point_of("", 0));
  tracked->SetTargetTracker(cursor_of({}, false, 0));
  EXPECT_EQ(tracked->ReadArea(), nullptr);
}

// The areas cover the file from offset 0 without gaps, in increasing offset: a data area per
// stored block, one filler area per run, the last area cut at the file size.
TEST(FileRestoreStream, AreasCoverTheFileInOrderWithOneFillerAreaPerRun) {
  struct case_t {
    const char* picture;
    std::uint64_t fileSize;
    std::vector<area_t> expected;
  } cases[] = {
      {"D", 100, {{kData, 0, 100, 0}}},
      {"S", 100, {{kSparse, 0, 100, 0}}},
      {"-", 100, {{kSkip, 0, 100, 0}}},
      {"DSSS-D",
       5 * kBlock + 10,
       {{kData, 0, kBlock, 0},
        {kSparse, kBlock, 3 * kBlock, 1},
        {kSkip, 4 * kBlock, kBlock, 2},
        {kData, 5 * kBlock, 10, 3}}},
      // A sparse run stops at the first block that is not sparse, which comes next as data;
      // a missing block ends it too.
      {"SSDSS--SS",
       9 * kBlock - 1,
       {{kSparse, 0, 2 * kBlock, 0},
        {kData, 2 * kBlock, kBlock, 1},
        {kSparse, 3 * kBlock, 2 * kBlock, 2},
        {kSkip, 5 * kBlock, 2 * kBlock, 3},
        {kSparse, 7 * kBlock, 2 * kBlock - 1, 4}}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.picture);
    auto stream = stream_over(point_of(c.picture, c.fileSize));
    std::vector<io::area::area_ptr_t> areas;
    EXPECT_EQ(read_all(*stream, &areas), c.expected);
    EXPECT_EQ(stream->ReadArea(), nullptr);

    // Data areas carry the running total of the data handed out; filler areas carry nothing.
    std::uint64_t total = 0;
    for (const io::area::area_ptr_t& area : areas) {
      const io::area::area_ext_info_t& ext = area->GetExtInfo();
      if (area->GetType() != kData) {
        EXPECT_EQ(ext, io::area::area_ext_info_t());
        continue;
      }
      total += area->GetLength();
      EXPECT_TRUE(ext.HasEndPosition());
      EXPECT_EQ(ext.endPosition, total);
    }
  }
}

// A restore point that reaches a full backup holds every block its size covers: a block none of
// its layers holds (the recorded size runs past the blocks) fails the stream there, naming it,
// where a point short of a full backup leaves the run to the target.
TEST(FileRestoreStream, AMissingBlockOfACompleteRestorePointFailsTheStreamNamingIt) {
  struct case_t {
    const char* picture;
    std::uint64_t fileSize;
    std::string failure;
  } cases[] = {
      {"DD-", 2 * kBlock + 1,
       "Block [2] of file [disk.img] is missing from the backup: the file's recorded size [8193] covers it at offset "
       "[8192], length [1], and no block of the backup holds it."},
      {"D-D", 3 * kBlock,
       "Block [1] of file [disk.img] is missing from the backup: the file's recorded size [12288] covers it at "
       "offset [4096], length [4096], and no block of the backup holds it."},
      {"SS--", 3 * kBlock + 100,
       "Block [2] of file [disk.img] is missing from the backup: the file's recorded size [12388] covers it at "
       "offset [8192], length [4096], and no block of the backup holds it."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.picture);
    auto point = point_of(c.picture, c.fileSize);
    point->completed = true;
    auto complete = stream_over(point);
    EXPECT_EQ(first_msg_of([&] { read_all(*complete); }), c.failure);

    point->completed = false;
    auto partial = stream_over(point);
    std::vector<area_t> areas;
    EXPECT_EQ(what_of([&] { areas = read_all(*partial); }), testsupport::kNoException);
    EXPECT_TRUE(std::any_of(areas.begin(), areas.end(), [](const area_t& a) { return a.type == kSkip; }));
  }
}

TEST(FileRestoreStream, DataAreasHoldTheStoredBlocks) {
  auto point = point_of("D-D", 2 * kBlock + 7);
  point->SetData(0, std::string(kBlock, 'x'), io::block::kCompressionLz4);
  auto stream = stream_over(point);
  std::vector<io::area::area_ptr_t> areas;
  read_all(*stream, &areas);
  ASSERT_EQ(areas.size(), 3u);
  const io::block::fib_block_ref_t first = areas[0]->GetFibBlock(0);
  EXPECT_EQ(first->GetIdentity().GetBlockId(), 0u);
  EXPECT_EQ(first->GetDataBlock().GetCompression(), io::block::kCompressionLz4);
  EXPECT_EQ(first->GetDataBlock().GetDataSize(), kBlock);
  const io::block::fib_block_ref_t last = areas[2]->GetFibBlock(0);
  EXPECT_EQ(last->GetIdentity().GetOffset(), 2 * kBlock);
  EXPECT_EQ(transfertest::content_bytes(*last->GetDataBlock().GetContentBuf()), std::string(7, 'c'));
  EXPECT_TRUE(areas[1]->GetFibBlock(0).IsEmpty()) << "a skip area hands out no block";
}

// Runs without data are cut at 256 MiB: without a tracker a run holds fewer blocks than the limit,
// with a tracker a run of sparse blocks holds up to the limit.
TEST(FileRestoreStream, RunsAreCutAtTheRunLimit) {
  const std::uint64_t size = 600 * kMiB;
  for (const char kind : {'-', 'S'}) {
    SCOPED_TRACE(kind);
    auto stream = stream_over(point_of(std::string(600, kind), size, kMiB));
    EXPECT_EQ(stream->GetRunLimit(), 256u);
    const std::uint32_t type = kind == 'S' ? kSparse : kSkip;
    EXPECT_THAT(read_all(*stream),
                testing::ElementsAre(area_t{type, 0, 255 * kMiB, 0}, area_t{type, 255 * kMiB, 255 * kMiB, 1},
                                     area_t{type, 510 * kMiB, 90 * kMiB, 2}));
  }

  // An allocation map with no block marked: one run to be produced, of 300 sparse blocks.
  auto tracked = stream_over(point_of(std::string(300, 'S'), 300 * kMiB, kMiB));
  tracked->SetTargetTracker(cursor_of({}, true, 300 * kMiB, kMiB));
  EXPECT_THAT(read_all(*tracked),
              testing::ElementsAre(area_t{kSparse, 0, 256 * kMiB, 0}, area_t{kSparse, 256 * kMiB, 44 * kMiB, 1}));

  // The writer's bound cuts runs further; a run always takes its first block.
  auto bounded = stream_over(point_of("SSSSS", 5 * kBlock));
  bounded->SetMaxAreaBlocks(2);
  EXPECT_THAT(read_all(*bounded),
              testing::ElementsAre(area_t{kSparse, 0, 2 * kBlock, 0}, area_t{kSparse, 2 * kBlock, 2 * kBlock, 1},
                                   area_t{kSparse, 4 * kBlock, kBlock, 2}));
  auto boundedTracker = stream_over(point_of("DDDDD", 5 * kBlock));
  boundedTracker->SetMaxAreaBlocks(3);
  boundedTracker->SetTargetTracker(cursor_of({}, false, 5 * kBlock));
  EXPECT_THAT(read_all(*boundedTracker),
              testing::ElementsAre(area_t{kSkip, 0, 3 * kBlock, 0}, area_t{kSkip, 3 * kBlock, 2 * kBlock, 1}));
  auto huge = stream_over(point_of("SS", 2 * 512 * kMiB, 512 * kMiB));
  EXPECT_EQ(huge->GetRunLimit(), 0u);
  EXPECT_EQ(read_all(*huge).size(), 2u);
}

TEST(FileRestoreStream, BlockFiltersLeaveBlocksOut) {
  auto stream = stream_over(point_of("DDSSD", 5 * kBlock));
  stream->AddBlockFilter(std::make_shared<set_filter_t>(std::set<std::uint64_t>{1}));
  stream->AddBlockFilter(std::make_shared<set_filter_t>(std::set<std::uint64_t>{3, 4}));
  EXPECT_THAT(read_all(*stream),
              testing::ElementsAre(area_t{kData, 0, kBlock, 0}, area_t{kSkip, kBlock, kBlock, 1},
                                   area_t{kSparse, 2 * kBlock, kBlock, 2}, area_t{kSkip, 3 * kBlock, 2 * kBlock, 3}));
}

TEST(FileRestoreStream, SignatureDiffLeavesOutTheBlocksTheTargetHolds) {
  const std::string image = transfertest::patterned(5 * kBlock + 300, 7);
  auto point = mem_restore_point_t::FromImage(image, kBlock);

  // The same digests everywhere: nothing to restore.
  auto same = stream_over(point);
  same->CreateSignatureDiff(restoretest::signature_of(image, kBlock));
  EXPECT_THAT(read_all(*same), testing::ElementsAre(area_t{kSkip, 0, image.size(), 0}));

  // One changed block, and a target two blocks short: those blocks are restored.
  std::string target = image.substr(0, 4 * kBlock);
  target[kBlock + 5] ^= 1;
  auto diff = stream_over(point);
  diff->CreateSignatureDiff(restoretest::signature_of(target, kBlock));
  EXPECT_THAT(read_all(*diff),
              testing::ElementsAre(area_t{kSkip, 0, kBlock, 0}, area_t{kData, kBlock, kBlock, 1},
                                   area_t{kSkip, 2 * kBlock, 2 * kBlock, 2}, area_t{kData, 4 * kBlock, kBlock, 3},
                                   area_t{kData, 5 * kBlock, 300, 4}));

  // Another block size fails, and the stream keeps restoring every block.
  auto other = stream_over(point);
  EXPECT_EQ(first_msg_of([&] { other->CreateSignatureDiff(restoretest::signature_of(image, 2 * kBlock)); }),
            "Sizes of the de-duplication blocks are different for backup (4096) and specified signature (8192).");
  EXPECT_EQ(read_all(*other).size(), 6u);

  // The backup side needs every block: a restore point the chain left incomplete has no signature.
  auto incomplete = point_of("D-", 2 * kBlock);
  EXPECT_EQ(
      first_msg_of([&] { stream_over(incomplete)->CreateSignatureDiff(restoretest::signature_of(image, kBlock)); }),
      "Unable to get block digest: block is not initialized.");
}

// With a target tracker the cursor's runs decide: a marked block is read whatever it is, a run to
// be produced is read from the restore point, a run to be left out becomes one skip area.
TEST(FileRestoreStream, TargetTrackerRunsDecideTheAreas) {
  const std::uint64_t size = 8 * kBlock + 100;
  {
    SCOPED_TRACE("changed blocks");
    auto stream = stream_over(point_of("DSDDDDDDD", size));
    stream->SetTargetTracker(cursor_of({0, 1, 8}, false, size));
    std::vector<io::area::area_ptr_t> areas;
    EXPECT_THAT(read_all(*stream, &areas),
                testing::ElementsAre(area_t{kData, 0, kBlock, 0}, area_t{kSparse, kBlock, kBlock, 1},
                                     area_t{kSkip, 2 * kBlock, 6 * kBlock, 2}, area_t{kData, 8 * kBlock, 100, 3}));
    // A marked sparse block counts towards the running total like a data block.
    EXPECT_EQ(areas[1]->GetExtInfo().endPosition, 2 * kBlock);
    EXPECT_EQ(areas[2]->GetExtInfo(), io::area::area_ext_info_t());
    EXPECT_EQ(areas[3]->GetExtInfo().endPosition, 2 * kBlock + 100);
    EXPECT_EQ(stream->ReadArea(), nullptr);
  }
  {
    SCOPED_TRACE("allocation map");
    auto stream = stream_over(point_of("SSDSDDSSS", size));
    stream->SetTargetTracker(cursor_of({4}, true, size));
    EXPECT_THAT(
        read_all(*stream),
        testing::ElementsAre(area_t{kSparse, 0, 2 * kBlock, 0}, area_t{kData, 2 * kBlock, kBlock, 1},
                             area_t{kSparse, 3 * kBlock, kBlock, 2}, area_t{kData, 4 * kBlock, kBlock, 3},
                             area_t{kData, 5 * kBlock, kBlock, 4}, area_t{kSparse, 6 * kBlock, 2 * kBlock + 100, 5}));
  }
  {
    SCOPED_TRACE("a block the chain lacks");
    auto stream = stream_over(point_of("D-D", 3 * kBlock));
    stream->SetTargetTracker(cursor_of({0, 1, 2}, false, 3 * kBlock));
    ASSERT_NE(stream->ReadArea(), nullptr);
    EXPECT_EQ(first_msg_of([&] { stream->ReadArea(); }),
              "The specified backup is incremental and doesn't contain block required for restore, block number "
              "'1'.");
  }
}

TEST(FileRestoreStream, TargetTrackerMustBeValid) {
  auto stream = stream_over(point_of("DSD", 3 * kBlock));
  EXPECT_EQ(what_of([&] { stream->SetTargetTracker(nullptr); }), "Target tracker is not valid.");
  EXPECT_EQ(read_all(*stream).size(), 3u) << "the stream reads on without a tracker";

  auto other = stream_over(point_of("DSD", 3 * kBlock));
  EXPECT_EQ(what_of([&] { other->SetTargetTracker(cursor_of({}, false, 3 * kBlock, 2 * kBlock)); }),
            "Block size of the target tracker [8192] differs from the standard block size of the restore point "
            "[4096].");
  EXPECT_EQ(read_all(*other).size(), 3u);
}

// The block reader's blocks come from stored metadata: a block that does not fit its place in the
// file is refused before its length sizes any zero block or digest downstream.
TEST(FileRestoreStream, BlocksThatDoNotFitTheFileGeometryAreRefused) {
  auto hugeSparse = point_of("DS", 2 * kBlock);
  hugeSparse->SetSparse(1, 0xFFFFFFFF);
  auto tracked = stream_over(hugeSparse);
  tracked->SetTargetTracker(cursor_of({0, 1}, false, 2 * kBlock));
  ASSERT_NE(tracked->ReadArea(), nullptr);
  EXPECT_EQ(first_msg_of([&] { tracked->ReadArea(); }),
            "Restore block [1] of file [disk.img] does not fit the file's block geometry. Block id: [1], offset: "
            "[4096], length: [4294967295]. Expected offset: [4096], length: [4096].");

  auto longData = point_of("DD", kBlock + 10);
  longData->SetData(1, std::string(kBlock, 'z'));
  auto stream = stream_over(longData);
  ASSERT_NE(stream->ReadArea(), nullptr);
  EXPECT_THAT(first_msg_of([&] { stream->ReadArea(); }),
              HasSubstr("length: [4096]. Expected offset: [4096], length: [10]."));

  // More blocks than the file size holds: a run past the file's end.
  auto beyond = point_of("D", kBlock);
  beyond->SetBlocksCount(3);
  beyond->SetSparse(2);
  auto past = stream_over(beyond);
  ASSERT_NE(past->ReadArea(), nullptr);
  ASSERT_NE(past->ReadArea(), nullptr);
  EXPECT_EQ(first_msg_of([&] { past->ReadArea(); }),
            "Invalid geometry of the restore point: area start offset [8192] is less the area end offset [4096].");
}

TEST(FileRestoreStream, ItemOperationsComeFromTheRestorePoint) {
  auto point = point_of("DS", kBlock + 1);
  point->props = std::make_shared<cnt::CPropsDictionary>();
  auto keySet = transfertest::aes_keyset(3);
  auto aux = transfertest::aes_keyset(4);
  point->keySets.AddKeySet(keySet);
  point->keySets.AddAuxKeySet(aux);
  auto stream = stream_over(point);
  EXPECT_EQ(stream->GetName(), "disk.img");
  EXPECT_EQ(stream->GetBackupMeta(), point->props);
  EXPECT_EQ(stream->GetBlockSize(), kBlock);
  EXPECT_EQ(stream->GetFileSize(), kBlock + 1);
  EXPECT_FALSE(stream->IsCompleted());
  point->completed = true;
  EXPECT_TRUE(stream->IsCompleted());
  EXPECT_EQ(stream->GetRestorePoint(), point);

  crypto::CRestoreKeySetCollection collected;
  static_cast<crypto::ICryptedItem&>(*stream).CollectKeySets(collected);
  EXPECT_NE(collected.GetKeySets().FindById(*keySet->GetId()), nullptr);
  EXPECT_NE(collected.GetAuxKeySets().FindById(*aux->GetId()), nullptr);

  auto table = std::make_shared<cnt::CBlocksBitMask>(kBlock + 1, kBlock, false);
  stream->FillThinAllocationTable(table);
  EXPECT_TRUE(table->GetBit(0));
  EXPECT_FALSE(table->GetBit(1));

  EXPECT_EQ(what_of([&] { CFileRestoreStream(point, nullptr); }), "nullptr");
  EXPECT_EQ(what_of([&] { stream_over(point_of("", 0, 0)); }),
            "Standard block size of the restore point of [disk.img] is 0.");
}

// ---- into a target file through the pipeline ------------------------------------------------

alglib::transmission::transmission_cfg_ptr_t restore_cfg(std::uint64_t blockSize, std::int32_t cpus = 2) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(blockSize, 0);
  cfg->SetCpuNumber(cpus);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  return cfg;
}

// Restores the stream into the file at the path (an existing file keeps what it holds) through a writer
// that steps over the runs the stream says the target holds.
void restore_into(const std::shared_ptr<CFileRestoreStream>& stream, const std::string& path, std::int32_t cpus = 2) {
  fslib::hostfs::hostfs_operations_t fs;
  std::shared_ptr<fslib::file_wstream_t> target = fs.IsFileExist(path)
                                                      ? fs.OpenFile4Write(path, stream->GetFileSize())
                                                      : fs.CreateNewFile(path, stream->GetFileSize(), false);
  auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(target);
  const alglib::transmission::transmission_cfg_ptr_t cfg = restore_cfg(stream->GetBlockSize(), cpus);
  ConnectHeldRunCheck(*stream, *writer, *cfg);
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
}

TEST(FileRestoreStreamPipeline, AFullRestoreWritesTheImage) {
  testsupport::temp_dir_t dir;
  std::string image = transfertest::patterned(9 * kBlock + 123, 11);
  image.replace(3 * kBlock, 2 * kBlock, std::string(2 * kBlock, '\0'));
  auto point = mem_restore_point_t::FromImage(image, kBlock, io::block::kCompressionLz4);
  point->SetSparse(3);
  point->SetSparse(4);
  restore_into(stream_over(point), dir / "disk.img");
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / "disk.img"), image));
}

// An incremental restore into a target that holds the old image: the blocks the target holds
// are stepped over, not written, and the changed ones are written in place.
TEST(FileRestoreStreamPipeline, IncrementalRestoreStepsOverTheBlocksTheTargetHolds) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "disk.img";
  const std::string fresh = transfertest::patterned(8 * kBlock + 50, 21);
  std::string old = fresh;
  old.replace(2 * kBlock, kBlock, std::string(kBlock, 'o'));
  old.replace(6 * kBlock, 2 * kBlock + 50, std::string(2 * kBlock + 50, 'p'));
  testsupport::write_file(path, old);

  auto stream = stream_over(mem_restore_point_t::FromImage(fresh, kBlock));
  stream->CreateSignatureDiff(restoretest::signature_of(old, kBlock));
  restore_into(stream, path);
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), fresh));

  // The proof that held runs are not written: a target whose signature claims what it does not
  // hold keeps its own bytes there.
  const std::string stale(fresh.size(), 's');
  testsupport::write_file(path, stale);
  auto claimed = stream_over(mem_restore_point_t::FromImage(fresh, kBlock));
  std::string claim = fresh;
  claim.replace(kBlock, kBlock, std::string(kBlock, 'c'));
  claimed->CreateSignatureDiff(restoretest::signature_of(claim, kBlock));
  restore_into(claimed, path);
  std::string expected = stale;
  expected.replace(kBlock, kBlock, fresh.substr(kBlock, kBlock));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), expected));
}

TEST(FileRestoreStreamPipeline, FilteredRunsAreSteppedOverButRunsTheChainLacksFailTheFile) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "disk.img";
  const std::string fresh = transfertest::patterned(6 * kBlock, 5);
  const std::string old(fresh.size(), 'o');

  testsupport::write_file(path, old);
  auto filtered = stream_over(mem_restore_point_t::FromImage(fresh, kBlock));
  filtered->AddBlockFilter(std::make_shared<set_filter_t>(std::set<std::uint64_t>{1, 2, 5}));
  restore_into(filtered, path);
  std::string expected = fresh;
  expected.replace(kBlock, 2 * kBlock, old.substr(0, 2 * kBlock));
  expected.replace(5 * kBlock, kBlock, old.substr(0, kBlock));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), expected));

  // A run mixing filtered blocks and a block the chain lacks is not the target's: the file fails.
  for (const bool withFilter : {false, true}) {
    SCOPED_TRACE(withFilter);
    testsupport::write_file(path, old);
    auto point = mem_restore_point_t::FromImage(fresh, kBlock);
    // Short of a full backup: the stream leaves the lacking run to the writer's check (a complete
    // restore point fails at the block itself).
    point->completed = false;
    point->SetMissing(2);
    auto lacking = stream_over(point);
    if (withFilter) lacking->AddBlockFilter(std::make_shared<set_filter_t>(std::set<std::uint64_t>{1}));
    EXPECT_THAT(what_of([&] { restore_into(lacking, path); }),
                HasSubstr(withFilter ? "The run of [8192] bytes at offset [4096] is not restored"
                                     : "The run of [4096] bytes at offset [8192] is not restored"));
  }
}

// A run the chain lacks at the end of the file has no block after it to fail at: the file fails
// at the run itself, whether the target held older bytes there or is new.
TEST(FileRestoreStreamPipeline, ARunTheChainLacksAtTheEndFailsTheFile) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "disk.img";
  const std::string fresh = transfertest::patterned(5 * kBlock + 300, 7);
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing);
    if (existing) testsupport::write_file(path, std::string(fresh.size(), 'o'));
    auto point = mem_restore_point_t::FromImage(fresh, kBlock);
    point->completed = false;
    point->SetMissing(4);
    point->SetMissing(5);
    EXPECT_THAT(what_of([&] { restore_into(stream_over(point), path); }),
                HasSubstr("The run of [4396] bytes at offset [16384] is not restored and the target file does not "
                          "hold it."));
    fslib::hostfs::hostfs_operations_t().DeleteFile(path);
  }
}

TEST(FileRestoreStreamPipeline, EncryptedBlocksAreDecryptedWithTheRestorePointsKeySets) {
  testsupport::temp_dir_t dir;
  const std::string image = transfertest::patterned(3 * kBlock, 9);
  auto point = mem_restore_point_t::FromImage(image, kBlock);
  const crypto::keyset_ptr_t keySet = transfertest::stored_aes_keyset(0x5A);
  point->SetData(1, image.substr(kBlock, kBlock), io::block::kCompressionLz4, keySet);
  restore_into(stream_over(point), dir / "disk.img");
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / "disk.img"), image));
}

// The writer confirms held runs on its own thread while the stream adds them on the reader's.
TEST(FileRestoreStreamStress, HeldRunsAreConfirmedAcrossThreads) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "disk.img";
  const std::uint64_t blocks = 512;
  const std::string fresh = transfertest::patterned(blocks * kBlock, 3);
  std::string old = fresh;
  for (std::uint64_t i = 0; i < blocks; i += 3) old[i * kBlock] ^= 0x55;
  for (int round = 0; round < 4; ++round) {
    testsupport::write_file(path, old);
    auto stream = stream_over(mem_restore_point_t::FromImage(fresh, kBlock));
    stream->CreateSignatureDiff(restoretest::signature_of(old, kBlock));
    restore_into(stream, path, 4);
    ASSERT_TRUE(testsupport::same_bytes(testsupport::read_file(path), fresh)) << round;
  }

  // The check alone, hammered from two threads.
  auto point = point_of(std::string(4000, '-'), 4000 * kBlock);
  auto stream = stream_over(point);
  stream->SetMaxAreaBlocks(1);
  stream->AddBlockFilter(std::make_shared<set_filter_t>([] {
    std::set<std::uint64_t> all;
    for (std::uint64_t i = 0; i < 4000; ++i) all.insert(i);
    return all;
  }()));
  const held_run_check_t check = stream->CreateHeldRunCheck();
  std::atomic<std::uint64_t> produced{0};
  std::thread reader([&] {
    while (stream->ReadArea()) produced.fetch_add(1, std::memory_order_release);
  });
  std::uint64_t confirmed = 0;
  for (std::uint64_t i = 0; i < 4000; ++i) {
    while (produced.load(std::memory_order_acquire) <= i) std::this_thread::yield();
    if (check(i * kBlock, kBlock)) ++confirmed;
  }
  reader.join();
  EXPECT_EQ(confirmed, 4000u);
  EXPECT_FALSE(check(0, kBlock)) << "a run is confirmed once";
}

}  // namespace file_restore_stream_test
}  // namespace restore
