// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/increment_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/layer_blocks_export.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/sparse_array.h"
#include "io/digest/digests_array.h"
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

// No flushes of its own between blocks, no deduplication, blocks stored as they come.
SFibRecordOptions write_options() {
  // Each option is set apart from the defaults so that one written data block gives one stored
  // block with its own id. The reference counts the tests read depend on that; with deduplication
  // on, equal data could share a block and the counts would shift.
  SFibRecordOptions options;
  options.Dedup = false;
  options.Compression = io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone);
  return options;
}

// Bundles the two views of one increment that the tests compare: the metadata record and the
// object that writes through it. Tests change blocks through the object and then look up ids and
// entry counts in the record. Declare the storage before this struct so that it outlives both
// pointers.
struct increment_t {
  explicit increment_t(storage_t& s, const std::string& name = "DISK.img.inc",
                       const SFibRecordOptions& options = write_options()) {
    // Receives whether the increment was there already. It is dropped here because the names
    // passed in are new to their storage; tests that start from an image holding the increment
    // assert it instead.
    bool opened = false;
    record = s.folder->CreateIncrement(name, opened);
    // The text "folder" is not just a label: it comes back as the first part of what the archive
    // source is asked for, so changing it breaks the archived-block test.
    object = OpenIncrementForUpdate("folder", record, s.internals, options);
  }
  std::shared_ptr<CIncrementMeta> record;
  std::shared_ptr<IIncrement> object;
};

// Begins with no layers and no blocks, so whatever a test finds in it afterwards came from the
// test's own setup or from the export it ran.
std::shared_ptr<test_restore_point_t> empty_point() {
  return std::make_shared<test_restore_point_t>("DISK.img", 0, kBlock);
}

// The FIB's bytes with blocks 1 and 4 changed and the file grown by a zero block and a short one.
std::string new_file() {
  // The FIB is 4 full blocks and a tail of 30000 bytes. The resize to 4 * kBlock cuts that tail
  // off, so the new block 4 takes its place in full. The result is 4 + 1 + 1 full blocks and 1000
  // bytes, 6 * 65536 + 1000 = 394216 in all.
  std::string out = fib_plain();
  out.replace(1 * kBlock, kBlock, text_of(1, kBlock));
  out.resize(4 * kBlock);
  out += text_of(4, kBlock) + std::string(kBlock, '\0') + text_of(6, 1000);
  return out;
}

// Writes exactly the blocks in which new_file() differs from fib_plain(). The block numbers, seeds
// and lengths in the two functions have to be changed together, or the restored bytes stop
// matching.
void write_changes(IIncrement& increment) {
  increment.WriteBlock(data_fib_block(1, text_of(1, kBlock)));
  increment.WriteBlock(data_fib_block(4, text_of(4, kBlock)));
  increment.WriteBlock(sparse_fib_block(5, kBlock));
  increment.WriteBlock(data_fib_block(6, text_of(6, 1000)));
}

// Goes the whole way: write, complete, reopen from raw bytes, export the increment and then the
// FIB into one restore point, and restore. Block 2 is absent from the increment and must come from
// the FIB.
TEST(IncrementTest, AFibWithAnIncrementOfChangedAndGrownBlocksRestoresTheNewFile) {
  // Guards the arithmetic the test relies on: block 4 of the FIB is its short last block, so
  // writing a full block 4 both changes and grows the file.
  ASSERT_EQ(fib_plain().size(), 4 * kBlock + 30000);
  std::string bytes;
  {
    storage_t s;
    // The writer's defaults: deduplicated, every block brought to RLE.
    increment_t inc(s, "DISK.img.inc", SFibRecordOptions());
    write_changes(*inc.object);
    EXPECT_EQ(inc.object->GetSrcFileSize(), 6 * kBlock + 1000) << "each block beyond the end moves the size";
    inc.object->Complete(6 * kBlock + 1000);
    // The bytes are taken after Complete and while the storage still exists. The second half of
    // the test works from this copy alone, so nothing kept in memory by the first storage can hide
    // data that was not committed.
    bytes = s.bytes();
  }
  // What the completion committed is what a later opening reads.
  storage_t s(nullptr, bytes);
  const auto record = s.folder->OpenIncrement("DISK.img.inc");
  const auto increment = OpenIncrement("folder", record, s.internals);
  const auto point = empty_point();
  // The increment goes first because layers are exported from newest to oldest and an older layer
  // fills only blocks still undefined. In the opposite order the old block 1 of the FIB would win.
  increment->ExportFileBase(point, false);
  s.export_fib(*point);
  EXPECT_TRUE(point->IsFinal());
  // The increment made the size final, so the later export of the smaller FIB, 4 * 65536 + 30000
  // bytes, must not pull it back.
  EXPECT_EQ(point->GetFileSize(), 6 * kBlock + 1000);
  ASSERT_EQ(point->GetRestoreLayersNum(), 2u);
  EXPECT_EQ(point->Descriptor(1).GetLayerIndex(), 0u) << "the increment's block";
  EXPECT_EQ(point->Descriptor(2).GetLayerIndex(), 1u) << "the FIB's block";
  EXPECT_TRUE(point->Descriptor(5).IsSparse());
  EXPECT_TRUE(testsupport::same_bytes(point->Restore(), new_file()));
}

