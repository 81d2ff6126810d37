// SPDX-License-Identifier: GPL-3.0-or-later
// A file restore stream over a file restore point reads through the restore point block reader,
// whose read mode the stream can switch to delayed or asynchronous loading.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "restore/file_restore_stream.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/logging/log_capture.h"
#include "tests/restore/mem_restore_point.h"

namespace restore {
namespace file_restore_stream_reader_test {

using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;

// With these sizes the file spans three blocks: two full ones and a tail of 10000 - 8192 = 1808
// bytes.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kFileSize = 10000;

// Records the read mode of every block it serves.
class mode_recording_layer_t : public stglib::shared::CRestoreLayer {
 public:
  using CRestoreLayer::CRestoreLayer;
  // Notes the mode and then forwards to the real layer, so callers still get the block's real
  // content while the test sees how it was asked for.
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    modes.push_back(mode);
    return CRestoreLayer::GetBlockSource(descriptor, mode);
  }
  std::vector<std::uint32_t> modes;
};

class FileRestoreStreamReaderTest : public testing::Test {
 protected:
  // Block 0 stored, block 1 missing from the chain, block 2 sparse, as short as its place.
  FileRestoreStreamReaderTest()
      : m_bytes(stgtest::scrambled(kBlock, 3)),
        m_point(std::make_shared<stglib::shared::CFileRestorePoint>("disk.img", kFileSize, kBlock)) {
    auto extent = std::make_shared<stgtest::mem_extent_t>(m_bytes);
    extent->dataSource = std::make_shared<stgtest::named_source_t>("/backups/vm.ksf");
    m_layer = std::make_shared<mode_recording_layer_t>(
        extent, std::make_shared<stglib::shared::CDataBlockReader>(kBlock, 0), nullptr, kBlock, kFileSize);
    // Block 1 gets no descriptor at all, which is what makes it missing from the chain.
    m_point->AddRestoreLayer(m_layer);
    SBlockRestoreDescriptor stored;
    stored.InitDataBlock(0, SDataBlockRef::InitUncompressed(0, kBlock), pool::pooled_buffer_t(), nullptr);
    m_point->SetBlockDescriptor(0, stored);
    SBlockRestoreDescriptor sparse;
    // The length is the 1808-byte tail, not a full 4096, because the stream refuses a block whose
    // length does not fit its place in the file.
    sparse.InitSparse(kFileSize - 2 * kBlock, std::vector<char>(16, '\0'));
    m_point->SetBlockDescriptor(2, sparse);
  }

  std::string m_bytes;
  std::shared_ptr<stglib::shared::CFileRestorePoint> m_point;
  std::shared_ptr<mode_recording_layer_t> m_layer;
};

TEST_F(FileRestoreStreamReaderTest, StreamOverARestorePointReadsThroughItsBlockReader) {
  // No block reader is passed, so the stream has to supply its own over the restore point.
  CFileRestoreStream stream(m_point);
  const io::area::area_ptr_t data = stream.ReadArea();
  // Stops the test here on a wrong type, since a filler area has no block for the lines below to
  // use.
  ASSERT_EQ(data->GetType(), io::area::kAreaData);
  const io::block::fib_block_ref_t block = data->GetFibBlock(0);
  const io::block::CContentBuf* content = block->GetDataBlock().GetContentBuf();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()), m_bytes);

  // The gap must come out as a skip area of its own, with the stream reading on to the sparse tail
  // behind it.
  const io::area::area_ptr_t skipped = stream.ReadArea();
  EXPECT_EQ(skipped->GetType(), io::area::kAreaUnchanged);
  EXPECT_EQ(skipped->GetOffset(), kBlock);
  EXPECT_EQ(skipped->GetLength(), kBlock);
  const io::area::area_ptr_t zeros = stream.ReadArea();
  EXPECT_EQ(zeros->GetType(), io::area::kAreaSparse);
  EXPECT_EQ(zeros->GetOffset(), 2 * kBlock);
  EXPECT_EQ(zeros->GetLength(), kFileSize - 2 * kBlock);
  EXPECT_FALSE(stream.ReadArea());
  // One entry for three areas: only the stored block is requested from the layer, in mode 0 when
  // no loading mode was enabled.
  EXPECT_EQ(m_layer->modes, (std::vector<std::uint32_t>{0}));
}

TEST_F(FileRestoreStreamReaderTest, DelayedAndAsynchronousLoadingReachTheLayers) {
  struct case_t {
    bool async;
    std::uint32_t mode;
    const char* line;
  };
  for (const case_t& c : {case_t{false, 2, "Enabling delay load data block reading."},
                          case_t{true, 1, "Enabling data block async reading."}}) {
    SCOPED_TRACE(c.line);
    // Both passes share the fixture's layer, so without this the second would see {2, 1} instead
    // of {1}.
    m_layer->modes.clear();
    // A new stream starts again at block 0, the only block whose read reaches the layer.
    CFileRestoreStream stream(m_point);
    // Capture has to begin before the mode is switched, because the expected line is logged by
    // that call.
    log_capture_t log;
    if (c.async) {
      stream.EnableAsyncRead();
    } else {
      stream.EnableDelayLoad();
    }
    EXPECT_NE(log.text().find(c.line), std::string::npos);
    // The mode travels with each block request, so it is enabled before the first read.
    const io::area::area_ptr_t data = stream.ReadArea();
    ASSERT_EQ(data->GetType(), io::area::kAreaData);
    EXPECT_EQ(m_layer->modes, (std::vector<std::uint32_t>{c.mode}));
  }
}

TEST_F(FileRestoreStreamReaderTest, AnotherBlockReaderKnowsNoReadModes) {
  // This block reader is not the restore point one, so both switches must pass quietly: no
  // exception, and not even the "Enabling" lines in the log.
  auto point = std::make_shared<restoretest::mem_restore_point_t>("disk.img", kFileSize, kBlock);
  CFileRestoreStream stream(point, std::make_shared<restoretest::mem_block_reader_t>(point));
  log_capture_t log;
  stream.EnableDelayLoad();
  stream.EnableAsyncRead();
  EXPECT_EQ(log.records(), 0u);
}

}  // namespace file_restore_stream_reader_test
}  // namespace restore
