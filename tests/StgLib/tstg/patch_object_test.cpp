// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/patch_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "io/block/zero_block_digest.h"
#include "io/cnt/props_dictionary.h"
#include "logging/progress.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace itemlayertest {
namespace {

using namespace stglib::tstg;
using stginttest::lines_of;
using stgtest::count_of;
using stgtest::test_restore_point_t;
using testsupport::first_msg_of;

// Exercises a patch, the record of a file's older blocks, against a storage whose FIB already
// holds the newer ones. Blocks enter a patch by WriteBlock, which stores new data, or by
// LinkFibBlock, which shares a block the FIB has stored; both take a reference that a later
// replacement or release gives back. On export the patch goes into the restore point first and the
// FIB after it, so the FIB fills only the blocks the patch left open. The older size here is
// 229376 bytes: three full blocks and half of a fourth.
constexpr std::uint64_t kOlderSize = 3 * kBlock + 32768;

// Dedup is off while the tests count stored blocks and references.
SFibRecordOptions write_options() {
  SFibRecordOptions options;
  options.Dedup = false;
  return options;
}

// Creates the patch record in the storage's folder and opens it for writing. The record stays at
// hand so that tests can look up entries behind the object's back. CreatePatch reports through its
// last argument whether the patch already existed; that answer is not needed here.
struct patch_t {
  patch_t(storage_t& s, std::uint64_t olderSize = kOlderSize) {
    bool opened = false;
    record = s.folder->CreatePatch("DISK.img.patch", olderSize, opened);
    object = OpenPatchForUpdate("folder", record, s.internals, write_options());
  }
  std::shared_ptr<CPatchMeta> record;
  std::shared_ptr<IPatch> object;
};

// A block size equal to the FIB's makes block i of the point the same file range as block i of the
// patch and of the FIB.
std::shared_ptr<test_restore_point_t> empty_point() {
  return std::make_shared<test_restore_point_t>("DISK.img", 0, kBlock);
}

// The file before the backup that rewrote the FIB: shorter, block 1 different, block 2 zeros.
std::string older_file() {
  // Block 0 is the FIB's own, so a patch needs entries for blocks 1 to 3 only. The last piece is
  // 32768 bytes, which brings the total to kOlderSize.
  return fib_plain().substr(0, kBlock) + text_of(101, kBlock) + std::string(kBlock, '\0') + text_of(103, 32768);
}

// Writes the patch in one storage, then reads it back from a second one opened on the saved bytes,
// so what is checked went through the file and not through objects still in memory.
TEST(PatchTest, AFibWithAPatchOfItsOlderBlocksRestoresTheOlderFile) {
  std::string bytes;
  {
    storage_t s;
    patch_t patch(s);
    patch.object->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
    patch.object->WriteBlock(sparse_fib_block(2, kBlock));
    patch.object->WriteBlock(data_fib_block(3, text_of(103, 32768)));
    log_capture_t log;
    patch.object->Complete();
    EXPECT_EQ(count_of(log.text(), "Completing update of the patch [DISK.img.patch] in storage ["), 1u);
    EXPECT_EQ(count_of(log.text(), "Patch update is completed."), 1u);
    // The bytes are taken after Complete, and the scope then ends the first storage.
    bytes = s.bytes();
  }
  storage_t s(nullptr, bytes);
  bool opened = false;
  // For a patch that exists, CreatePatch finds it and sets opened; the size 0 passed here does not
  // replace the stored one, as the GetSrcFileSize check shows.
  const auto record = s.folder->CreatePatch("DISK.img.patch", 0, opened);
  ASSERT_TRUE(opened);
  const auto patch = OpenPatch("folder", record, s.internals);
  EXPECT_EQ(patch->GetSrcFileSize(), kOlderSize);
  const auto point = empty_point();
  // The patch must be exported before the FIB. It becomes layer 0 and defines blocks 1 to 3;
  // export_fib then adds layer 1 and skips every initialized block, leaving it block 0. The FIB's
  // fifth block falls outside the point's four.
  patch->ExportFileBase(point, false);
  s.export_fib(*point);
  EXPECT_EQ(point->GetFileSize(), kOlderSize) << "the newer FIB does not move the older size";
  EXPECT_EQ(point->GetTotalBlocksNum(), 4u);
  EXPECT_EQ(point->Descriptor(0).GetLayerIndex(), 1u) << "an unchanged block comes from the FIB";
  EXPECT_TRUE(point->Descriptor(2).IsSparse());
  EXPECT_TRUE(point->Restore() == older_file());
}

TEST(PatchTest, ABlockWhoseEntryFailsGivesBackTheReferenceItWasStoredWith) {
  storage_t s(nullptr, lost_page_image(4));
  bool opened = false;
  const auto record = s.folder->CreatePatch("dmg", 0, opened);
  ASSERT_TRUE(opened);
  const auto patch = OpenPatchForUpdate("folder", record, s.internals, write_options());
  // Descriptors are appended, so the count before the write is the id the new block will get.
  const std::uint64_t id = s.internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount();
  const std::vector<std::string> lines = lines_of([&] { patch->WriteBlock(data_fib_block(1, text_of(1, kBlock))); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Physical page not mapped for existing record [0:3]");
  EXPECT_EQ(lines.back(), "tr:Failed to append block to the patch [dmg]. Block offset: [65536], size: [65536].");
  ASSERT_EQ(s.internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount(), id + 1) << "the data was stored";
  // Dropping the last reference shows only after a commit, so the usage count is read after it.
  s.commit();
  EXPECT_EQ(s.usage(id), 0u) << "no entry holds the new block";
}

// Follows the usage counters through linking, relinking, replacing and releasing. A FIB block
// starts at 1 for the FIB itself, and a patch entry adds one. A counter that falls to 1 can be
// read at once, while one that falls to 0 needs a commit first.
TEST(PatchTest, EveryEntryHoldsOneReferenceWhetherWrittenOrLinked) {
  storage_t s;
  patch_t patch(s);
  const std::uint64_t fib1 = s.fib_block_id(1);
  ASSERT_EQ(s.usage(fib1), 1u);

  patch.object->LinkFibBlock(1, s.fib_block(1));
  EXPECT_EQ(s.usage(fib1), 2u) << "the FIB's block is shared, not copied";
  patch.object->LinkFibBlock(1, s.fib_block(1));
  EXPECT_EQ(s.usage(fib1), 2u) << "linking the block the patch holds goes up and back down";

  patch.object->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
  EXPECT_EQ(s.usage(fib1), 1u) << "the replaced entry gave its reference back";
  CFibBlockInfo written;
  ASSERT_TRUE(patch.record->FindFibBlock(1, written));
  EXPECT_EQ(s.usage(written.GetStorageBlockId()), 1u);
  // Replaces the patch's own block: the first written block loses its only reference, and the
  // commit below brings it to 0.
  patch.object->WriteBlock(data_fib_block(1, text_of(2, kBlock)));
  s.commit();
  EXPECT_EQ(s.usage(written.GetStorageBlockId()), 0u);

  patch.object->LinkFibBlock(0, s.fib_block(0));
  const auto point = empty_point();
  patch.object->ExportFileBase(point, false);
  stglib::shared::SBlockRestoreDescriptor expected;
  s.internals->GetBlocksStore()->ExportBlockRestoreDescriptor(0, s.fib_block_id(0), expected);
  EXPECT_EQ(point->Descriptor(0).GetLocation().storageOffset, expected.GetLocation().storageOffset)
      << "the linked entry exports the FIB's stored block";

  // A sparse entry with a length but no digest. Linking must supply the digest of a zero block of
  // that length. At block 3 the range ends at 196608 + 32768 = 229376, exactly the older size, so
  // it is accepted.
  CFibBlockInfo sparse;
  sparse.SetSparse();
  sparse.GetMetrics().Assign(io::block::digest_ref_t(), nullptr, 32768);
  patch.object->LinkFibBlock(3, sparse);
  CFibBlockInfo linked;
  ASSERT_TRUE(patch.record->FindFibBlock(3, linked));
  EXPECT_TRUE(linked.IsSparse());
  EXPECT_TRUE(s.internals->GetSparseDictionary().IsZeroBlockDigest(32768, linked.GetMetrics().GetDigest()));

  // The entry is read before the release, since afterwards the patch has none left to find. Block
  // 0 was linked, so releasing it takes the counter from 2 back to the FIB's own 1.
  CFibBlockInfo last;
  ASSERT_TRUE(patch.record->FindFibBlock(1, last));
  ReleasePatchBlocks(patch.record, s.internals);
  EXPECT_EQ(patch.record->GetBlocksCount(), 0u);
  s.commit();
  EXPECT_EQ(s.usage(last.GetStorageBlockId()), 0u);
  EXPECT_EQ(s.usage(s.fib_block_id(0)), 1u);
}

// The limit is the older file's length, not the FIB's. A full block 3 would end at 262144, and the
// FIB's block 4 at 262144 + 30000 = 292144, both beyond 229376. The refusal comes before any data
// is stored or reference taken, so the store keeps the FIB's five blocks.
TEST(PatchTest, ABlockBeyondTheOlderFileIsRefusedAndChangesNothing) {
  storage_t s;
  patch_t patch(s);
  EXPECT_EQ(lines_of([&] { patch.object->WriteBlock(data_fib_block(3, text_of(3, kBlock))); }),
            (std::vector<std::string>{
                "FIB block points to block located outside the patched FIB. FIB length: [229376]. Block start offset: "
                "[196608], end offset: [262144].",
                "tr:Failed to append block to the patch [DISK.img.patch]. Block offset: [196608], size: [65536]."}));
  EXPECT_EQ(lines_of([&] { patch.object->LinkFibBlock(4, s.fib_block(4)); }),
            (std::vector<std::string>{
                "FIB block points to block located outside the patched FIB. FIB length: [229376]. Block start offset: "
                "[262144], end offset: [292144].",
                "tr:Failed to detach block from the FIB and attach it to the patch [DISK.img.patch]. FIB block ID: "
                "[4], size: [30000]. "}));
  EXPECT_EQ(patch.record->GetBlocksCount(), 0u);
  EXPECT_EQ(s.usage(s.fib_block_id(4)), 1u);
  EXPECT_EQ(s.internals->GetBlocksStore()->GetBlocksCount(), 5u) << "no block was stored";
}

// With no entries, the export still has to give the older size, and it leaves both blocks
// uninitialized for a later layer to fill.
TEST(PatchTest, AnEmptyPatchAddsItsLayerAndSizeOnly) {
  storage_t s;
  patch_t patch(s, 2 * kBlock);
  const auto point = empty_point();
  patch.object->ExportFileBase(point, true);
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u);
  EXPECT_TRUE(point->IsFinal());
  EXPECT_EQ(point->GetFileSize(), 2 * kBlock);
  EXPECT_FALSE(point->IsBlockInitialized(0));
  EXPECT_FALSE(point->IsBlockInitialized(1));
}

// Adds up what is passed to Advance, so a test can compare it with the number of blocks copied.
class counting_progress_t : public progress::progress_base_t {
 public:
  void Advance(std::uint64_t count) override { advanced += count; }
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
  std::uint64_t advanced = 0;
};

// The source patch has one entry of each sort: written, linked and sparse. The target storage is a
// copy of the source in which one block is then made to be missing.
TEST(PatchTest, ResyncCopiesOnlyTheStoredBlocksTheNewStoreLacks) {
  storage_t from;
  patch_t source(from);
  source.object->WriteBlock(data_fib_block(1, text_of(101, kBlock)));
  source.object->LinkFibBlock(0, from.fib_block(0));
  source.object->WriteBlock(sparse_fib_block(2, kBlock));
  source.object->Complete();

  storage_t to(nullptr, from.bytes());
  bool opened = false;
  const auto record = to.folder->CreatePatch("DISK.img.patch", 0, opened);
  CFibBlockInfo lacking;
  ASSERT_TRUE(record->FindFibBlock(1, lacking));
  // Marks block 1's descriptor as unallocated while the patch entry still points to it. Block 0's
  // data is still in the target and the sparse block 2 has none, so of three entries processed one
  // is copied.
  to.internals->GetMeta().GetBlocksStoreMeta()->OpenDescriptorRW(lacking.GetStorageBlockId()).MarkUnallocated();
  const auto target = OpenPatch("folder", record, to.internals);

  const auto progress = std::make_shared<counting_progress_t>();
  log_capture_t log;
  target->ResyncBlockStore(OpenPatch("folder", source.record, from.internals), progress, 0);
  EXPECT_EQ(count_of(log.text(), "[3] patch blocks were processed. [1] blocks were copied."), 1u);
  EXPECT_EQ(progress->advanced, 1u);
  const auto point = empty_point();
  target->ExportFileBase(point, false);
  to.export_fib(*point);
  // The patch holds blocks 0 to 2 only; the FIB's whole block 3 does not fit the older file's
  // short tail, which a restore refuses.
  EXPECT_TRUE(testsupport::same_bytes(point->Restore(3), older_file().substr(0, 3 * kBlock)));
}

// Block size and cluster alignment come from the storage the builder wrote, 65536 and 3. The
// replacement call only logs that it is unsupported: the restore point must come back without a
// layer.
TEST(PatchTest, NamesPropertiesAndTheUnsupportedReplacement) {
  storage_t s;
  patch_t patch(s);
  EXPECT_EQ(patch.object->GetDisplayName(), "Patch DISK.img.patch.");
  EXPECT_EQ(patch.object->GetStdBlockSize(), kBlock);
  EXPECT_EQ(patch.object->GetClusterAlign(), 3u);
  auto props = std::make_shared<cnt::CPropsDictionary>();
  log_capture_t log;
  patch.object->SetProps(props);
  EXPECT_EQ(count_of(log.text(), "Update of the patch properties ('DISK.img.patch')."), 1u);
  EXPECT_TRUE(patch.object->GetProps());

  const auto point = empty_point();
  patch.object->ReplaceArchBlocksByGroundBlocks(point);
  EXPECT_EQ(count_of(log.text(),
                     "Patch doesn't support replacement of arch. block references to ground blocks, patch "
                     "'DISK.img.patch', storage '"),
            1u);
  EXPECT_TRUE(point->GetRestoreLayersNum() == 0);
  EXPECT_FALSE(patch.object->IsFlushNeeded()) << "kind 0 and nothing pending";
}

}  // namespace
}  // namespace itemlayertest