// Covers the three states of one increment: refused while its update is in progress, exported on
// force without fixing the file size, and exported normally once Complete has run.
TEST(IncrementTest, AnUnfinishedIncrementIsRefusedUnlessForcedAndThenExportedAsNotCompleted) {
  storage_t s;
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
  const auto refused = empty_point();
  EXPECT_EQ(lines_of([&] { inc.object->ExportFileBase(refused, false); }),
            (std::vector<std::string>{"Incremental backup of the item was not completed.",
                                      "tr:Failed to export restore metadata. Increment: [Increment DISK.img.inc.]."}));
  EXPECT_TRUE(refused->GetRestoreLayersNum() == 0) << "nothing reaches the restore point";
  EXPECT_EQ(refused->GetTotalBlocksNum(), 0u);

  const auto forced = empty_point();
  // The log is captured only from here, so the count of 1 belongs to the forced export and not to
  // the refused one before it.
  log_capture_t log;
  inc.object->ExportFileBase(forced, true);
  EXPECT_EQ(count_of(log.text(),
                     "Incremental backup of the item has not been completed recently. Forcing increment "
                     "data export (force export flag is set)."),
            1u);
  EXPECT_FALSE(forced->IsFinal()) << "an unfinished layer does not fix the size";
  // The size comes from the last block held: block 1 is full, so its right edge is (1 + 1) * 65536
  // = 131072, even though block 0 was never written.
  EXPECT_EQ(forced->GetFileSize(), 2 * kBlock);
  EXPECT_TRUE(forced->IsBlockInitialized(1));
  EXPECT_FALSE(forced->IsBlockInitialized(0));

  inc.object->Complete(2 * kBlock);
  const auto completed = empty_point();
  inc.object->ExportFileBase(completed, false);
  EXPECT_TRUE(completed->IsFinal());
}

// Resets one stored and one sparse block. Only the stored one has a reference in the blocks store
// to return; the sparse one just loses its entry.
TEST(IncrementTest, ResetBlockGivesBackTheReferenceOfTheStoredBlock) {
  storage_t s;
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
  inc.object->WriteBlock(sparse_fib_block(2, kBlock));
  CFibBlockInfo info;
  ASSERT_TRUE(inc.record->FindFibBlock(1, info));
  // The id has to be read while the entry exists, since after the reset the record no longer leads
  // to the stored block.
  const std::uint64_t id = info.GetStorageBlockId();
  EXPECT_EQ(s.usage(id), 1u);

  inc.object->ResetBlock(1);
  EXPECT_FALSE(inc.object->HasBlock(1));
  // The count is read after a commit here and in the other tests that expect a reference to drop
  // to zero.
  s.commit();
  EXPECT_EQ(s.usage(id), 0u) << "the entry's reference was given back with it";
  inc.object->ResetBlock(2);
  EXPECT_EQ(inc.record->GetBlocksCount(), 0u);
  // Block 1 was reset above, so a second reset is an error and not a silent no-op. A caller that
  // is unsure must ask HasBlock first.
  EXPECT_EQ(first_msg_of([&] { inc.object->ResetBlock(1); }),
            "Unable to reset increment block. There is no block with id [1].");
}

// Writes block 0 three times, as data, as other data and as sparse. Each rewrite must return the
// reference of the block it replaces, or that block would stay in use with no entry pointing to
// it.
TEST(IncrementTest, WritingABlockAgainReplacesItAndGivesBackTheFirstReference) {
  storage_t s;
  increment_t inc(s);
  // The seed 1 here and the seed 2 in the next write give different bytes, so the two stored
  // blocks can be told apart by their ids.
  inc.object->WriteBlock(data_fib_block(0, text_of(1, kBlock)));
  CFibBlockInfo first;
  ASSERT_TRUE(inc.record->FindFibBlock(0, first));

  log_capture_t log;
  inc.object->WriteBlock(data_fib_block(0, text_of(2, kBlock)));
  EXPECT_EQ(count_of(log.text(), "FIB block [0] was added to increment early and will be deleted."), 1u);
  CFibBlockInfo second;
  ASSERT_TRUE(inc.record->FindFibBlock(0, second));
  EXPECT_NE(second.GetStorageBlockId(), first.GetStorageBlockId());
  s.commit();
  EXPECT_EQ(s.usage(first.GetStorageBlockId()), 0u);
  EXPECT_EQ(s.usage(second.GetStorageBlockId()), 1u);

  inc.object->WriteBlock(sparse_fib_block(0, kBlock));
  s.commit();
  EXPECT_EQ(s.usage(second.GetStorageBlockId()), 0u) << "a sparse block replaces a stored one too";
  EXPECT_TRUE(inc.object->IsSparseBlock(0));
  // Three writes to the same place leave one entry, because a rewrite replaces the entry and does
  // not add another.
  EXPECT_EQ(inc.record->GetBlocksCount(), 1u);
}

