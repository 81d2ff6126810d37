// SPDX-License-Identifier: GPL-3.0-or-later
// The restore point block reader: sparse blocks at their place in the file, blocks an incremental
// backup lacks, the read mode handed to the layers, and reads of several blocks at once.
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "logging/options/options.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace stglib::shared {
namespace file_restore_point_reader_test {

using testsupport::first_msg_of;
using testsupport::what_of;

// A file of 10000 bytes in blocks of 4096 has three blocks: 0 and 1 are full, and block 2 starts
// at 8192 and holds the last 10000 - 8192 = 1808 bytes. The places and sizes expected in the tests
// follow from these two values.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kFileSize = 10000;
const char* const kLacking =
    "The specified backup is incremental and doesn't contain block required for restore, block number '%1'.";

// Puts the block number where the text has its '%1' mark, so lacking(2) ends in "block number
// '2'." The mark has to stay in kLacking: without it find() gives npos and replace() throws.
std::string lacking(std::uint64_t block) {
  std::string text = kLacking;
  return text.replace(text.find("%1"), 2, std::to_string(block));
}

// The size is taken as given and not compared with a block's place, which lets a test record a
// wrong one and see the reader refuse it.
SBlockRestoreDescriptor sparse(std::uint64_t size) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitSparse(size, std::vector<char>(16, '\0'));
  return descriptor;
}

// The option is shared by the whole process, so a test that turns it on has to turn it off again
// for the tests after it.
void set_async_read(bool value) { testsupport::load_bool_option("StgAsyncRead", value); }

// Counts the modes the reader hands down.
class counting_layer_t : public CRestoreLayer {
 public:
  using CRestoreLayer::CRestoreLayer;
  // The mode is recorded before the base class is called, so a read that throws still leaves its
  // entry.
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    modes.push_back(mode);
    return CRestoreLayer::GetBlockSource(descriptor, mode);
  }
  std::vector<std::uint32_t> modes;
};

class FileRestorePointReaderTest : public testing::Test {
 protected:
  // Only block 0 gets a descriptor here. Blocks 1 and 2 stay uninitialized, and each test adds the
  // sparse ones it needs or relies on their absence.
  FileRestorePointReaderTest()
      : m_bytes(stgtest::scrambled(kBlock, 5)),
        m_point(std::make_shared<CFileRestorePoint>("disk", kFileSize, kBlock)) {
    auto extent = std::make_shared<stgtest::mem_extent_t>(m_bytes);
    // The null argument is the archive reader: the one stored block is plain data and goes through
    // the data block reader alone.
    m_layer = std::make_shared<counting_layer_t>(extent, std::make_shared<CDataBlockReader>(kBlock, 0), nullptr, kBlock,
                                                 kFileSize);
    m_point->AddRestoreLayer(m_layer);
    SBlockRestoreDescriptor stored;
    // Block 0 is the 4096 bytes at the start of the extent, recorded with an empty digest and no
    // key set, so its content must come back equal to m_bytes.
    stored.InitDataBlock(0, SDataBlockRef::InitUncompressed(0, kBlock), pool::pooled_buffer_t(), nullptr);
    m_point->SetBlockDescriptor(0, stored);
  }

  std::string m_bytes;
  std::shared_ptr<CFileRestorePoint> m_point;
  // Kept beside the restore point, which holds the same layer, so that a test can look at the
  // recorded modes after its reads.
  std::shared_ptr<counting_layer_t> m_layer;
};

TEST_F(FileRestorePointReaderTest, SparseBlocksAreReadAtTheirPlace) {
  m_point->SetBlockDescriptor(1, sparse(kBlock));
  // The last block records only what is left of the file, 10000 - 2 * 4096 = 1808 bytes; a full
  // 4096 would be refused.
  m_point->SetBlockDescriptor(2, sparse(kFileSize - 2 * kBlock));
  CFileRestorePointReader reader(m_point);
  struct case_t {
    std::uint64_t block;
    std::uint64_t offset;
    std::uint64_t length;
  };
  // The offset is the block number times 4096, so block 2 lies at 8192 although it is shorter than
  // the others.
  for (const case_t& c : {case_t{1, 4096, 4096}, case_t{2, 8192, 1808}}) {
    const io::block::fib_block_ref_t block = reader.ReadBlock(c.block);
    EXPECT_TRUE(block->IsSparse());
    EXPECT_EQ(block->GetIdentity().GetBlockId(), c.block);
    EXPECT_EQ(block->GetIdentity().GetOffset(), c.offset);
    EXPECT_EQ(block->GetIdentity().GetLength(), c.length);
    // For a sparse block CheckBlock answers true; for the stored block 0 it answers false.
    EXPECT_TRUE(reader.CheckBlock(c.block));
  }
  EXPECT_EQ(reader.GetStdBlockSize(), kBlock);
  EXPECT_EQ(reader.GetFileSize(), kFileSize);
}

