// SPDX-License-Identifier: GPL-3.0-or-later
// Incremental backups into a legacy storage with a rollback storage: the blocks overwritten or cut
// off go to the rollback file's patch, and the patch over the new full file restores the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/item_names.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::kMiB;
using testsupport::first_msg_of;
using testsupport::what_of;

// Backs up a new version of a disk over an old one in a full storage and checks what the rollback
// storage's patch FIB receives. Prepare writes the old version and adds the patch FIB; a test then
// attaches the rollback storage, replaces blocks and lets FinishIncrementalFib cut the tail.
// RestoreOlder opens both files afresh by name, so both storages must be saved before it is
// called. Some tests leave the rollback storage unattached to check the cut alone.
class LegacyRollbackTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_dir / name; }
  storage_ptr_t OpenWritable(const std::string& name) {
    backup::SStorageSpec spec;
    spec.path = Path(name);
    spec.compressionLevel = 9;
    return std::make_shared<storage_t>(spec, nullptr, stglog::stglog_policy_t(), "md5");
  }
  storage_ptr_t OpenReadOnly(const std::string& name) {
    auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
    storage->Open(Path(name), true, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }
  static void WriteData(storage_t& storage, std::uint32_t fileId, const std::string& data) {
    // The last block may be short: 4 MiB + 700 bytes give five writes, the last at 4 MiB with 700
    // bytes. Empty data writes nothing.
    for (std::uint64_t at = 0; at < data.size(); at += kMiB)
      storage.WriteBlock(fileId, at, data.data() + at, std::min<std::uint64_t>(kMiB, data.size() - at), nullptr);
  }
  // A full storage holding `old` as "vm\disk", and a rollback storage with its empty patch FIB.
  void Prepare(const std::string& old, bool mirror = false) {
    m_full = OpenWritable("Job.ksf");
    // A mirror's content lies in a file of its own, which the truncation test reads as "disk" in
    // the temp directory, so the mirror gets a name without a folder.
    m_fileId = m_full->AddFile(mirror ? "disk" : "vm\\disk", mirror);
    WriteData(*m_full, m_fileId, old);
    m_full->SetFibSrcFileSize(m_fileId, old.size());
    m_full->SaveChanges(false);
    m_rollback = OpenWritable("Job_1.rbk");
    // The patch name is built from the name stored in the full file's FIB. LoadPatchIndexes is
    // later asked for "vm\disk" and has to arrive at the same patch.
    m_patchId = m_rollback->AddFile(make_patch_name(m_full->GetFib(m_fileId)->name), false);
  }
  // What the restore of the older point gives: the patch first, then the full file.
  std::string RestoreOlder(const std::string& name) {
    const storage_ptr_t rollback = OpenReadOnly("Job_1.rbk");
    const storage_ptr_t full = OpenReadOnly("Job.ksf");
    auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0);
    const auto patch = rollback->TryGetFileLayer("vm", name);
    if (!patch) return "<no patch>";
    // Both layers hold data for a replaced block. The old image comes out only if the patch's copy
    // wins, so the patch has to be exported before the full file.
    patch->ExportFileBase(point, false);
    full->TryGetFileLayer("vm", name)->ExportFileBase(point, false);
    return point->Restore();
  }

  // Declared before the storages, so it is destroyed after them and outlives their open files.
  testsupport::temp_dir_t m_dir;
  storage_ptr_t m_full;
  storage_ptr_t m_rollback;
  std::uint32_t m_fileId = 0;
  std::uint32_t m_patchId = 0;
};

TEST_F(LegacyRollbackTest, PreparingNeedsThePatchToBeTheLastFib) {
  const storage_ptr_t rollback = OpenWritable("Empty.rbk");
  EXPECT_EQ(first_msg_of([&] { rollback->PrepareRollbackStorage(0); }),
            "The processed files is not the last file in the files table. Files table size: [0].");
  const std::uint32_t first = rollback->AddFile("a.patch2", false);
  rollback->AddFile("b.patch2", false);
  // Index 0 of two is not the last one. The whole text is compared here, so the second line with
  // the outer context is checked too.
  EXPECT_EQ(what_of([&] { rollback->PrepareRollbackStorage(static_cast<std::int32_t>(first)); }),
            "The processed files is not the last file in the files table. Files table size: [2].\n"
            "Cannot prepare the rollback storage for an incremental backup.");
}

TEST_F(LegacyRollbackTest, ShorterNewVersionKeepsReplacedAndCutBlocksAndThePatchRestoresTheOldFile) {
  const std::string old = stgtest::scrambled(4 * kMiB + 700, 1);
  Prepare(old);
  // The patch FIB carries the old version's size; the full file's FIB gets the new size further
  // down.
  m_rollback->SetFibSrcFileSize(m_patchId, old.size());
  m_full->SetRollbackStorage(m_fileId, m_rollback, static_cast<std::int32_t>(m_patchId));
  // The new version: block 0 unchanged, block 1 changed and shorter, nothing beyond.
  const std::string changed = stgtest::patterned(5000, 2);
  // Block 0 gets the data it already holds, so nothing is displaced; the patch index below starts
  // at block 1.
  m_full->ReplaceBlock(m_fileId, 0, old.data(), kMiB, nullptr);
  m_full->ReplaceBlock(m_fileId, kMiB, changed.data(), changed.size(), nullptr);
  // The argument is the index of the last block to keep, not a count: 1 keeps blocks 0 and 1 and
  // cuts 2, 3 and 4.
  m_full->FinishIncrementalFib(m_fileId, 1);
  EXPECT_EQ(m_full->GetFibSize(m_fileId), kMiB + 5000);
  EXPECT_EQ(m_full->GetFibBlocksCount(m_fileId), 2u);
  m_full->SetFibSrcFileSize(m_fileId, kMiB + 5000);
  m_full->SaveChanges(false);
  m_rollback->SaveChanges(false);

  // Block 1 was stored when it was replaced, blocks 2 to 4 when they were cut off.
  const storage_ptr_t rollback = OpenReadOnly("Job_1.rbk");
  patch_index_t index;
  ASSERT_TRUE(rollback->LoadPatchIndexes("vm\\disk", 4, index));
  std::vector<std::uint32_t> blocks;
  for (const auto& entry : index) blocks.push_back(entry.block_index);
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  // Entry 3 is block 4, the 700-byte tail. Its digest covers just those bytes, with no padding to
  // a full block.
  EXPECT_EQ(kolvafstest::hex_of(index[3].digest), kolvafstest::md5_hex(old.substr(4 * kMiB)));

  EXPECT_EQ(RestoreOlder("disk"), old);
}

