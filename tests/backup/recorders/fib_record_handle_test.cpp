// SPDX-License-Identifier: GPL-3.0-or-later
// The record handles of the synthetic and the traditional recorder: what they tell the caller of
// the item, and the recorder they hand out.
#include "backup/recorders/sb_fib_record_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "StgLib/stglib/recorder/sb_fib_recorder.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/patch.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/tb_fib_increment_recorder.h"
#include "core/synch/completion_port.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/support/exception_text.h"

namespace backup::record_handle_test {
namespace {

using namespace rectest;
using testsupport::first_msg_of;
const std::uint64_t B = kBlock;

// Two whole blocks and a 100-byte tail, so the item spans three blocks and the last one is
// partial.
std::string older() { return text_of(1, 2 * B + 100); }

TEST(FibRecordHandleTest, IncrementalFlagDecidesWhetherDigestsAreGiven) {
  mem_storage_t stg;
  stg.Put("f", older());
  {
    // Each handle lives in its own scope, so it is gone before the next one is made for the same
    // item.
    const auto full = CSbFibRecordHandle::Create(stg.Begin("f"), false, B);
    EXPECT_FALSE(full->IsIncremental());
    // Asking a non-incremental handle for digests throws instead of returning null, so a caller
    // has to check IsIncremental first.
    EXPECT_EQ(first_msg_of([&] { full->GetDigests(); }),
              "FIB backup is not incremental. Digests vector is unavailable.");
  }
  {
    const auto update = CSbFibRecordHandle::Create(stg.Begin("f"), true, B);
    EXPECT_TRUE(update->IsIncremental()) << "incremental without a patch";
    ASSERT_NE(update->GetDigests(), nullptr);
    // The partial last block counts too: 2 * B + 100 bytes round up to three digests.
    EXPECT_EQ(update->GetDigests()->GetCount(), 3u);
  }
  mem_storage_t rollback;
  // The patch belongs to a second storage and is told the size of the older item, whose replaced
  // blocks it is there to receive.
  const auto patch = rollback.folder->BeginPatchWrite(
      "f", std::make_shared<stglib::tstg::CIntFibSummary>("f", older().size(), true, false), lz4_options());
  // The flag is false here, yet the handle is incremental: a patch is enough by itself. With a
  // patch the recorder also stops reporting direct writes.
  const auto withPatch = CSbFibRecordHandle::Create(stg.Begin("f"), patch, false, B);
  EXPECT_TRUE(withPatch->IsIncremental());
  EXPECT_FALSE(withPatch->GetRecorder()->IsDirectWrite());
}

TEST(FibRecordHandleTest, RecorderAndAreaWriterAreOneObjectAndFlushGrowsTheFib) {
  mem_storage_t stg;
  stg.Put("f", older());
  const auto fib = stg.Begin("f");
  // The block size given goes to the recorder only; the handle asks the FIB.
  const auto handle = CSbFibRecordHandle::Create(fib, true, 4096);
  EXPECT_EQ(handle->GetStdBlockSize(), B);
  EXPECT_EQ(handle->GetRecorder()->GetStdBlockSize(), 4096u);
  const auto recorder = handle->GetRecorder();
  const auto writer = handle->GetAreaWriter();
  // Both pointers are brought to the same base type before they are compared, because a base
  // subobject may have another address than the whole object.
  EXPECT_EQ(static_cast<io::area::area_write_dev_t*>(recorder.get()), writer.get());
  EXPECT_EQ(handle->GetCompressionSpec().GetKind(), fib->GetCompressionSpec().GetKind());
  EXPECT_EQ(handle->GetCompressionSpec().GetType(), io::block::kCompressionLz4);

  // The areas arrive out of order and leave a gap. Block 4 with 50 bytes ends at 4 * B + 50, and
  // the later block 0, which ends at B, must not lower that.
  writer->ProcessArea(data_area(4, text_of(9, 50)));
  recorder->ProcessArea(data_area(0, text_of(8, B)));
  EXPECT_EQ(std::dynamic_pointer_cast<CSbFibRecorder>(recorder)->GetProcessedSize(), 4 * B + 50);
  // No Finalize has run at this point, so the new size seen below comes from the flush alone.
  handle->Flush();
  EXPECT_EQ(fib->GetFibSize(), 4 * B + 50);
  // Block 0 is new, the older bytes stay from B up to 2 * B + 100, and the 2 * B - 100 bytes from
  // there to block 4 read as zeros.
  std::string expected = text_of(8, B) + older().substr(B);
  expected.resize(4 * B, '\0');
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), expected + text_of(9, 50)));
}

TEST(FibRecordHandleTest, KeepFibSizeLeavesALargerFibAsItIs) {
  mem_storage_t stg;
  stg.Put("f", older());
  const auto fib = stg.Begin("f");
  const auto handle = CSbFibRecordHandle::Create(fib, true, B);
  // The only area ends at B while the FIB holds 2 * B + 100 bytes. With this set before Finalize,
  // the older bytes past B have to survive.
  handle->SetKeepFibSize();
  handle->GetRecorder()->ProcessArea(data_area(0, text_of(8, B)));
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_completed();
  handle->GetRecorder()->Finalize(port);
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), text_of(8, B) + older().substr(B)));
}

TEST(FibRecordingItemTest, CopiesShareTheExternalRecordAndCopyTheOptions) {
  SFibRecordingItem item;
  item.name = "disk.img";
  EXPECT_FALSE(item.IsExtFib());
  item.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  item.options.InitialSize = 10;
  // Copying the item copies the extFib pointer, so both items refer to one record, while options
  // is a value that each item holds for itself.
  SFibRecordingItem copy = item;
  copy.options.InitialSize = 20;
  EXPECT_EQ(copy.extFib.get(), item.extFib.get());
  EXPECT_EQ(item.options.InitialSize, 10u);
  // CopyOptions hands out a separate object: setting 30 through it leaves the item's 10 in place.
  const auto options = item.CopyOptions();
  options->InitialSize = 30;
  EXPECT_EQ(item.options.InitialSize, 10u);
}