// Makes the write fail after its data has been stored but before its entry is in place. The new
// block then has a reference that no entry owns, and the write itself has to give it back.
TEST(IncrementTest, ABlockWhoseEntryFailsGivesBackTheReferenceItWasStoredWith) {
  storage_t s(nullptr, lost_page_image(5));
  bool opened = false;
  const auto record = s.folder->CreateIncrement("dmg", opened);
  ASSERT_TRUE(opened);
  const auto increment = OpenIncrementForUpdate("folder", record, s.internals, write_options());
  // The descriptor count before the write is the id the next new block will get. The assertion of
  // id + 1 below confirms that exactly one descriptor was added, which makes the later usage check
  // meaningful.
  const std::uint64_t id = s.internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount();
  const std::vector<std::string> lines =
      lines_of([&] { increment->WriteBlock(data_fib_block(1, text_of(1, kBlock))); });
  ASSERT_FALSE(lines.empty());
  // The first line is the cause and the last is the context added by the outermost call. The
  // offset there is block 1 * 65536 = 65536.
  EXPECT_EQ(lines.front(), "Physical page not mapped for existing record [0:3]");
  EXPECT_EQ(lines.back(), "tr:Failed to append block to the increment [dmg]. Block offset: [65536], size: [65536].");
  ASSERT_EQ(s.internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount(), id + 1) << "the data was stored";
  s.commit();
  EXPECT_EQ(s.usage(id), 0u) << "no entry holds the new block";
  // The cleanup must release only the block of the failed write. The five blocks of the FIB in the
  // same store keep their single reference.
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(s.usage(s.fib_block_id(i)), 1u) << "the FIB's block " << i;
}

// Follows the size rules through one increment whose last block is 3: first 100 bytes long, then
// 200, then full. A short block is accepted only at the end, and Complete accepts only a size that
// fits the end of that last block.
TEST(IncrementTest, InnerBlocksMustBeFullAndTheFinalSizeMustMatchTheLastBlock) {
  storage_t s;
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(3, text_of(3, 100)));
  EXPECT_EQ(inc.object->GetSrcFileSize(), 3 * kBlock + 100);
  // Block 1 lies below block 3, which is already held, so it is an inner block and 100 bytes are
  // too few, although the same length was accepted for block 3.
  EXPECT_EQ(first_msg_of([&] { inc.object->WriteBlock(data_fib_block(1, text_of(1, 100))); }),
            "The size of the internal FIB block (100) cannot be less then the default block size (65536).");
  EXPECT_FALSE(inc.object->HasBlock(1)) << "a refused size leaves the record unchanged";
  // The last block may be short; a block beyond it moves the size.
  inc.object->WriteBlock(data_fib_block(3, text_of(3, 200)));
  EXPECT_EQ(inc.object->GetSrcFileSize(), 3 * kBlock + 200);

  // The last block ends at 3 * 65536 + 200 = 196808, and 3 * 65536 + 100 = 196708 would cut 100
  // bytes off it.
  EXPECT_EQ(lines_of([&] { inc.object->Complete(3 * kBlock + 100); }),
            (std::vector<std::string>{
                "The specified FIB length [196708] is less than the offset to the right boundary  of the last "
                "increment block [196808].",
                "tr:Failed to set FIB size.", "tr:Failed to complete update of the increment metadata.",
                "tr:Failed to complete update of the increment [DISK.img.inc]. New size of the FIB is [196708]."}));
  // The size 5 * 65536 = 327680 lies beyond the end at 196808, but the last block is short.
  // Growing past it would turn it into an inner block that is not full.
  EXPECT_EQ(first_msg_of([&] { inc.object->Complete(5 * kBlock); }),
            "The specified FIB length [327680] is not aligned with the right boundary of the last increment block "
            "[196808].");
  // With block 3 full the last block ends at 4 * 65536 = 262144, a block boundary, so the same
  // size that was refused just before is now accepted.
  inc.object->WriteBlock(data_fib_block(3, text_of(3, kBlock)));
  inc.object->Complete(5 * kBlock);
  EXPECT_EQ(inc.object->GetSrcFileSize(), 5 * kBlock) << "a full last block lets the file grow beyond it";
  EXPECT_FALSE(inc.record->IsUpdateInProgress());
}

// Sets up a restore point as a newer layer would leave it: 2 blocks, final size, block 0 defined.
// Of the increment's blocks 0 to 3, only block 1 may then be exported: 0 is taken, and 2 and 3 lie
// beyond the end.
TEST(IncrementTest, OnlyBlocksBelowTheFileAndTheRestorePointAreExportedAndNewerLayersKeepTheirs) {
  storage_t s;
  increment_t inc(s);
  for (std::uint64_t i = 0; i < 4; ++i) inc.object->WriteBlock(data_fib_block(i, text_of(i, kBlock)));
  inc.object->Complete(4 * kBlock);

  const auto point = empty_point();
  // The first size update gives the point room for block 0 before its descriptor is set. The
  // second, with true, makes the size final, which is what stops the 4-block increment from
  // enlarging the point.
  point->UpdateFileSize(2 * kBlock, false);
  stglib::shared::SBlockRestoreDescriptor newer;
  newer.InitSparse(kBlock, std::vector<char>(16, 'z'));
  point->SetBlockDescriptor(0, newer);
  point->UpdateFileSize(2 * kBlock, true);
  inc.object->ExportFileBase(point, false);
  EXPECT_EQ(point->GetTotalBlocksNum(), 2u) << "a final size stays";
  EXPECT_TRUE(point->Descriptor(0).IsSparse()) << "the newer layer's block is kept";
  EXPECT_EQ(point->Descriptor(1).GetLayerIndex(), 0u);
  EXPECT_FALSE(point->Descriptor(1).IsSparse());
  // The newer descriptor was set directly and brought no layer with it, so the single layer
  // counted here is the increment's, at index 0.
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u);
}

