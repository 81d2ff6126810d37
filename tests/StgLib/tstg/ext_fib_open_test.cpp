// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/ext_fib.h"
#include "io/block/data_block.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace extfibopentest {

using namespace stglib::tstg;
using extfibtest::identity_of;
using extfibtest::md5;
using extfibtest::pattern;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

constexpr std::uint64_t kBlock = 64 * 1024;
// The `.vmdk` ending is also used for the FIB name in the fixture, and the name matters: a small
// size mismatch is repaired for `disk.vmdk` but refused for `disk.img`.
const std::string kPath = "/replica/disk.vmdk";

// Builds an uncompressed block placed at `blockId * kBlock`. The bytes are copied into a buffer of
// their own, so a temporary vector may be passed, and a vector shorter than `kBlock` gives a
// partial block. The digest buffer is left empty.
io::block::fib_block_ref_t data_block(std::uint64_t blockId, const std::vector<std::uint8_t>& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return io::block::CreateFibBlock(blockId * kBlock, blockId,
                                   io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                                                 pool::pooled_buffer_t(), nullptr));
}

// Copies the digest out because the reference points into the local `info`.
std::vector<std::uint8_t> recorded_digest(CExtFibMeta& record, std::uint64_t id) {
  CFibBlockInfo info;
  record.GetFibContentMeta().GetBlock(info, id);
  const pool::pooled_buffer_t& d = info.GetMetrics().GetDigestRef();
  return std::vector<std::uint8_t>(d.data(), d.data() + d.size());
}

std::list<std::uint64_t> pending_of(CExtFibMeta& record) {
  std::list<std::uint64_t> pending;
  record.GetFibContentMeta().GetPendingCommitBlocks(pending);
  return pending;
}

// Checks size, block count and digests, but not the sparse flags. The file's bytes are the
// reference, whatever the test meant to write, which is what the repair tests need.
void expect_record_matches_file(CExtFibMeta& record, const std::vector<std::uint8_t>& bytes) {
  CFibContentMeta& content = record.GetFibContentMeta();
  ASSERT_EQ(content.GetFibSize(), bytes.size());
  ASSERT_EQ(content.GetBlocksCount(), (bytes.size() + kBlock - 1) / kBlock);
  for (std::uint64_t i = 0; i < content.GetBlocksCount(); ++i)
    EXPECT_EQ(recorded_digest(record, i), md5(bytes, i * kBlock, std::min(kBlock, bytes.size() - i * kBlock)))
        << "block " << i;
}

// State word values as the tests show them: 0 is a record without a file, 1 a creation that was
// begun but not finished, 2 a record with its file attached.
class ExtFibOpenTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    storage = std::make_unique<extfibtest::ext_storage_t>(kBlock);
    record = storage->Record("disk.vmdk", kPath);
  }
  void TearDown() override {
    // The open FIB works on the record and the storage, so it is released before them.
    fib.reset();
    record.reset();
    storage.reset();
    stgtest::fresh_context_test_t::TearDown();
  }

  // The identity is fixed to `kPath`; tests on another path must replace it to match their record.
  // The default size 0 asks for no growth, so files of any length can be opened with it.
  SExtFibAttachSpec Spec(std::uint32_t mode, std::uint64_t size = 0) {
    SExtFibAttachSpec spec;
    spec.importMode = mode;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of(kPath));
    spec.fileSize = size;
    return spec;
  }
  // Looks the file up anew on each call, so it is also right after a reopen or a deletion, and
  // gives null when the file is gone. The raw pointer is good only while the file system keeps the
  // file.
  extfibtest::fault_ext_file_t* File() { return storage->fs->Get(identity_of(kPath)).get(); }
  // A completed FIB of `blocks` full blocks of patterned bytes.
  void Written(std::uint64_t blocks) {
    fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportSignedChanges));
    // The block number is the seed, so blocks differ and a mix-up between them would change the
    // digests.
    for (std::uint64_t i = 0; i < blocks; ++i) fib->AppendBlock(data_block(i, pattern(kBlock, i)));
    fib->Complete();
    fib.reset();
  }

  std::unique_ptr<extfibtest::ext_storage_t> storage;
  std::shared_ptr<CExtFibMeta> record;
  std::shared_ptr<IFib> fib;
};