class TbFibIncrementRecorderTest : public testing::Test {
 protected:
  std::shared_ptr<stglib::tstg::IIncrement> Begin() { return m_stg.folder->BeginIncrementWrite("f", lz4_options()); }
  // A fixture member is destroyed after the locals of the test body, so the storage outlives the
  // increments a test holds.
  mem_storage_t m_stg;
};

TEST_F(TbFibIncrementRecorderTest, ProcessedSizeOnlyGrowsAndCompletesTheIncrement) {
  const auto increment = Begin();
  auto stat = std::make_shared<CTbItemStat>();
  stat->digests = std::make_shared<digest::digests_array_t>(16, 0);
  const auto handle = CTbFibIncrementRecordHandle::Create(stat, increment);
  EXPECT_TRUE(handle->IsIncremental());
  EXPECT_EQ(handle->GetDigests().get(), stat->digests.get()) << "shared, not copied";
  EXPECT_EQ(static_cast<io::area::area_write_dev_t*>(handle->GetRecorder().get()), handle->GetAreaWriter().get());
  EXPECT_EQ(handle->GetStdBlockSize(), B);
  EXPECT_TRUE(handle->GetRecorder()->IsDirectWrite());
  const auto recorder = std::dynamic_pointer_cast<CTbFibIncrementRecorder>(handle->GetRecorder());
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->GetName(), "Traditional incremental backup of the FIB " + increment->GetDisplayName());
  // Block 3 comes first and ends at 3 * B + 10. Block 1 then ends at 2 * B, so the processed size
  // has to keep the larger end.
  recorder->ProcessArea(data_area(3, text_of(3, 10)));
  recorder->ProcessArea(data_area(1, text_of(1, B)));
  EXPECT_EQ(recorder->GetProcessedSize(), 3 * B + 10) << "an earlier end leaves the size";
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_completed();
  recorder->Finalize(port);
  // Finalize with a completed port makes the processed size the source size of the increment.
  EXPECT_EQ(increment->GetSrcFileSize(), 3 * B + 10);
  EXPECT_TRUE(increment->HasBlock(1));
  EXPECT_TRUE(increment->HasBlock(3));
  // Block 2 lies inside the source size but was never sent. It must stay absent, as a block marked
  // present would claim data that nobody recorded.
  EXPECT_FALSE(increment->HasBlock(2));
}

// Unchanged blocks that a pipeline skips never reach the recorder; the source size the handle was
// given still ends the increment where the file ends.
TEST_F(TbFibIncrementRecorderTest, IncrementEndsAtTheSourceSizeUnlessAreasEndLater) {
  // The expected end is the larger of the source size and the end of the one area, block 1, which
  // is 2 * B. A source size of 0 stands for unknown, so the area decides; 5 * B + 7 wins over 2 *
  // B, and B loses to it.
  const struct {
    const char* what;
    std::uint64_t sourceSize;
    std::uint64_t expected;
  } cases[] = {
      {"unknown size: the last area's end", 0, 2 * B},
      {"unchanged tail after the last area", 5 * B + 7, 5 * B + 7},
      {"areas beyond the size", B, 2 * B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh storage for each case, because all of them begin an increment with the same name.
    mem_storage_t stg;
    const auto increment = stg.folder->BeginIncrementWrite("f", lz4_options());
    auto stat = std::make_shared<CTbItemStat>();
    stat->digests = std::make_shared<digest::digests_array_t>(16, 0);
    const auto handle = std::make_shared<CTbFibIncrementRecordHandle>(stat, increment);
    handle->SetSourceSize(c.sourceSize);
    handle->GetAreaWriter()->ProcessArea(data_area(1, text_of(1, B)));
    auto port = std::make_shared<synch::completion_port_t>();
    port->set_completed();
    handle->GetAreaWriter()->Finalize(port);
    EXPECT_EQ(increment->GetSrcFileSize(), c.expected);
    EXPECT_TRUE(increment->HasBlock(1));
    // The source size moves only the end of the increment; a skipped block below it is still not
    // marked as present.
    EXPECT_FALSE(increment->HasBlock(0));
  }
}

TEST_F(TbFibIncrementRecorderTest, FailedPortLeavesTheIncrementIncomplete) {
  const auto increment = Begin();
  // The recorder is built straight on the increment, without a handle, so neither digests nor a
  // source size play a part.
  CTbFibIncrementRecorder recorder(increment);
  recorder.ProcessArea(data_area(0, text_of(3, 10)));
  auto port = std::make_shared<synch::completion_port_t>();
  // The port carries the reader's error into Finalize, which does not rethrow it here. The failure
  // shows only in the state the increment is left in.
  port->set_failed(std::runtime_error("reader failed"));
  recorder.Finalize(port);
  // An incomplete increment is refused by a restore unless forced.
  const auto point = std::make_shared<stglib::shared::CFileRestorePoint>("f", 0, B);
  // The false argument asks for an unforced export, which has to throw for an increment that was
  // not completed. The message is searched for as a part, so text around it does not matter.
  const std::string text = testsupport::what_of([&] { increment->ExportFileBase(point, false); });
  EXPECT_NE(text.find("Incremental backup of the item was not completed."), std::string::npos) << text;
}

}  // namespace
}  // namespace backup::record_handle_test