// An increment can be completed without any block, when only the file size is known. Its export
// still carries the size and a layer, while the blocks stay undefined for older layers to fill.
TEST(IncrementTest, AnEmptyIncrementAddsItsLayerAndDefinesNothing) {
  storage_t s;
  increment_t inc(s);
  inc.object->Complete(3 * kBlock);
  const auto point = empty_point();
  inc.object->ExportFileBase(point, false);
  EXPECT_EQ(point->GetRestoreLayersNum(), 1u);
  EXPECT_EQ(point->GetFileSize(), 3 * kBlock);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(point->IsBlockInitialized(i));
  const auto mask = inc.object->GetDefinedBlocksMask();
  // The mask is sized by the completed file length, 3 * 65536 bytes, and not by the number of
  // entries, which is zero.
  EXPECT_EQ(mask->GetCapacity(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(mask->Get(i));
  log_capture_t log;
  auto bits = std::make_shared<cnt::CBlocksBitMask>(3 * kBlock, kBlock, false);
  // A bit is set on purpose, so that the unchanged entry count shows the reservation was skipped
  // because the increment is empty, not because nothing was asked for.
  bits->SetBit(1, true);
  inc.object->ReserveBlocks4Write(bits);
  EXPECT_EQ(count_of(log.text(), "Target increment is empty: blocks reservation is not required."), 1u);
  EXPECT_EQ(inc.record->GetBlocksCount(), 0u);
}

// A reserved place is counted as an entry by the record, yet reading, resetting, listing and
// exporting must treat it as no block at all until a write fills it.
TEST(IncrementTest, ReservedPlacesReadAsAbsentAreNotExportedAndAreReplacedByTheirWrite) {
  storage_t s;
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(0, text_of(0, kBlock)));
  inc.object->WriteBlock(data_fib_block(3, text_of(3, kBlock)));
  // Asks for places for blocks 0 and 2. Block 0 is already held, so its bit is cleared in the
  // caller's mask; block 2 gets a place, which brings the entries from 2 to 3.
  auto bits = std::make_shared<cnt::CBlocksBitMask>(4 * kBlock, kBlock, false);
  bits->SetBit(0, true);
  bits->SetBit(2, true);
  inc.object->ReserveBlocks4Write(bits);
  EXPECT_FALSE(bits->GetBit(0)) << "a block held already needs no place";
  EXPECT_EQ(inc.record->GetBlocksCount(), 3u);
  EXPECT_FALSE(inc.object->HasBlock(2));
  EXPECT_FALSE(inc.object->ReadBlockEx(2));
  EXPECT_EQ(first_msg_of([&] { inc.object->IsSparseBlock(2); }),
            "Failed to determine block type, increment does not contain block, block id = [2]");
  EXPECT_EQ(first_msg_of([&] { inc.object->ResetBlock(2); }),
            "Unable to reset increment block. There is no block with id [2].");
  EXPECT_FALSE(inc.object->GetDefinedBlocksMask()->Get(2));
  inc.object->Complete(4 * kBlock);
  const auto point = empty_point();
  // Force is set, and the increment is complete as well, so the only reason left for block 2 to
  // stay undefined is that its place holds no data.
  inc.object->ExportFileBase(point, true);
  EXPECT_FALSE(point->IsBlockInitialized(2));

  inc.object->WriteBlock(data_fib_block(2, text_of(2, kBlock)));
  EXPECT_EQ(inc.record->GetBlocksCount(), 3u) << "the write took the reserved place";
  const io::block::fib_block_ref_t read = inc.object->ReadBlockEx(2);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetIdentity().GetOffset(), 2 * kBlock);
  EXPECT_EQ(read->GetIdentity().GetLength(), kBlock);
  EXPECT_TRUE(inc.object->GetDefinedBlocksMask()->Get(2));
}

// Keeps each exported digest in call order with its block index. The bytes are copied into a
// string because the argument is only a reference.
class recording_digests_t : public digest::IEditableDigestsArray {
 public:
  void SetElement(std::uint64_t index, const digest::digest_bytes_t& digest) override {
    set.emplace_back(index, std::string(digest.begin(), digest.end()));
  }
  std::vector<std::pair<std::uint64_t, std::string>> set;
};

std::string md5_text(const std::string& bytes) {
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::string(md5.begin(), md5.end());
}

// Stands in for the archive. It writes down the arguments of each call as text and answers with
// text_of(blockIndex, blockSize), the same bytes the tests write for that index, so the data read
// agrees with the digests in the entries.
class recording_arch_reader_t : public stglib::shared::IArchBlockReader {
 public:
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t mode,
                                            const std::string& version) override {
    // For example, reading block 1 with stored size 77 and version "v-1" gives
    // "1|65536|77|16|0|v-1". Only the size of the digest is noted, 16 for an MD5, not its bytes.
    calls.push_back(std::to_string(blockIndex) + "|" + std::to_string(blockSize) + "|" + std::to_string(storedSize) +
                    "|" + std::to_string(digest.size()) + "|" + std::to_string(mode) + "|" + version);
    return plain_block(text_of(blockIndex, blockSize));
  }
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t blockIndex, std::uint32_t blobId,
                                                   std::uint32_t offsetInBlob, std::uint32_t blockSize,
                                                   std::uint32_t lengthInBlob, const pool::pooled_buffer_t& digest,
                                                   const std::shared_ptr<crypto::CKeySetId>&,
                                                   std::uint32_t mode) override {
    // The prefix "blob " tells these calls from plain archived reads in the same list. The order
    // is block index, blob id, offset, block size, length in the blob, digest size and mode.
    calls.push_back("blob " + std::to_string(blockIndex) + "|" + std::to_string(blobId) + "|" +
                    std::to_string(offsetInBlob) + "|" + std::to_string(blockSize) + "|" +
                    std::to_string(lengthInBlob) + "|" + std::to_string(digest.size()) + "|" + std::to_string(mode));
    return plain_block(text_of(blockIndex, blockSize));
  }
  std::vector<std::string> calls;
};

