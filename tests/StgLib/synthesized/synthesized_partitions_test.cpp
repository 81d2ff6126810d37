// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthesized_stg.h"
#include "StgLib/stglib/synthesized/synthesized_partitions.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized {
namespace synthesized_partitions_test {

using stgtest::memory_stg_file_t;

// A data source that can name its storage but offers no way to read it. That is enough for tests
// in which a link is recorded and its content is not fetched.
class path_source_t : public io::stg::IStgDataSource {
 public:
  std::string GetPathText() const override { return "/data/other.ksf"; }
};

// The file member has to stand before the layer, because members are initialized in declaration
// order and the layer is formatted over the file. The test keeps its own reference to look at the
// raw bytes. The throttling context is null.
struct layer_t {
  std::shared_ptr<memory_stg_file_t> file = std::make_shared<memory_stg_file_t>(std::string(), "/data/s.ksb");
  std::shared_ptr<shared::IStgPartitionLayer> layer = FormatPartitionLayer(file, nullptr);
};

TEST(SynthesizedPartitions, AFormattedLayerIsEmptyUntilTheInnerFormatPageIsWritten) {
  layer_t l;
  EXPECT_EQ(l.layer->GetMetaPartition()->GetFileSize(), 0u);
  EXPECT_EQ(l.layer->GetDataPartition()->GetFileSize(), 0u);
  // With no bytes at virtual offset 0 there is no version word, which is reported as a storage not
  // yet initialized and not as version 0.
  EXPECT_THROW(l.layer->GetStgVersion(), tstg::CTStgNotInitExc);
  const std::uint32_t version = 12;
  // Four bytes are enough: the version is read straight from the start of the virtual stream, with
  // no further check of the format page here.
  l.layer->GetMetaPartition()->Write(0, &version, 4);
  EXPECT_EQ(l.layer->GetStgVersion(), 12u);
  EXPECT_EQ(l.layer->GetPathText(), "/data/s.ksb");
  EXPECT_EQ(l.layer->GetStgPath().ToString(), stglib::CStgPath("/data/s.ksb").ToString());
  EXPECT_EQ(l.layer->GetMetaPartition()->GetStgPath().ToString(), stglib::CStgPath("/data/s.ksb").ToString());
  EXPECT_EQ(l.layer->GetMetaPartition()->GetPathText(), "/data/s.ksb");
}

TEST(SynthesizedPartitions, ZeroWritesCostNothingOnTheDataPartitionAndAreRealOnTheMetadataPartition) {
  log_capture_t log;
  {
    // The layer is destroyed at the end of this block and the log is searched afterwards, so a
    // total reported on destruction is caught too.
    layer_t l;
    l.layer->GetMetaPartition()->Write(0, "abcd", 4);
    const std::string before = l.file->bytes;
    l.layer->GetDataPartition()->WriteZeroes(4, 4096);
    // The skipped zeros leave the size at the 4 bytes written before, and the next line shows that
    // the file did not change by a single byte.
    EXPECT_EQ(l.layer->GetDataPartition()->GetFileSize(), 4u);
    EXPECT_TRUE(testsupport::same_bytes(l.file->bytes, before));
    l.layer->GetMetaPartition()->WriteZeroes(4, 8);
    // On the metadata partition the zeros are an ordinary write: 4 + 8 = 12.
    EXPECT_EQ(l.layer->GetMetaPartition()->GetFileSize(), 12u);
    // Filled with ones, so that a read which left the buffer alone could not pass for zeros.
    char back[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    l.layer->GetMetaPartition()->Read(4, back, 8);
    EXPECT_EQ(std::string(back, 8), std::string(8, '\0'));
  }
  EXPECT_NE(log.text().find("CLinkedDataPartition: skipped [4096] bytes in zero writes."), std::string::npos);
}

// Each write is an area of its own, which a read must not cross: a block's bytes written in parts
// could not be read back whole, so the partitions ask for every write whole, over a file that takes
// them in parts.
TEST(SynthesizedPartitions, AReadAcrossTwoWritesIsRefusedSoThePartitionsTakeEachWriteWhole) {
  layer_t l;
  ASSERT_TRUE(l.file->AllowsSplitWrites());
  EXPECT_FALSE(l.layer->GetMetaPartition()->AllowsSplitWrites());
  EXPECT_FALSE(l.layer->GetDataPartition()->GetFile()->AllowsSplitWrites());
  const auto data = l.layer->GetDataPartition();
  data->Write(0, "abcd", 4);
  // Directly follows the first write, yet stays an area of its own: [0, 4) and [4, 8) are not
  // merged. The read of 8 bytes at 0 finds an area of 4 and is refused.
  data->Write(4, "efgh", 4);
  char whole[8] = {};
  EXPECT_EQ(testsupport::first_msg_of([&] { data->Read(0, whole, 8); }), "Requested area size exceeds allocated area.");
  // The same amount written in one call forms one area, [8, 16), and reads back whole.
  data->Write(8, "abcdefgh", 8);
  data->Read(8, whole, 8);
  EXPECT_EQ(std::string(whole, 8), "abcdefgh");
}

TEST(SynthesizedPartitions, UnsupportedOperationsRefuseAndTruncateOnlyLogs) {
  log_capture_t log;
  layer_t l;
  auto meta = l.layer->GetMetaPartition();
  auto data = l.layer->GetDataPartition()->GetFile();
  EXPECT_EQ(data->GetPathText(), "synthesized storage");
  EXPECT_EQ(testsupport::first_msg_of([&] { data->GetStgPath(); }), "Not implemented.");
  EXPECT_EQ(testsupport::first_msg_of([&] { data->GetStgExtentPath(); }), "Not implemented.");
  EXPECT_EQ(testsupport::first_msg_of([&] { data->GetStgVersion(); }), "Not implemented.");
  EXPECT_EQ(testsupport::first_msg_of([&] { meta->DuplicateExtent(0, std::make_shared<path_source_t>(), 0, 10); }),
            "Sparse metadata partition does not support synthetic write operation.");
  // The refused duplicate left no trace: the partition is as empty as before the call.
  EXPECT_EQ(meta->GetFileSize(), 0u);
  // GetDataSource takes both by reference, so variables are needed even for a call that is
  // refused.
  std::uint64_t offset = 0;
  std::uint64_t size = 1;
  EXPECT_EQ(testsupport::first_msg_of([&] { meta->GetDataSource(offset, size); }),
            "Method CSparseMetaPartition::GetDataSource is not implemented.");
  meta->Write(0, "abcdefgh", 8);
  meta->Truncate(2);
  data->Truncate(0);
  // Truncating to 2 and to 0 leaves all 8 bytes in place. A caller cannot count on the size
  // shrinking and gets no exception to tell it so.
  EXPECT_EQ(meta->GetFileSize(), 8u);
  EXPECT_NE(log.text().find("Truncate operation is not supported"), std::string::npos);
}

TEST(SynthesizedPartitions, DuplicatedExtentsBecomeLinkedDataThatOnlyConsolidatedReadingReads) {
  layer_t l;
  auto data = l.layer->GetDataPartition();
  data->Write(0, "real", 4);
  data->DuplicateExtent(4, std::make_shared<path_source_t>(), 100, 50);
  // Linked bytes count towards the size although none were copied: 4 + 50 = 54. Zero writes, by
  // contrast, leave the size alone.
  EXPECT_EQ(data->GetFileSize(), 54u);
  char buffer[8];
  // A direct read looks among the real areas, and no such area covers offset 4.
  EXPECT_EQ(testsupport::first_msg_of([&] { data->Read(4, buffer, 8); }), "No appropriate area found.");
  // The storage is loaded a second time from the same memory file, so the link has to be flushed
  // into it first.
  data->GetFile()->Flush();
  auto stg = storage::CSynthesizedStg::Load(l.file, l.file);
  ASSERT_EQ(stg->GetMetadata()->GetSyntheticDataMeta()->GetLinks().size(), 1u);
  EXPECT_EQ(stg->GetMetadata()->GetSyntheticDataMeta()->GetLinks()[0].path,
            stglib::CStgPath("/data/other.ksf").ToString());
  std::ostringstream dump;
  l.layer->Dump(tstg::CDumpIndent(0), dump);
  // rfind with position 0 can match at the start alone, so this checks how the dump begins.
  EXPECT_EQ(dump.str().rfind("Synthesized storage partition layer.\nSynthesized storage header:\n", 0), 0u);
}

}  // namespace synthesized_partitions_test
}  // namespace stglib::synthesized