TEST_F(LegacyRollbackTest, OlderPointRestoresEqualToTheOldImage) {
  const std::string old = stgtest::scrambled(3 * kMiB + 10, 3);
  Prepare(old);
  m_rollback->SetFibSrcFileSize(m_patchId, old.size());
  m_full->SetRollbackStorage(m_fileId, m_rollback, static_cast<std::int32_t>(m_patchId));
  std::string newer = old;
  const std::string changed = stgtest::patterned(kMiB, 4);
  newer.replace(2 * kMiB, kMiB, changed);
  m_full->ReplaceBlock(m_fileId, 2 * kMiB, changed.data(), kMiB, nullptr);
  // The old file has blocks 0 to 3, the last of 10 bytes. Keeping up to index 3 cuts nothing, so
  // only the replaced block 2 differs between the two points.
  m_full->FinishIncrementalFib(m_fileId, 3);
  m_full->SaveChanges(false);
  m_rollback->SaveChanges(false);

  const storage_ptr_t full = OpenReadOnly("Job.ksf");
  auto current = std::make_shared<stgtest::test_restore_point_t>("disk", 0);
  full->TryGetFileLayer("vm", "disk")->ExportFileBase(current, false);
  EXPECT_EQ(current->Restore(), newer);
  EXPECT_EQ(RestoreOlder("disk"), old);
}

TEST_F(LegacyRollbackTest, EmptiedFileStoresEveryBlockNotStoredYet) {
  const std::string old = stgtest::scrambled(2 * kMiB + 1, 5);
  Prepare(old);
  m_rollback->SetFibSrcFileSize(m_patchId, old.size());
  m_full->SetRollbackStorage(m_fileId, m_rollback, static_cast<std::int32_t>(m_patchId));
  log_capture_t log;
  // An empty file has no last block: the index before 0 wraps to 0xFFFFFFFF in 32 unsigned bits,
  // and one more than that is a count of 0.
  m_full->FinishIncrementalFib(m_fileId, 0xFFFFFFFF);
  EXPECT_EQ(m_full->GetFibSize(m_fileId), 0u);
  EXPECT_EQ(m_full->GetFibBlocksCount(m_fileId), 0u);
  EXPECT_NE(log.text().find("File size is less than the previous file version. Previous size (in blocks): [3]. "
                            "Current size (in blocks): [0]."),
            std::string::npos);
  // No block was replaced before, so all three copies come from the cut: two full blocks and one
  // of a single byte.
  EXPECT_EQ(m_rollback->GetFibBlocksCount(m_patchId), 3u);
  m_full->SaveChanges(false);
  m_rollback->SaveChanges(false);
  EXPECT_EQ(RestoreOlder("disk"), old);
}

TEST_F(LegacyRollbackTest, WithoutRollbackStorageOnlyTheFibIsCut) {
  const std::string old = stgtest::scrambled(3 * kMiB, 6);
  Prepare(old);
  // SetRollbackStorage was not called, so blocks 1 and 2 are dropped without a copy and the patch
  // FIB stays empty.
  m_full->FinishIncrementalFib(m_fileId, 0);
  EXPECT_EQ(m_full->GetFibSize(m_fileId), kMiB);
  EXPECT_EQ(m_rollback->GetFibBlocksCount(m_patchId), 0u);
  EXPECT_EQ(m_rollback->GetFibCount(), 1u);
  // Releasing the cut blocks gives their space back.
  EXPECT_EQ(m_full->GetFreeBlocksCount(), 2u);
  // The table has one FIB, so id 7 is out of range. The first fragment is libstdc++'s message from
  // vector::at, the second the context added around it.
  const std::string text = what_of([&] { m_full->FinishIncrementalFib(7, 0); });
  EXPECT_NE(text.find("vector::_M_range_check"), std::string::npos) << text;
  EXPECT_NE(
      text.find("Cannot update storage directory after the incremental backup. Storage: [Job.ksf]. File id: [7]."),
      std::string::npos)
      << text;
}

TEST_F(LegacyRollbackTest, ExternalFileIsTruncatedToTheNewSize) {
  const std::string old = stgtest::scrambled(2 * kMiB + 300, 7);
  Prepare(old, true);
  ASSERT_EQ(testsupport::read_file(Path("disk")).size(), old.size());
  m_full->FinishIncrementalFib(m_fileId | storage_t::kExternalFibFlag, 0);
  EXPECT_EQ(m_full->GetFibSize(m_fileId), kMiB);
  // The external file is already cut although nothing was saved: the truncation does not wait for
  // SaveChanges.
  EXPECT_EQ(testsupport::read_file(Path("disk")), old.substr(0, kMiB));
}

}  // namespace
}  // namespace stglib::kolvafs