// Plays both the source and the backup reader it creates, so a test can see from one object when
// the archive was first asked and for which item.
class arch_source_t : public stglib::shared::IArchBackupReaderSource, public stglib::shared::IArchBackupReader {
 public:
  std::shared_ptr<stglib::shared::IArchBackupReader> CreateArchBackupReader(const std::string&, const std::string&,
                                                                            std::uint64_t) override {
    // The pointer aliases an empty owner, so it refers to this object without keeping it alive and
    // without ever deleting it. The source therefore has to outlive its users; the tests create it
    // before the storage and hold it to the end.
    return std::shared_ptr<stglib::shared::IArchBackupReader>(std::shared_ptr<void>(), this);
  }
  std::shared_ptr<stglib::shared::IArchBlockReader> CreateArchBlockReader(const std::string& itemText,
                                                                          const std::string& itemName,
                                                                          std::uint64_t blockSize) override {
    created.push_back(itemText + "|" + itemName + "|" + std::to_string(blockSize));
    return reader;
  }
  std::shared_ptr<recording_arch_reader_t> reader = std::make_shared<recording_arch_reader_t>();
  std::vector<std::string> created;
};

// Turns a block that was written normally into an archived one through the record, then checks
// every operation that meets it: read, fingerprint listing, digest export and clone.
TEST(IncrementTest, ArchivedBlocksAreReadThroughTheArchiveGiveTheirDigestAndAreNotCloned) {
  const auto source = std::make_shared<arch_source_t>();
  storage_t s(source);
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(0, text_of(0, kBlock)));
  inc.object->WriteBlock(data_fib_block(1, text_of(1, kBlock)));
  inc.object->WriteBlock(sparse_fib_block(2, 500));
  CFibBlockInfo block0;
  ASSERT_TRUE(inc.record->FindFibBlock(0, block0));
  // The 77 is the stored size handed to the archive reader later. Block 1 keeps the digest from
  // its write, which is why the read passes 16 digest bytes and ExportDigests still gives the MD5
  // of its text.
  inc.record->SetBlockArchived(1, 77);
  inc.record->SetBlockVersion(1, "v-1");
  EXPECT_TRUE(source->created.empty()) << "the archive is asked only when an archived block is read";

  const io::block::fib_block_ref_t read = inc.object->ReadBlockEx(1);
  ASSERT_TRUE(read);
  EXPECT_EQ(source->created, std::vector<std::string>{"folder|DISK.img.inc|65536"});
  EXPECT_EQ(source->reader->calls, std::vector<std::string>{"1|65536|77|16|0|v-1"});
  EXPECT_EQ(read->GetIdentity().GetOffset(), kBlock);

  const auto fingerprints = inc.object->GetFingerprintsFL();
  std::uint64_t cursor = fingerprints->StartDataBlocksListing(10);
  std::vector<stglib::shared::SDataBlockFingerprint> listed;
  EXPECT_TRUE(fingerprints->ListNextDataBlocks(cursor, listed));
  ASSERT_EQ(listed.size(), 2u) << "the sparse entry is not listed";
  EXPECT_EQ(listed[0].archived, 0);
  EXPECT_EQ(listed[1].address.fibBlockId, 1u);
  EXPECT_NE(listed[1].archived, 0);
  EXPECT_EQ(listed[1].GetArchiveBlockVersionId(), "v-1");

  recording_digests_t digests;
  inc.object->ExportDigests(digests);
  ASSERT_EQ(digests.set.size(), 3u);
  EXPECT_TRUE(digests.set[0].second == md5_text(text_of(0, kBlock)));
  EXPECT_EQ(digests.set[1].first, 1u);
  EXPECT_TRUE(digests.set[1].second == md5_text(text_of(1, kBlock))) << "the digest the archived entry carries";
  // A sparse block has a digest too, that of its own length in zeros. Here that is 500 bytes and
  // not a full block.
  EXPECT_TRUE(digests.set[2].second == md5_text(std::string(500, '\0')));

  increment_t target(s, "clone.inc");
  // Block 0 could be shared and comes before the archived block 1, so a clone that checked entries
  // while copying would leave one behind. The empty target and the unchanged usage of block 0 show
  // that the check comes first.
  EXPECT_EQ(lines_of([&] { target.object->Clone(inc.object); }),
            (std::vector<std::string>{
                "Unable to clone increment block [1]: blocks of location type [Archived] cannot be cloned.",
                "tr:Failed to clone increment [Increment DISK.img.inc.]."}));
  EXPECT_EQ(target.record->GetBlocksCount(), 0u) << "refused before anything changed";
  EXPECT_EQ(s.usage(block0.GetStorageBlockId()), 1u) << "no reference was added";
}