TEST_F(ExtFibOpenTest, ACrashBetweenTheMarksCommitAndTheFileWritesIsRepairedOnReopen) {
  Written(4);
  // The record already has its file, so this continues the four-block FIB instead of creating one.
  fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportSignedChanges));
  fib->ReplaceBlock(data_block(1, pattern(kBlock, 101)), false);
  fib->ReplaceBlock(data_block(3, pattern(kBlock, 103)), false);
  // Block 1 is written, block 3 torn half way, then the process dies.
  File()->failAtWrite = File()->writes + 2;
  // The data writes happen in Flush: the first one stores block 1 and the second one, for block 3,
  // hits the injected failure.
  EXPECT_THAT(what_of([&] { fib->Flush(); }), HasSubstr("injected write failure"));
  // Dropping the handles without Complete and reopening the storage stands for the process dying;
  // what follows can rely only on what was made durable.
  fib.reset();
  record.reset();
  storage->Reopen();
  // Turns the fault off, so that later use of the file is not disturbed by it.
  File()->failAtWrite = 0;
  // Keeps the file as the crash left it, with the new block 1 and a half-written block 3. The
  // repair is measured against these bytes, not against the data the test wanted to write.
  const std::vector<std::uint8_t> onDisk = File()->bytes;
  ASSERT_EQ(onDisk.size(), 4 * kBlock);

  record = storage->OpenRecord("disk.vmdk");
  ASSERT_TRUE(record->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_EQ(pending_of(*record), (std::list<std::uint64_t>{1, 3})) << "the marks were durable before the writes";
  EXPECT_NE(recorded_digest(*record, 1), md5(onDisk, kBlock, kBlock)) << "the crash left record and file apart";

  log_capture_t log;
  // Opening re-reads the blocks on the pending list and corrects their digests. The file is not
  // changed, so even a read-only opening can do this; the torn block 3 is accepted as it stands.
  fib = CExtFib::Open(record, storage->internals, Spec(kExtFibImportSignedChanges), true);
  EXPECT_THAT(log.text(), HasSubstr("There are [2] commit-pending blocks."));
  expect_record_matches_file(*record, onDisk);
  EXPECT_TRUE(pending_of(*record).empty());
  EXPECT_TRUE(record->GetFibContentMeta().IsUpdateInProgress()) << "until the next Complete";

  // Exports the repaired FIB as a second check, so that the data read through it is compared as
  // well as the digests.
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk.vmdk", 0, kBlock);
  fib->ExportFileBase(point, false);
  const std::string restored = point->Restore();
  EXPECT_TRUE(testsupport::same_bytes(std::vector<std::uint8_t>(restored.begin(), restored.end()), onDisk));
}

TEST_F(ExtFibOpenTest, OpeningNeedsAnAttachedFile) {
  // In both states no file is attached, so Open must refuse before it looks for one.
  for (const std::int8_t state : {0, 1}) {
    record->SetState(state);
    EXPECT_EQ(first_msg_of([&] { CExtFib::Open(record, storage->internals, Spec(0), true); }),
              "The external FIB has no replicated file system object.");
  }
  // The loop left the state at 1, so this goes through the restart of an unfinished creation and
  // ends with the file attached.
  Written(1);
  // Removes the file while the record still says it is attached, which must give a different error
  // from the one above.
  storage->fs->files.clear();
  const std::string text = what_of([&] { CExtFib::Open(record, storage->internals, Spec(0), true); });
  EXPECT_THAT(text, HasSubstr("External FIB refers to non-existing file. FIB: [disk.vmdk]."));
  EXPECT_THAT(text, HasSubstr("Failed to open external FIB. FIB: [disk.vmdk]. replicated file: "
                              "[absPath://0x00000000=/replica/disk.vmdk;]."));
}

