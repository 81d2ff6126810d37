// SPDX-License-Identifier: GPL-3.0-or-later
// A storage written by the library into an unbuffered host file, with every
// transfer of the handle checked for sector alignment, reopens through the
// asynchronous reader and restores its file byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/ht_unbuffered_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "io/file/win_async_file_reader.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace unbuffered_storage_round_trip_test {

using namespace stglib::tstg;

constexpr std::uint64_t kBlock = 65536;

// Different seeds give the blocks different text, so blocks restored in the wrong order would not
// compare equal.
std::string text_of(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("new", seed, size); }

// A plain, uncompressed data block with its MD5 digest.
io::block::fib_block_ref_t data_fib_block(std::uint64_t id, const std::string& bytes) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  // The buffer's data size is set apart from its allocation, after the bytes have been copied in.
  content->SetDataSize(bytes.size());
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CreateFibBlock(
      id * kBlock, id,
      io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                    io::block::digest_ref_t(md5.data(), md5.size()), nullptr));
}

std::atomic<std::uint32_t> g_alignment{4096};
// Counting as well as throwing matters because an exception may be caught on its way up through
// the library; the counter still shows it at the end of the test.
std::atomic<int> g_misaligned{0};
void CountMisaligned(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  const std::uint32_t a = g_alignment;
  if (offset % a != 0 || size % a != 0 || reinterpret_cast<std::uintptr_t>(buffer) % a != 0) {
    ++g_misaligned;
    throw exc::runtime_exc_t("misaligned transfer at %1 of %2 bytes", offset, size);
  }
}

std::shared_ptr<stglib::shared::CHtUnbufferedStgFile> OpenUnbuffered(const std::string& path, bool async) {
  const auto file = win::OpenExistingUnbuffered(util::utf8_to_wstr(path), async);
  std::shared_ptr<io::IAsyncFileReader> reader;
  // The reader works on the same handle as the storage file, so the handle has to be opened for
  // asynchronous use in the same call.
  if (async) reader = win::CWinAsyncFileReader::Create(file, 8);
  auto stgFile = std::make_shared<stglib::shared::CHtUnbufferedStgFile>(stglib::CStgPath(path), file, async, reader);
  g_alignment = stgFile->GetAlignment();
  return stgFile;
}

class UnbufferedStorageRoundTrip : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the check is installed and removed
    // while the fresh context exists.
    fresh_context_test_t::SetUp();
    m_previous = stglib::shared::CHtUnbufferedStgFile::SetTransferCheck(&CountMisaligned);
  }
  void TearDown() override {
    stglib::shared::CHtUnbufferedStgFile::SetTransferCheck(m_previous);
    fresh_context_test_t::TearDown();
  }
  stglib::shared::CHtUnbufferedStgFile::transfer_check_t m_previous = nullptr;
};

TEST_F(UnbufferedStorageRoundTrip, AStorageWrittenIntoAnUnbufferedFileReopensAndRestoresEqual) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "unbuffered.ksf";
  // OpenUnbuffered opens an existing file, so an empty one has to be there first.
  testsupport::write_file(path, "");
  // Whole blocks and a short last one: the file's end falls inside a sector.
  const std::string content = text_of(1, kBlock) + text_of(2, kBlock) + text_of(3, 12345);
  const log_capture_t log;
  {
    // The inner scope closes the storage and its file before the checks below, so transfers made
    // on closing are counted too and the size on disk is final.
    const auto file = OpenUnbuffered(path, false);
    const auto storage = CreateStg(std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr), nullptr,
                                   nullptr, kBlock, 3);
    const std::shared_ptr<CStgInternal>& internals = std::dynamic_pointer_cast<CTStg>(storage)->GetInternals();
    storage->CreateFolder("vm");
    const auto folder = internals->GetMeta().GetDir()->GetFolder({"vm"});
    // CreateIntFib takes this flag by reference; the test does not look at its value afterwards.
    bool opened = false;
    SFibRecordOptions options;
    options.Dedup = false;
    const auto fib = OpenIntFibForUpdate("vm", folder->CreateIntFib("disk.img", nullptr, opened), internals, options);
    // The content is 2 * 65536 + 12345 = 143417 bytes, so the loop runs for i = 0, 1 and 2. substr
    // cuts the last block to 12345 bytes, which ends 57 bytes into a 4096-byte sector.
    for (std::uint64_t i = 0; i * kBlock < content.size(); ++i)
      fib->AppendBlock(data_fib_block(i, content.substr(i * kBlock, kBlock)));
    // The file is completed before the metadata is flushed, so the flush writes out its finished
    // state. The second half of the test has only the host file to read that from.
    fib->Complete();
    storage->GetMetaPtr()->Flush(false, std::string());
  }
  EXPECT_EQ(g_misaligned, 0);
  // The storage layer's own requests are not all aligned: some went through whole sectors.
  EXPECT_NE(log.text().find("Unbuffered file: '" + path + "'. Unaligned reads: "), std::string::npos);
  // Taken from the closed file, this is the real length on disk. The reopened storage file must
  // report the same number and not one rounded up to whole sectors.
  const std::uint64_t size = testsupport::read_file(path).size();
  {
    const auto file = OpenUnbuffered(path, true);
    EXPECT_EQ(file->GetFileSize(), size);
    const auto storage =
        OpenStg4Read(std::make_shared<stglib::shared::CNormalStgPartitionLayer>(file, nullptr), nullptr, nullptr,
                     nullptr);
    const auto layer = storage->TryGetFileLayer("vm", "disk.img");
    // This has to be an ASSERT, since the layer is dereferenced just below.
    ASSERT_NE(layer, nullptr);
    // The point starts with size 0 and therefore without blocks. The export has to grow it to the
    // stored file's size, or Restore would return an empty string.
    const auto point = std::make_shared<stgtest::test_restore_point_t>("disk.img", 0, kBlock);
    layer->ExportFileBase(point, false);
    point->SetCompleted(nullptr);
    // Comparing inside EXPECT_TRUE keeps 143417 bytes of content out of the failure message.
    EXPECT_TRUE(point->Restore() == content);
  }
  // The counter is never reset, so this covers the reads of the reopened storage on top of the
  // writes checked above.
  EXPECT_EQ(g_misaligned, 0);
}

}  // namespace unbuffered_storage_round_trip_test