// This storage is built without an archive source. An archived entry can still be recorded there,
// and the lack of a reader shows only when the block is read.
TEST(IncrementTest, ReadingAnArchivedBlockWithoutAnArchiveFails) {
  storage_t s;
  increment_t inc(s);
  inc.object->WriteBlock(data_fib_block(0, text_of(0, kBlock)));
  inc.record->SetBlockArchived(0, 5);
  EXPECT_EQ(lines_of([&] { inc.object->ReadBlockEx(0); }),
            (std::vector<std::string>{"There is no archive reader.",
                                      "tr:Failed to read block from increment [DISK.img.inc]. Block id: [0]"}));
}

// A clone adds references and copies no data, so it works only inside one storage. Usage of block
// 0 goes from 1 to 2 with the clone and back to 1 when the source is released.
TEST(IncrementTest, CloneSharesTheStoredBlocksOfAnIncrementOfTheSameStorageOnly) {
  storage_t s;
  increment_t source(s);
  source.object->WriteBlock(data_fib_block(0, text_of(0, kBlock)));
  source.object->WriteBlock(sparse_fib_block(1, kBlock));
  source.object->WriteBlock(data_fib_block(2, text_of(2, 10)));
  CFibBlockInfo block0;
  ASSERT_TRUE(source.record->FindFibBlock(0, block0));

  increment_t target(s, "clone.inc");
  log_capture_t log;
  target.object->Clone(source.object);
  EXPECT_EQ(count_of(log.text(), "Clone completed."), 1u);
  EXPECT_EQ(s.usage(block0.GetStorageBlockId()), 2u);
  EXPECT_TRUE(target.object->IsSparseBlock(1));
  EXPECT_EQ(target.object->GetSrcFileSize(), 2 * kBlock + 10);
  // The target was opened for update and cloning does not complete it, so this call is needed
  // before an export without force.
  target.object->Complete(2 * kBlock + 10);
  const auto point = empty_point();
  target.object->ExportFileBase(point, false);
  EXPECT_TRUE(
      testsupport::same_bytes(point->Restore(), text_of(0, kBlock) + std::string(kBlock, '\0') + text_of(2, 10)));

  ReleaseIncrementBlocks(*source.record, s.internals);
  EXPECT_EQ(s.usage(block0.GetStorageBlockId()), 1u) << "the clone keeps its own reference";

  storage_t other;
  increment_t stranger(other);
  stranger.object->WriteBlock(data_fib_block(0, text_of(9, kBlock)));
  EXPECT_EQ(first_msg_of([&] { target.object->Clone(stranger.object); }),
            "The source increment does not lie in the storage of the target increment.");
}

// The count of two batches and one entry makes the export run a third batch for a single entry, so
// both batch boundaries are crossed.
TEST(IncrementTest, ExportsInBatchesAndMissesNoEntryAtTheirBoundaries) {
  storage_t s;
  increment_t inc(s);
  const std::uint64_t count = kLayerExportBatchSize * 2 + 1;
  for (std::uint64_t i = 0; i < count; ++i) inc.object->WriteBlock(sparse_fib_block(i, kBlock));
  inc.object->Complete(count * kBlock);
  const auto point = empty_point();
  point->UpdateFileSize(count * kBlock, false);
  stglib::shared::SBlockRestoreDescriptor newer;
  newer.InitSparse(kBlock, std::vector<char>(16, 'z'));
  // The block defined beforehand is the first entry of the second batch. The export has to pass
  // over it and still go on with the entries behind it.
  point->SetBlockDescriptor(kLayerExportBatchSize, newer);
  inc.object->ExportFileBase(point, false);
  std::uint64_t initialized = 0;
  for (std::uint64_t i = 0; i < count; ++i) initialized += point->IsBlockInitialized(i) ? 1 : 0;
  EXPECT_EQ(initialized, count);
}

// The builder's storage with an increment "blobs.inc" beside the FIB whose entries have every
// location: block 0 shares the FIB's stored block 0, 1 is sparse, 2 archived, 3 inside a blob and
// 4 a reserved place in a blob.
const std::string& blob_entries_image() {
  // The image is built by an outside script, so it is kept in a static and made once per process.
  // Tests get a reference and must not expect a fresh build.
  static const std::string image = [] {
    std::string spec = fib_spec("image");
    // Drops the closing brace of the FIB's JSON so that an "increments" member can be appended;
    // the last brace of the final literal closes the object again.
    spec.pop_back();
    spec += R"(,"increments":[{"name":"blobs.inc","fib_size":)" + std::to_string(4 * kBlock + 1000) +
            R"(,"entries":[{"fib":0,"type":0,"size":65536,"block":0},)"
            R"({"fib":1,"type":1,"size":65536,"digest":")" +
            testsupport::hex(md5_text(std::string(kBlock, '\0'))) +
            R"("},)"
            R"({"fib":2,"type":3,"size":65536,"data":77,"digest":")" +
            testsupport::hex(md5_text(text_of(2, kBlock))) +
            R"("},)"
            R"({"fib":3,"type":4,"size":65536,"value":11,"blob":12,"offset":6656,"digest":")" +
            testsupport::hex(md5_text(text_of(3, kBlock))) +
            R"("},)"
            R"({"fib":4,"type":5,"size":1000,"value":11,"digest":")" +
            testsupport::hex(md5_text(text_of(4, 1000))) + R"("}]}]})";
    return testsupport::run_python_fixture("stg_image_builder.py", spec);
  }();
  return image;
}