TEST_F(ExtFibOpenTest, CreationInModeZeroMakesTheFileAndRefusesAnExistingOne) {
  // 131082 bytes make three blocks, the last only 10 bytes long. Nothing is appended, so the size
  // has to come from the new file itself.
  fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportSignedChanges, 2 * kBlock + 10));
  EXPECT_EQ(record->GetState(), 2);
  ASSERT_TRUE(File());
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), 2 * kBlock + 10) << "the new file counts as zero-filled";
  bool sparse = false;
  // The return value tells whether the question could be answered; `sparse` means something only
  // when it is true, hence the ASSERT.
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(2, sparse));
  EXPECT_TRUE(sparse);
  fib.reset();

  auto other = storage->Record("other.vmdk", "/replica/other.vmdk");
  // A file that this record did not create; mode 0 must not take it over.
  storage->fs->Add(identity_of("/replica/other.vmdk"), pattern(10, 1));
  SExtFibAttachSpec spec = Spec(kExtFibImportSignedChanges);
  spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of("/replica/other.vmdk"));
  EXPECT_EQ(first_msg_of([&] { CExtFib::BeginUpdate(other, storage->internals, spec); }),
            "There are VM files created by another job.");
  // The state must stay 0. Had it moved to 1, the next attempt would take the foreign file for its
  // own unfinished creation and delete it.
  EXPECT_EQ(other->GetState(), 0);
}

TEST_F(ExtFibOpenTest, AnUnfinishedCreationIsRolledBackAndStartedAgain) {
  // The leftover is 300 patterned bytes while the new file is to have 100 zeros, so a reused or
  // merely truncated file would fail the comparison below.
  storage->fs->Add(identity_of(kPath), pattern(300, 1));
  record->SetState(1);
  log_capture_t log;
  fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportSignedChanges, 100));
  EXPECT_THAT(log.text(), HasSubstr("Last attempt to create external FIB was not completed. Removing replicated file "
                                    "if it exists."));
  EXPECT_EQ(storage->fs->deletions, 1);
  EXPECT_TRUE(testsupport::same_bytes(File()->bytes, std::vector<std::uint8_t>(100, 0)));
  EXPECT_EQ(record->GetState(), 2);
}

TEST_F(ExtFibOpenTest, ImportModesOfAnExistingFile) {
  auto bytes = pattern(2 * kBlock + 5, 4);
  storage->fs->Add(identity_of(kPath), bytes);
  EXPECT_THAT(first_msg_of([&] {
                // The lambda is called on the spot to build a spec whose identity matches the
                // record's path, `/none`, where no file exists.
                CExtFib::BeginUpdate(storage->Record("x", "/none"), storage->internals, [&] {
                  auto spec = Spec(kExtFibImportIndex);
                  spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of("/none"));
                  return spec;
                }());
              }),
              "The external FIB creation spec. requires existence of the imported file. File "
              "[absPath://0x00000000=/none;] does not exist. Import mode: [Index existing file.]");
  // The file exists here, so the error comes from the mode value alone. The same record is then
  // used for a valid import, so the refusal must leave it usable.
  EXPECT_EQ(first_msg_of([&] { CExtFib::BeginUpdate(record, storage->internals, Spec(3)); }),
            "Unexpected mode of the external FIB import: [3]");

  fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportIndex));
  expect_record_matches_file(*record, bytes);
  fib.reset();

  // A second record on the same file, so that the index made above cannot influence the result.
  auto zeroFilled = storage->Record("z.vmdk", kPath);
  SExtFibAttachSpec spec = Spec(kExtFibImportZeroFilled);
  fib = CExtFib::BeginUpdate(zeroFilled, storage->internals, spec);
  // The size is taken from the file, 131077 bytes, although its content is not read.
  EXPECT_EQ(zeroFilled->GetFibContentMeta().GetFibSize(), bytes.size());
  bool sparse = false;
  ASSERT_TRUE(fib->TryCheckBlockIsSparse(0, sparse));
  EXPECT_TRUE(sparse) << "not read: counted as zero-filled";
}

