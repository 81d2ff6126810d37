// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "compression/digest_engine.h"
#include "logging/progress.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace intfibimporttest {

using intfibtest::identity_of;
using intfibtest::mem_ext_file_t;
using intfibtest::storage_t;
using stglib::tstg::CIntFibImporter;
using testing::ElementsAre;
using testing::HasSubstr;

// Equals storage_t's default block size, so in tests that pass no size, block i of a FIB starts at
// i MiB.
constexpr std::uint64_t kMiB = stginttest::kMiB;

std::vector<char> md5_of(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<char>(digest.begin(), digest.end());
}

// Gets the digest from the size alone; the first test compares it with md5_of over real zero
// bytes, which ties the two calculations together.
std::vector<char> zero_md5(std::uint64_t size) {
  const auto digest = alglib::calc::CalcZeroBlockMd5(size);
  return std::vector<char>(digest.begin(), digest.end());
}

// Registers the bytes under one fixed path, so a second call on the same storage would replace the
// source file. The content goes into s.record, the FIB that storage_t created.
void import(storage_t& s, const std::string& bytes) {
  s.extFs->files["/src/disk.img"] = std::make_shared<mem_ext_file_t>(bytes);
  CIntFibImporter importer("folder", s.record, s.internals);
  importer.Import(identity_of("/src/disk.img"), 0, nullptr);
}

// 2.5 MiB of random bytes whose second MiB is all zero.
std::string source_bytes() {
  // Multiplying before dividing matters: 5 / 2 * kMiB would truncate to 2 MiB and lose the short
  // last block.
  std::string bytes = intfibtest::random_bytes(5 * kMiB / 2, 26);
  // The zeros cover exactly block 1, from 1 MiB up to 2 MiB, so the neighbouring blocks keep their
  // random bytes.
  std::fill(bytes.begin() + kMiB, bytes.begin() + 2 * kMiB, '\0');
  return bytes;
}

TEST(IntFibImportTest, AnImportedFileRestoresExactlyFromTheReopenedStorage) {
  const std::string source = source_bytes();
  storage_t s;
  import(s, source);
  // One element means that the import opened the source once, and did so under the read-only
  // constraint.
  EXPECT_THAT(s.extFs->constraints, ElementsAre(stglib::shared::EReadOnly));

  // Everything below works from the bytes in the storage file, not from objects the import left in
  // memory.
  const auto internals = intfibtest::reopen_read_only(s.file->bytes);
  const auto fib = stglib::tstg::OpenIntFib("folder", intfibtest::find_int_fib(*internals, "folder/disk"), internals);
  ASSERT_EQ(fib->GetFibSize(), source.size());
  // The import has to end the update itself: an unforced export, as a few lines below, is refused
  // while one is in progress.
  EXPECT_FALSE(intfibtest::find_int_fib(*internals, "folder/disk")->GetFibContentMeta().IsUpdateInProgress());

  // The point starts with size 0 and takes its length from the export: 2.5 MiB at 1 MiB a block
  // rounds up to three blocks.
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0, kMiB);
  fib->ExportFileBase(point, false);
  ASSERT_EQ(point->GetTotalBlocksNum(), 3u);
  EXPECT_EQ(point->Restore(), source);
  EXPECT_TRUE(point->Descriptor(1).IsSparse());
  EXPECT_FALSE(point->Descriptor(0).IsSparse());
  EXPECT_FALSE(point->Descriptor(2).IsSparse());
  for (std::uint64_t i = 0; i < 3; ++i) {
    // substr clamps at the end of the string, so for i = 2 the slice is the remaining 0.5 MiB and
    // the digest covers just those bytes.
    const std::string slice = source.substr(i * kMiB, kMiB);
    std::vector<char> digest;
    point->Descriptor(i).GetDigest(digest);
    EXPECT_EQ(digest, md5_of(slice)) << "block " << i;
  }
  EXPECT_EQ(zero_md5(kMiB), md5_of(source.substr(kMiB, kMiB)));

  bool sparse = false;
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(1, sparse));
  EXPECT_TRUE(sparse);
  // Block 1 is left out because it is sparse; the two data blocks are compared byte by byte.
  for (std::uint64_t i : {0u, 2u}) {
    const io::block::fib_block_ref_t block = fib->ReadBlockEx(i);
    // A stored block may be compressed, so it is cloned through a compressor set to no compression
    // before its bytes are compared.
    alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, kMiB);
    const auto copy = block->GetDataBlock().Clone(nullptr, &plain);
    const auto content = copy->GetContentRef();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()),
              source.substr(i * kMiB, kMiB));
  }
  EXPECT_EQ(fib->ReadBlockEx(2)->GetIdentity().GetLength(), kMiB / 2);
}