// Runs reading, digest export, layer export, clone, listing and release over one increment with
// all five kinds of entries. The usage of stored block 0 is the thread through it: 2 at the start,
// 2 after the refused clone, 1 after the release.
TEST(IncrementTest, EntriesInBlobsAreReadThroughTheArchiveOrRefusedAndNeverReachTheBlocksStore) {
  const auto source = std::make_shared<arch_source_t>();
  storage_t s(source, blob_entries_image());
  bool opened = false;
  // The increment is already in the image, so this call opens it, and the assertion on the flag
  // makes sure the test does not go on with a new, empty one.
  const auto record = s.folder->CreateIncrement("blobs.inc", opened);
  ASSERT_TRUE(opened);
  const auto increment = OpenIncrement("folder", record, s.internals);
  ASSERT_EQ(s.usage(0), 2u);

  const io::block::fib_block_ref_t stored = increment->ReadBlockEx(0);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetIdentity().GetLength(), kBlock);
  ASSERT_TRUE(increment->ReadBlockEx(3));
  // Two blocks were read but only block 3 reached the archive; stored block 0 came from the blocks
  // store.
  EXPECT_EQ(source->reader->calls, std::vector<std::string>{"blob 3|12|6656|65536|11|16|0"});
  EXPECT_EQ(lines_of([&] { increment->ReadBlockEx(4); }),
            (std::vector<std::string>{"Cannot read block of location type [BlockInBlobReserved]: it holds no data.",
                                      "tr:Failed to read block from increment [blobs.inc]. Block id: [4]"}));
  // Block 4 counts as defined although it cannot be read. This differs from the places made by
  // ReserveBlocks4Write, which the mask leaves out.
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(increment->GetDefinedBlocksMask()->Get(i)) << i;

  recording_digests_t digests;
  EXPECT_EQ(lines_of([&] { increment->ExportDigests(digests); }),
            (std::vector<std::string>{"Cannot export digest of reserved block in blob: 4",
                                      "tr:Failed to export digests for increment [Increment blobs.inc.]."}));
  // The export goes in block order and stops at the reserved entry, so the digests of blocks 0 to
  // 3 have already been delivered when the error comes. A caller must not take a partly filled
  // array for a complete one.
  ASSERT_EQ(digests.set.size(), 4u);
  EXPECT_TRUE(digests.set[0].second == md5_text(fib_plain().substr(0, kBlock)));
  EXPECT_TRUE(digests.set[2].second == md5_text(text_of(2, kBlock)));
  EXPECT_TRUE(digests.set[3].second == md5_text(text_of(3, kBlock)));

  const auto point = empty_point();
  EXPECT_EQ(first_msg_of([&] { increment->ExportFileBase(point, false); }), "Cannot export reserved block in blob: 4");

  bool created = false;
  const auto target =
      OpenIncrementForUpdate("folder", s.folder->CreateIncrement("clone.inc", created), s.internals, write_options());
  EXPECT_EQ(first_msg_of([&] { target->Clone(increment); }),
            "Unable to clone increment block [2]: blocks of location type [Archived] cannot be cloned.");
  EXPECT_EQ(target->GetIncrementMeta()->GetBlocksCount(), 0u);
  EXPECT_EQ(s.usage(0), 2u);

  const auto fingerprints = increment->GetFingerprintsFL();
  std::uint64_t cursor = fingerprints->StartDataBlocksListing(10);
  std::vector<stglib::shared::SDataBlockFingerprint> listed;
  // The listing accepts the archived entry 2 but refuses block 3, whose location type is the 4 in
  // the message.
  EXPECT_EQ(first_msg_of([&] { fingerprints->ListNextDataBlocks(cursor, listed); }),
            "PATCH: unexpected block location type: [4]");

  ReleaseIncrementBlocks(*record, s.internals);
  EXPECT_EQ(record->GetBlocksCount(), 0u);
  EXPECT_EQ(s.usage(0), 1u) << "only the stored entry held a reference";
}

TEST(IncrementTest, AFlushIsDueAfterTheSettingsPeriodAndAFlushStartsItAgain) {
  storage_t s;
  SFibRecordOptions options = write_options();
  // The period of 1 is far too short to be used as given, so the loop below counts by the
  // controller's minimum instead.
  options.FlushSettings = SMetaFlushSettings(SMetaFlushSettings::EDataPeriodBlocks, 1);
  increment_t inc(s, "DISK.img.inc", options);
  // The period is raised to the controller's minimum; a flush is due once more blocks than that
  // were written.
  const std::uint64_t period = CPeriodicFlushController::kMinBlocksPeriod;
  // Exactly the period's number of blocks is not enough. Only the next write, number period + 1,
  // makes a flush due, which is also the entry count expected after reopening.
  for (std::uint64_t i = 0; i < period; ++i) inc.object->WriteBlock(sparse_fib_block(i, kBlock));
  EXPECT_FALSE(inc.object->IsFlushNeeded());
  inc.object->WriteBlock(sparse_fib_block(period, kBlock));
  EXPECT_TRUE(inc.object->IsFlushNeeded());
  inc.object->Flush();
  EXPECT_FALSE(inc.object->IsFlushNeeded());

  // What the flush committed is what a later opening reads.
  storage_t reopened(nullptr, s.bytes());
  bool opened = false;
  EXPECT_EQ(reopened.folder->CreateIncrement("DISK.img.inc", opened)->GetBlocksCount(), period + 1);
}