TEST_F(ExtFibOpenTest, ASmallVmdkOfAnotherSizeIsReindexedOtherFilesAreRefused) {
  fib = CExtFib::BeginUpdate(record, storage->internals, Spec(kExtFibImportSignedChanges));
  // A 500-byte FIB, far below one block; the file is then swapped for one of 700 bytes to create
  // the mismatch.
  fib->AppendBlock(data_block(0, pattern(500, 1)));
  fib->Complete();
  fib.reset();
  File()->bytes = pattern(700, 2);
  log_capture_t log;
  fib = CExtFib::Open(record, storage->internals, Spec(kExtFibImportSignedChanges), true);
  EXPECT_THAT(log.text(), HasSubstr("Found small FIB [disk.vmdk] probably updated incorrectly during V3 fail-over. "
                                    "Re-sync will be performed."));
  expect_record_matches_file(*record, File()->bytes);
  fib.reset();

  auto img = storage->Record("disk.img", kPath);
  // State and descriptor are set by hand, giving a record that declares 100 bytes without creating
  // another file.
  img->SetState(2);
  img->GetFibContentMeta().AppendBlock(0, 100, SDigestBytes(md5(pattern(100, 1), 0, 100)), 0, nullptr);
  // The sizes, 100 and 700, are both below a block, just as in the accepted case; the FIB name
  // `disk.img` is what makes the difference.
  EXPECT_EQ(first_msg_of([&] { CExtFib::Open(img, storage->internals, Spec(kExtFibImportSignedChanges), true); }),
            "The declared size of the external FIB [100] and the actual size of replicated file are different [700].");

  // Sits exactly on the limit: at 65536 bytes the file no longer counts as small, so even the
  // `.vmdk` FIB is refused.
  File()->bytes = pattern(kBlock, 3);
  EXPECT_EQ(first_msg_of([&] { CExtFib::Open(record, storage->internals, Spec(kExtFibImportSignedChanges), true); }),
            "The declared size of the external FIB [700] and the actual size of replicated file are different "
            "[65536].")
      << "a file of one whole block is no control file";
}

TEST_F(ExtFibOpenTest, OnlyAWritableOpeningGrowsAFileThatMustBeExpanded) {
  Written(1);
  File()->expandable = true;
  // The spec asks for three blocks and the file has one. The read-only opening leaves it alone and
  // still succeeds.
  fib = CExtFib::Open(record, storage->internals, Spec(kExtFibImportSignedChanges, 3 * kBlock), true);
  EXPECT_EQ(File()->bytes.size(), kBlock);
  EXPECT_EQ(storage->fs->constraints.back(), stglib::shared::EReadOnly);
  // The earlier FIB is released only once this call has returned, so both are open during the
  // growth.
  fib = CExtFib::Open(record, storage->internals, Spec(kExtFibImportSignedChanges, 3 * kBlock), false);
  EXPECT_EQ(File()->bytes.size(), 3 * kBlock);
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), 3 * kBlock);
}

TEST_F(ExtFibOpenTest, ResyncClearAndDeleteMoveTheStateWord) {
  Written(2);
  // Filled with 7 rather than 0, so the added block holds real data that the resync has to read.
  File()->bytes.resize(3 * kBlock, 7);
  CExtFib::Resync(record, storage->internals);
  expect_record_matches_file(*record, File()->bytes);

  // Detaches the record by its state word only; neither the descriptors nor the file are removed,
  // as the deletion below still finds the file.
  CExtFib::ClearMeta(record, storage->internals);
  EXPECT_EQ(record->GetState(), 0);
  EXPECT_EQ(record->GetFibContentMeta().GetBlocksCount(), 3u) << "the descriptors stay";

  // Marks the record attached again, undoing ClearMeta before the file is deleted.
  record->SetState(2);
  CExtFib::DeleteReplicatedFile(record, storage->internals);
  EXPECT_EQ(File(), nullptr);
  EXPECT_EQ(record->GetState(), 0);
}

TEST_F(ExtFibOpenTest, FullResyncIndexesTheWholeFileReadOnly) {
  const auto bytes = pattern(kBlock + 99, 5);
  storage->fs->Add(identity_of(kPath), bytes);
  // Starts from a record in state 0 and a file that is already there, and both attaches the file
  // and indexes its two blocks, 65536 and 99 bytes.
  CExtFib::FullResync(record, storage->internals, 0, nullptr);
  EXPECT_EQ(storage->fs->constraints.back(), stglib::shared::EReadOnly);
  EXPECT_EQ(record->GetState(), 2);
  expect_record_matches_file(*record, bytes);
}