// The zeros of a sparse block fill its place whatever size its record gives: a record of another
// size means the file's recorded size is not what its blocks hold, and the target would get zeros
// the file lacks, or lose bytes it has. Both the read and the sparse check refuse it.
TEST_F(FileRestorePointReaderTest, ASparseBlockRecordingAnotherSizeThanItsPlaceIsRefused) {
  struct case_t {
    const char* name;
    std::uint64_t block;
    std::uint64_t recorded;
    std::uint64_t place;
  };
  // The first two cases miss the short last block's 1808 bytes from either side, the second by a
  // single byte. The third records 4095 for an inner block, whose place is a full 4096 bytes.
  const case_t cases[] = {
      {"last block longer than its place", 2, kBlock, 1808},
      {"last block shorter than its place", 2, 1807, 1808},
      {"inner block shorter than a block", 1, kBlock - 1, kBlock},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    m_point->SetBlockDescriptor(c.block, sparse(c.recorded));
    CFileRestorePointReader reader(m_point);
    const std::string refusal = "Sparse block declares [" + std::to_string(c.recorded) +
                                "] bytes; its place in the file is [" + std::to_string(c.place) + "] bytes long.";
    const std::string read = what_of([&] { reader.ReadBlock(c.block); });
    // what_of also gives the trace lines added on the way up, so the refusal is compared with the
    // first line only, and the block and file names are searched for in the whole text.
    EXPECT_EQ(read.substr(0, read.find('\n')), refusal);
    EXPECT_NE(read.find("Failed to retrieve restore block [" + std::to_string(c.block) + "] for file [disk]."),
              std::string::npos)
        << read;
    EXPECT_EQ(first_msg_of([&] { reader.CheckBlock(c.block); }), refusal);
    // The same reader accepts the block once its record is replaced: it looks at the restore
    // point's current descriptor on each call and does not remember the refusal.
    m_point->SetBlockDescriptor(c.block, sparse(c.place));
    EXPECT_TRUE(reader.CheckBlock(c.block));
  }
}

TEST_F(FileRestorePointReaderTest, BlocksTheChainDoesNotSupplyFail) {
  CFileRestorePointReader reader(m_point);
  EXPECT_FALSE(reader.IsBlockInitialized(2));
  // CheckBlock gives the bare message, while ReadBlock adds a trace line naming the block, so the
  // two texts are compared separately.
  EXPECT_EQ(what_of([&] { reader.CheckBlock(2); }), lacking(2));
  EXPECT_EQ(what_of([&] { reader.ReadBlock(2); }), lacking(2) + "\n--tr:Failed to read block [2] from restore point");
  // False means stored rather than sparse. A block the chain lacks throws instead, so the two
  // cases can't be confused.
  EXPECT_FALSE(reader.CheckBlock(0));
  // Beyond the file the restore point's own check speaks.
  EXPECT_EQ(first_msg_of([&] { reader.ReadBlock(3); }),
            "The block with the specified ID  [3] does not exist in file restore snapshot. File: [disk]. Blocks "
            "number: [3].");
}

TEST_F(FileRestorePointReaderTest, StoredBlocksAreReadInTheReadersMode) {
  CFileRestorePointReader reader(m_point);
  EXPECT_EQ(reader.GetReadMode(), 0u);
  const io::block::fib_block_ref_t block = reader.ReadBlock(0);
  ASSERT_FALSE(block->IsSparse());
  const io::block::CContentBuf* content = block->GetDataBlock().GetContentBuf();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()), m_bytes);

  // Delayed loading needs a data source, which this extent lacks: the mode reached the layer.
  reader.SetReadMode(2);
  EXPECT_NE(what_of([&] { reader.ReadBlock(0); }).find("--tr:Failed to read block [0] from restore point"),
            std::string::npos);
  // The mode set on the reader stays for later reads, even after one fails, until it is reset to
  // the 0 it started with.
  reader.ResetReadMode();
  reader.ReadBlock(0);
  // The middle entry belongs to the read that failed.
  EXPECT_EQ(m_layer->modes, (std::vector<std::uint32_t>{0, 2, 0}));
}

TEST_F(FileRestorePointReaderTest, AsyncReadOptionFallsBackToImmediateReads) {
  set_async_read(true);
  ASSERT_TRUE(CAgentOptions::Instance().IsStgAsyncRead());
  // The capture has to exist before the reader is built, since the constructor writes the messages
  // looked for below.
  log_capture_t log;
  CFileRestorePointReader reader(m_point);
  // The reader has already made its choice in the constructor, so the option can go back at once
  // without changing what is tested.
  set_async_read(false);
  EXPECT_EQ(reader.GetReadMode(), 0u);
  EXPECT_NE(log.text().find("Backup reader: cannot work in async mode on current platform, falling back to sync mode"),
            std::string::npos);
  EXPECT_NE(log.text().find("Backup reader : inline decompression is disabled."), std::string::npos);
  reader.ReadBlock(0);
  EXPECT_EQ(m_layer->modes, (std::vector<std::uint32_t>{0}));
}

TEST_F(FileRestorePointReaderTest, SeveralBlocksFillOneMapEntryEach) {
  m_point->SetBlockDescriptor(1, sparse(kBlock));
  CFileRestorePointReader reader(m_point);
  IBlockReader::blocks_map_t blocks;
  // Block 1 is asked for twice but the map is keyed by block number, so three requests leave two
  // entries.
  reader.ReadBlocks({1, 0, 1}, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks.at(1)->IsSparse());
  EXPECT_FALSE(blocks.at(0)->IsSparse());

  // A failure keeps what was read before it.
  IBlockReader::blocks_map_t partial;
  EXPECT_EQ(what_of([&] {
              // Block 2 has no descriptor and ends the call. Block 1 could be read, being sparse,
              // but comes after it and is not reached, so only block 0 is in the map.
              reader.ReadBlocks({0, 2, 1}, partial);
            }),
            lacking(2) +
                "\n--tr:Failed to read block [2] from restore point\n--tr:Failed to fetch multiple blocks from restore "
                "point.");
  EXPECT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial.count(0), 1u);
}

}  // namespace file_restore_point_reader_test
}  // namespace stglib::shared