TEST(IntFibImportTest, AnEmptySourceGivesAnEmptyCommittedFib) {
  storage_t s;
  log_capture_t log;
  import(s, std::string());
  EXPECT_EQ(s.record->GetFibContentMeta().GetBlocksCount(), 0u);
  EXPECT_THAT(log.text(), HasSubstr("Import of the internal FIB."));
}

TEST(IntFibImportTest, OneNonZeroByteMakesADataBlock) {
  std::string source(2 * 65536, '\0');
  // Offset 65636 lies in the second 64 KiB block, so block 0 stays all zero while a single byte
  // makes block 1 a data block.
  source[65536 + 100] = 1;
  storage_t s(65536);
  import(s, source);
  bool sparse = false;
  const auto fib = stglib::tstg::OpenIntFib("folder", s.record, s.internals);
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(0, sparse));
  EXPECT_TRUE(sparse);
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(1, sparse));
  EXPECT_FALSE(sparse);
  // The sparse block takes no block in the store, so two FIB blocks leave one storage block.
  EXPECT_EQ(s.storage_blocks(), 1u);
}

TEST(IntFibImportTest, AFibThatHoldsBlocksIsRefusedBeforeAnyReferenceIsReleased) {
  storage_t s(65536);
  import(s, intfibtest::random_bytes(3 * 65536, 1));
  // Three different random blocks give three storage blocks with one reference each. The snapshot
  // is compared again after the refused import.
  const auto before = s.usages();
  ASSERT_THAT(before, ElementsAre(1u, 1u, 1u));
  s.extFs->files["/src/other.img"] = std::make_shared<mem_ext_file_t>(intfibtest::random_bytes(65536, 2));
  CIntFibImporter importer("folder", s.record, s.internals);
  EXPECT_EQ(testsupport::first_msg_of([&] { importer.Import(identity_of("/src/other.img"), 0, nullptr); }),
            "Cannot import into the internal FIB [disk]: it already holds [3] blocks.");
  EXPECT_EQ(s.usages(), before);
  // A block released by mistake could show up here as queued for deletion, even if the counters
  // looked right.
  EXPECT_TRUE(s.internals->GetMeta().GetBlocksStoreMeta()->GetDeletionQueue().empty());
  EXPECT_EQ(s.record->GetFibContentMeta().GetBlocksCount(), 3u);
  EXPECT_EQ(s.extFs->constraints.size(), 1u) << "the second source was never opened";
}

TEST(IntFibImportTest, AMissingSourceFailsBeforeTheFibIsTouched) {
  storage_t s;
  // No file was registered in extFs, so the path is unknown to it.
  CIntFibImporter importer("folder", s.record, s.internals);
  EXPECT_THAT(testsupport::first_msg_of([&] { importer.Import(identity_of("/src/none.img"), 0, nullptr); }),
              HasSubstr("does not exist"));
  EXPECT_EQ(s.record->GetFibContentMeta().GetBlocksCount(), 0u);
}

TEST(IntFibImportTest, ACopyFailureKeepsTheBlocksAppendedBeforeIt) {
  storage_t s(65536);
  // A file that claims more bytes than it can deliver: the third read comes back short.
  auto file = std::make_shared<mem_ext_file_t>(intfibtest::random_bytes(2 * 65536 + 10, 3));
  struct short_file_t : mem_ext_file_t {
    using mem_ext_file_t::mem_ext_file_t;
    // Claims 196608 bytes while the content has 131082. Reads of 65536 bytes at 0 and 65536
    // succeed; the one at 131072 finds 10 bytes left and throws.
    std::uint64_t GetSize() override { return 3 * 65536; }
  };
  auto shortFile = std::make_shared<short_file_t>(file->bytes);
  const auto fib = stglib::tstg::OpenIntFib("folder", s.record, s.internals);
  CIntFibImporter importer("folder", s.record, s.internals);
  log_capture_t log;
  // Calls CopyContent directly, without Import around it, so the last message line is the one that
  // CopyContent adds.
  const std::vector<std::string> lines = stginttest::lines_of(
      [&] { importer.CopyContent(fib, shortFile, std::make_shared<progress::null_progress_t>()); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "tr:Failed to copy content to the internal FIB.");
  EXPECT_THAT(log.text(), HasSubstr("Copying content to the internal FIB Failed."));
  EXPECT_EQ(s.record->GetFibContentMeta().GetBlocksCount(), 2u);
}

}  // namespace intfibimporttest