TEST_F(ExtFibOpenTest, MetadataImportBuildsDescriptorsAndProperties) {
  auto digests = std::make_shared<digest::digests_array_t>(16, 2);
  const auto data = pattern(kBlock, 1);
  const auto digest = md5(data, 0, kBlock);
  digests->SetElement(0, digest.data(), 16);
  // The second block is just one byte long, yet gets the digest of a full block. No file is
  // present and nothing compares digests with data during the import.
  digests->SetElement(1, digest.data(), 16);
  auto props = std::make_shared<cnt::CPropsDictionary>();
  // 65537 bytes round up to two blocks, which is why the array holds two digests.
  CExtFib::ImportMeta(record, props, kBlock + 1, digests, storage->internals);
  EXPECT_EQ(record->GetState(), 2);
  EXPECT_EQ(record->GetFibContentMeta().GetFibSize(), kBlock + 1);
  EXPECT_EQ(recorded_digest(*record, 0), digest);
}

// Has no storage fixture because its test works on real files in a temporary directory.
class ExtFibHostFileTest : public stgtest::fresh_context_test_t {};

TEST_F(ExtFibHostFileTest, AFibOnAHostReplicaRoundTripsThroughCreateUpdateAndExport) {
  stglib::CStgLibContext::Get()->Init(nullptr, nullptr, nullptr);
  // Declared before the objects that use the directory, so it is destroyed after them.
  testsupport::temp_dir_t dir;
  auto file = std::make_shared<stginttest::fault_stg_file_t>();
  auto internals = CStgInternal::Create(stginttest::layer_of(file),
                                        std::make_shared<stglib::shared::CHtExtFs>(dir.path() + "/", false), nullptr,
                                        kBlock, 3, nullptr);
  stglib::shared::CExtFibIdentity identity;
  // The identity holds a path relative to the root given to `CHtExtFs`, so the file appears as
  // `replica.vmdk` inside the temporary directory.
  stglib::shared::SetRelativePath(identity, "replica.vmdk");
  auto record = internals->GetMeta().GetDir()->GetRoot()->CreateExtFib("replica.vmdk", identity);
  SExtFibAttachSpec spec;
  spec.importMode = kExtFibImportSignedChanges;
  // A clone, so the spec does not share an identity object with the local one.
  spec.identity = identity.Clone();

  auto fib = CExtFib::BeginUpdate(record, internals, spec);
  fib->AppendBlock(data_block(0, pattern(kBlock, 1)));
  // Block 1 is never written as data, yet has to read back as 65536 zeros, both from the file and
  // from the export.
  fib->AppendSparseArea(1, kBlock);
  fib->AppendBlock(data_block(2, pattern(1234, 3)));
  // Replaces a block after later ones were appended, so the file must end up with seed 4 in block
  // 0 and not seed 1.
  fib->ReplaceBlock(data_block(0, pattern(kBlock, 4)), false);
  fib->Complete();
  fib.reset();

  // Read through the standard library after Complete, so the check does not depend on the FIB
  // code. Binary mode keeps the bytes untranslated.
  std::ifstream in(dir.path() + "/replica.vmdk", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> expected = pattern(kBlock, 4);
  // Growing with zeros supplies the sparse block 1; with the 1234-byte tail the file comes to
  // 132306 bytes.
  expected.resize(2 * kBlock, 0);
  const auto tail = pattern(1234, 3);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(testsupport::same_bytes(onDisk, expected));

  fib = CExtFib::Open(record, internals, spec, true);
  auto point = std::make_shared<stgtest::test_restore_point_t>("replica.vmdk", 0, kBlock);
  fib->ExportFileBase(point, false);
  const std::string restored = point->Restore();
  EXPECT_TRUE(testsupport::same_bytes(std::vector<std::uint8_t>(restored.begin(), restored.end()), expected));
  // The FIB and the record are let go before the context they belong to is reset.
  fib.reset();
  record.reset();
  internals->ResetContext();
}

}  // namespace extfibopentest