// Adds up only what is reported through Advance; the other callbacks are empty because the test
// checks nothing but the number of copied blocks.
class counting_progress_t : public progress::progress_base_t {
 public:
  void Advance(std::uint64_t count) override { advanced += count; }
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
  std::uint64_t advanced = 0;
};

// Three entries take three paths: block 0 is present and skipped, block 1 is sparse and has no
// data to copy, and block 2 is copied. Hence 3 processed and 1 copied.
TEST(IncrementTest, ResyncCopiesOnlyTheStoredBlocksTheNewStoreLacks) {
  storage_t from;
  increment_t source(from);
  source.object->WriteBlock(data_fib_block(0, text_of(0, kBlock)));
  source.object->WriteBlock(sparse_fib_block(1, kBlock));
  source.object->WriteBlock(data_fib_block(2, text_of(2, kBlock)));
  // Completing before the bytes are taken puts all three entries into the second storage and lets
  // its increment be exported without force at the end.
  source.object->Complete(3 * kBlock);

  // The store being filled has the same metadata, and lacks the data of block 2.
  storage_t to(nullptr, from.bytes());
  bool opened = false;
  const auto record = to.folder->CreateIncrement("DISK.img.inc", opened);
  CFibBlockInfo lacking;
  ASSERT_TRUE(record->FindFibBlock(2, lacking));
  // Only the descriptor of the stored block is marked; the increment's entry still points to it.
  // The resync therefore has to fill the existing block again and not write a new entry.
  to.internals->GetMeta().GetBlocksStoreMeta()->OpenDescriptorRW(lacking.GetStorageBlockId()).MarkUnallocated();
  const auto target = OpenIncrement("folder", record, to.internals);

  const auto progress = std::make_shared<counting_progress_t>();
  log_capture_t log;
  target->ResyncBlockStore(OpenIncrement("folder", source.record, from.internals), progress, 0);
  EXPECT_EQ(count_of(log.text(), "[3] increment blocks were processed. [1] blocks were copied."), 1u);
  EXPECT_EQ(progress->advanced, 1u);
  const auto point = empty_point();
  target->ExportFileBase(point, false);
  // Restoring reads block 2 from the filled store, so this shows that the copied data is right,
  // which the log and the counter alone would not.
  EXPECT_TRUE(
      testsupport::same_bytes(point->Restore(), text_of(0, kBlock) + std::string(kBlock, '\0') + text_of(2, kBlock)));
}

// Calls the conversion directly with entries made by hand, so the meaning of the numbered fields
// can be checked for each location without building an increment.
TEST(LayerExportTest, EachLocationGetsTheDescriptorOfItsKind) {
  storage_t s;
  SLayerBlocksSource source;
  // The version is looked up by block index, not stored in the entry: index 7 gives "ver7".
  // Returning true tells the caller that a version was found.
  source.getVersion = [](std::uint64_t id, std::string& version) {
    version = "ver" + std::to_string(id);
    return true;
  };
  const std::vector<std::uint8_t> md5(16, 0xAB);
  const auto make = [&](CFibBlockInfo& info) {
    // Gives each entry the same digest and a size of 4096, which is the value expected in the
    // first field of both descriptors below.
    info.GetMetrics().Assign(io::block::digest_ref_t(md5.data(), md5.size()), nullptr, 4096);
  };

  CFibBlockInfo archived;
  archived.SetArchived(99);
  make(archived);
  stglib::shared::SBlockRestoreDescriptor d;
  MakeEntryRestoreDescriptor(archived, 7, 3, *s.internals->GetBlocksStore(), source, d);
  EXPECT_TRUE(d.IsArchived());
  EXPECT_EQ(d.GetLayerIndex(), 3u);
  EXPECT_EQ(d.GetBlockIndex(), 7u);
  // For an archived entry A is the block size and B the stored size passed to SetArchived.
  EXPECT_EQ(d.GetA(), 4096u);
  EXPECT_EQ(d.GetB(), 99u);
  EXPECT_EQ(d.GetBlockVersion(), "ver7");

  CFibBlockInfo inBlob;
  inBlob.SetBlockInBlob(11, 12, 13 * 512);
  make(inBlob);
  stglib::shared::SBlockRestoreDescriptor b;
  MakeEntryRestoreDescriptor(inBlob, 8, 3, *s.internals->GetBlocksStore(), source, b);
  EXPECT_TRUE(b.IsBlockInBlock());
  EXPECT_EQ(b.GetA(), 4096u);
  // For an entry in a blob B is the length in the blob, C the blob id and D the offset, 13 * 512 =
  // 6656, in the order given to SetBlockInBlob.
  EXPECT_EQ(b.GetB(), 11u);
  EXPECT_EQ(b.GetC(), 12u);
  EXPECT_EQ(b.GetD(), 13u * 512);

  CFibBlockInfo reserved;
  reserved.SetBlockInBlobReserved(11);
  make(reserved);
  stglib::shared::SBlockRestoreDescriptor r;
  // A reserved place has a size and a digest but no data to point to, so the conversion throws
  // instead of giving a descriptor that could not be restored.
  EXPECT_EQ(
      first_msg_of([&] { MakeEntryRestoreDescriptor(reserved, 9, 3, *s.internals->GetBlocksStore(), source, r); }),
      "Cannot export reserved block in blob: 9");
}

}  // namespace
}  // namespace itemlayertest
