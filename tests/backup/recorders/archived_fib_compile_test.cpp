// SPDX-License-Identifier: GPL-3.0-or-later
// Archived FIB compilation: a new FIB of the backup folder whose blocks refer to where the blocks
// of a file in older backups already lie, without copying data.
#include "backup/recorders/archived_fib_compile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "compression/digest_engine.h"
#include "core/crypto/keyset_id.h"
#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/throttling.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::archived_compile_test {
namespace {

using rectest::data_fib_block;
using rectest::kBlock;
using rectest::text_of;
using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;
using testing::HasSubstr;
using strings = std::vector<std::string>;

// Tests the compilation at three levels: MakeArchivedBlockInfo turns one restore descriptor into a
// block info, AppendArchivedBlocks and AppendFullArchivedBlocks walk over a whole source, and
// CompileArchivedFib and CompileFullArchivedFib go from a backup on disk to a named FIB. Block
// infos are compared as text made by describe. The sources of the middle level are written as real
// FIBs in memory and exported to a restore point, where single descriptors can then be replaced to
// provoke a refusal.
const std::uint64_t B = kBlock;

std::vector<char> digest_of(const std::string& bytes) {
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<char>(md5.begin(), md5.end());
}

std::string digest_text(const stglib::tstg::CFibBlockInfo& info) {
  const io::block::digest_ref_t& digest = info.GetMetrics().GetDigestRef();
  return std::string(digest.data(), digest.size());
}

// What a compiled block info says, in one comparable line.
std::string describe(const stglib::tstg::CFibBlockInfo& info) {
  const auto location = static_cast<unsigned>(info.GetLocation());
  std::string out = "type " + std::to_string(location) + ", length " + std::to_string(info.GetMetrics().GetLength());
  // The archive and blob parts appear only for the kinds that have them, so a sparse block reads
  // just "type 1, length 3000". The blob part is packed value, blob id and offset: 0x11, 0x22 and
  // 0x33 come out as 17/34/51.
  if (info.IsArchived()) out += ", archive " + std::to_string(info.GetArchiveRef());
  if (info.IsBlockInBlob() || info.IsBlockInBlobReserved())
    out += ", blob " + std::to_string(info.GetPackedValue()) + "/" + std::to_string(info.GetBlobId()) + "/" +
           std::to_string(info.GetBlobOffset());
  return out;
}

TEST(ArchivedBlockInfoTest, EachDescriptorKindBecomesItsLocationInBothModes) {
  const std::vector<char> digest = digest_of("block");
  const auto keySet =
      std::make_shared<crypto::CKeySetId>(crypto::CKeySetId::FromString("00112233445566778899aabbccddeeff"));
  pool::pooled_buffer_t digestBuf(digest.data(), digest.size());
  auto stored = [&](const SDataBlockRef& location) {
    SBlockRestoreDescriptor d;
    d.InitDataBlock(0, location, digestBuf, keySet);
    return d;
  };
  SBlockRestoreDescriptor sparse;
  sparse.InitSparse(3000, digest);
  SBlockRestoreDescriptor archived;
  archived.InitArchived(0, 7, 3000, 0x1234, digest, keySet, "v1");
  SBlockRestoreDescriptor inBlock;
  inBlock.InitBlockInBlock(0, 7, 3000, 0x11, 0x22, 0x33, digest, keySet);
  // The legacy rows append the format number: [1] for a location made by InitPlain, [2] for one
  // made by InitWithSize.
  const std::string cutShort = "Unsupported legacy FIB block format. Block ID: [7], format version: ";
  // Each mode has one expected text, either describe's line or the refusal. Only two rows depend
  // on the mode: a block in block is refused in Archived and keeps its blob place in Full, and a
  // stored block of the current format puts its offset 0x5000, 20480, in the archive reference or
  // in the packed value of a blob place. An archived descriptor keeps its reference 0x1234, 4660,
  // in both.
  const struct {
    const char* what;
    SBlockRestoreDescriptor descriptor;
    std::string archivedMode;  // the description, or the error's first message
    std::string fullMode;
  } cases[] = {
      {"sparse", sparse, "type 1, length 3000", "type 1, length 3000"},
      {"archived", archived, "type 3, length 3000, archive 4660", "type 3, length 3000, archive 4660"},
      {"block in block", inBlock, "Block [7] lies inside another block: an archived FIB cannot refer to it.",
       "type 4, length 3000, blob 17/34/51"},
      {"stored, current format", stored(SDataBlockRef::InitInBlock(0x5000, 255, 3000, 4096, 3000)),
       "type 3, length 3000, archive 20480", "type 5, length 3000, blob 20480/65535/2147483136"},
      {"stored, legacy RBK format", stored(SDataBlockRef::InitPlain(0x5000)), cutShort + "[1]", cutShort + "[1]"},
      {"stored, legacy KSF format", stored(SDataBlockRef::InitWithSize(0x5000, 3000)), cutShort + "[2]",
       cutShort + "[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto mode : {EArchivedCompileMode::Archived, EArchivedCompileMode::Full}) {
      const std::string& expected = mode == EArchivedCompileMode::Archived ? c.archivedMode : c.fullMode;
      stglib::tstg::CFibBlockInfo info;
      const std::string error =
          testsupport::first_msg_of([&] { info = MakeArchivedBlockInfo(c.descriptor, 7, 3000, mode); });
      // A refusal leaves info unfilled, so only the message is compared. An unexpected refusal
      // fails here as well, and a missing one fails at the describe comparison below, because the
      // same text serves both.
      if (error != testsupport::kNoException) {
        EXPECT_EQ(error, expected);
        continue;
      }
      EXPECT_EQ(describe(info), expected);
      EXPECT_EQ(digest_text(info), std::string(digest.begin(), digest.end())) << "the digest goes with the block";
      // InitSparse takes no key set, so there is none to look for. For the others the pointer is
      // asserted before it is dereferenced.
      if (!c.descriptor.IsSparse()) {
        ASSERT_TRUE(info.GetMetrics().GetSharedMember());
        EXPECT_TRUE(info.GetMetrics().GetSharedMember()->Equals(*keySet)) << "the key set goes with the block";
      }
    }
  }
}

TEST(ArchivedBlockInfoTest, StoredReferenceBeyond32BitsIsRefused) {
  pool::pooled_buffer_t digest(16);
  SBlockRestoreDescriptor d;
  // 0x100000000 is 4294967296, one more than the largest 32-bit value, so the reference must be
  // refused and not cut down to 0. The message has to name the offset.
  d.InitDataBlock(0, SDataBlockRef::InitUncompressed(0x100000000ull, 3000), digest, nullptr);
  for (const auto mode : {EArchivedCompileMode::Archived, EArchivedCompileMode::Full})
    EXPECT_THAT(testsupport::what_of([&] { MakeArchivedBlockInfo(d, 1, 3000, mode); }), HasSubstr("4294967296"));
}

// Notes each batch of block references appended to the FIB it hides.
class batch_recording_fib_t final : public rectest::forwarding_fib_t {
 public:
  using rectest::forwarding_fib_t::forwarding_fib_t;
  void AppendArchBlocks(std::uint64_t first, const std::vector<stglib::tstg::CFibBlockInfo>& blocks) override {
    // Noted before the call is passed on, so a batch that throws further down is still listed.
    batches.emplace_back(first, blocks.size());
    rectest::forwarding_fib_t::AppendArchBlocks(first, blocks);
  }

  // (first block, count) per call.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> batches;
};

using batches_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A source file of `count` blocks as the restore engine sees it: exported from a FIB holding data
// in its first, its 1001st and its last (short) block and sparse blocks between.
std::shared_ptr<stgtest::test_restore_point_t> source_of(rectest::mem_storage_t& stg, std::uint64_t count) {
  const auto fib = stg.Begin("source");
  fib->AppendBlock(data_fib_block(0, text_of(1, count == 1 ? 700 : B)));
  // With a count of 2500, blocks 0, 1000 and 2499 hold data. When the count is 1001, block 1000 is
  // also the last one and takes the 700-byte length; when it is 1, block 0 does, and this loop
  // does not run.
  for (std::uint64_t i = 1; i < count; ++i) {
    if (i == 1000 || i == count - 1)
      fib->AppendBlock(data_fib_block(i, text_of(i, i == count - 1 ? 700 : B)));
    else
      fib->AppendBlock(io::block::CreateSparseFibBlock(i * B, i, B));
  }
  fib->Complete();
  // Starts with size 0; the export from the completed FIB supplies what the tests later read from
  // it: file size, descriptors and digests.
  const auto point = std::make_shared<stgtest::test_restore_point_t>("source", 0, B);
  std::dynamic_pointer_cast<stglib::shared::IFileLayer>(stg.folder->TryOpenFileLayer("source", true))
      ->ExportFileBase(point, false);
  return point;
}

// 2500 blocks split as 1001 + 1000 + 499. The smaller counts sit on the edges: 1001 fills the
// first batch exactly and must not be followed by an empty one, and 1002 leaves a batch of a
// single block.
TEST(AppendArchivedBlocksTest, BatchesOfAThousandAfterAFirstOfAThousandAndOne) {
  const struct {
    std::uint64_t count;
    batches_t expected;
  } cases[] = {
      {2500, {{0, 1001}, {1001, 1000}, {2001, 499}}},
      {1, {{0, 1}}},
      {1001, {{0, 1001}}},
      {1002, {{0, 1001}, {1001, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    rectest::mem_storage_t stg;
    const auto source = source_of(stg, c.count);
    const auto fib = std::make_shared<batch_recording_fib_t>(stg.Begin("compiled"));
    // Counted in the callback, so 2500 blocks must give 2500 checks and not one per batch.
    std::uint64_t stopChecks = 0;
    AppendArchivedBlocks(*source, *fib, [&] { ++stopChecks; });
    fib->Complete();
    EXPECT_EQ(fib->batches, c.expected);
    EXPECT_EQ(stopChecks, c.count) << "a stop check before every block";
    EXPECT_EQ(fib->GetFibSize(), source->GetFileSize());
    const auto expected = source->GetDigests();
    const auto digests = fib->GetBlockDigests();
    ASSERT_EQ(digests->GetCount(), expected->GetCount());
    for (std::uint64_t i = 0; i < c.count; ++i) {
      std::vector<char> a;
      std::vector<char> b;
      digests->GetElement(i, a);
      expected->GetElement(i, b);
      ASSERT_EQ(a, b) << "digest of block " << i;
    }
    // The stored blocks become archive references to where they lie in the source storage.
    const auto compiled =
        std::dynamic_pointer_cast<stglib::tstg::IIntFib>(stg.folder->TryOpenFileLayer("compiled", true));
    // The last block holds data for every count tried, so it must come out as type 3; its 700
    // bytes also show that the short length is carried over.
    stglib::tstg::CFibBlockInfo last;
    compiled->GetBlockDescriptor(c.count - 1, last);
    EXPECT_EQ(describe(last), "type 3, length 700, archive " +
                                  std::to_string(source->Descriptor(c.count - 1).GetLocation().storageOffset));
  }
}

TEST(AppendArchivedBlocksTest, LegacyBlockStopsTheCompilationWithItsIndexAndFormat) {
  rectest::mem_storage_t stg;
  const auto source = source_of(stg, 2500);
  SBlockRestoreDescriptor legacy;
  legacy.InitDataBlock(0, SDataBlockRef::InitWithSize(0x9000, B), pool::pooled_buffer_t(16), nullptr);
  // Block 1500 falls in the second batch, blocks 1001 to 2000, so the first has been appended by
  // the time the refusal comes and the second is lost as a whole.
  source->SetBlockDescriptor(1500, legacy);
  const auto fib = std::make_shared<batch_recording_fib_t>(stg.Begin("compiled"));
  EXPECT_EQ(testsupport::first_msg_of([&] { AppendArchivedBlocks(*source, *fib, nullptr); }),
            "Unsupported legacy FIB block format. Block ID: [1500], format version: [2]");
  EXPECT_EQ(fib->batches, (batches_t{{0, 1001}})) << "the batch holding the block never reached the FIB";
}

TEST(AppendArchivedBlocksTest, FullCompilationAppendsOneByOneAndKeepsBlocksInsideBlocks) {
  rectest::mem_storage_t stg;
  const auto source = source_of(stg, 3);
  SBlockRestoreDescriptor inBlock;
  // Takes the place of the sparse block 1. The offset 0x400 is the 1024 at the end of the expected
  // text.
  inBlock.InitBlockInBlock(0, 1, B, 0x11, 0x22, 0x400, digest_of("x"), nullptr);
  source->SetBlockDescriptor(1, inBlock);
  {
    const auto fib = stg.Begin("full");
    EXPECT_EQ(AppendFullArchivedBlocks(*source, *fib), 3u);
    stglib::tstg::CFibBlockInfo info;
    fib->GetBlockDescriptor(1, info);
    EXPECT_EQ(describe(info), "type 4, length 65536, blob 17/34/1024");
    fib->GetBlockDescriptor(2, info);
    EXPECT_EQ(describe(info), "type 5, length 700, blob " +
                                  std::to_string(source->Descriptor(2).GetLocation().storageOffset) +
                                  "/65535/2147483136");
  }
  // The batched compilation must not take the block's missing location for a stored block's.
  const auto fib = stg.Begin("batched");
  EXPECT_EQ(testsupport::first_msg_of([&] { AppendArchivedBlocks(*source, *fib, nullptr); }),
            "Block [1] lies inside another block: an archived FIB cannot refer to it.");
}

TEST(AppendArchivedBlocksTest, DescriptorsThatDoNotCoverTheFileAreRefused) {
  rectest::mem_storage_t stg;
  const auto fib = stg.Begin("compiled");
  // A size of 2 * B + 1 takes three blocks, and none of them has been given a descriptor. Both
  // compilations must stop at block 0 rather than make up a reference for it.
  stgtest::test_restore_point_t unset("source", 2 * B + 1, B);
  EXPECT_EQ(testsupport::first_msg_of([&] { AppendArchivedBlocks(unset, *fib, nullptr); }),
            "Restore descriptor is uninitialized. FIB block ID: [0]");
  EXPECT_EQ(testsupport::first_msg_of([&] { AppendFullArchivedBlocks(unset, *fib); }),
            "Restore descriptor is uninitialized. FIB block ID: [0]");
}

// Source backups on disk, opened by path as the recorder's cache opens them; the compiled FIB
// goes into a storage in memory.
class CompileArchivedFibTest : public backuptest::host_context_test_t {
 protected:
  // The source ends up in folder "vm" with a full data block, a sparse block and a 900-byte block.
  // It has to be committed and closed because the compilations open it again by path.
  void SetUp() override {
    backuptest::host_context_test_t::SetUp();
    m_path = m_dir / "source.ksf";
    const auto storage = backuptest::create_storage(m_path, B);
    const auto fib = storage->CreateFolder("vm")->BeginIntFIBWrite("disk.img", nullptr, rectest::lz4_options());
    fib->AppendBlock(data_fib_block(0, text_of(1, B)));
    fib->AppendBlock(io::block::CreateSparseFibBlock(B, 1, B));
    fib->AppendBlock(data_fib_block(2, text_of(3, 900)));
    auto props = std::make_shared<cnt::CPropsDictionary>();
    props->SetMbs("origin", "source disk");
    fib->SetProps(props);
    fib->Complete();
    backuptest::commit_and_close(storage);
  }

  // The folders are handed over as functions that capture the fixture, so a target must not
  // outlive it. Each call makes a fresh cache, so no compilation finds a source left open by an
  // earlier one. The rollback function is set even when hasRollback is false.
  SSynthTarget Target(bool withRollback = false) {
    SSynthTarget target;
    target.storage = m_stg.storage;
    target.openFolder = [this] { return m_stg.folder; };
    target.hasRollback = withRollback;
    target.openRollbackFolder = [this] { return m_stg.storage->CreateFolder("rollback"); };
    target.cache = std::make_shared<stglib::cache::CStgsCache>();
    target.openParams = std::make_shared<io::CRepositoryThrottlingCtx>();
    return target;
  }
  std::vector<stglib::CStgItemPath> Sources() const { return {stglib::CStgItemPath(stglib::CStgPath(m_path), "vm")}; }
  std::vector<std::string> Compiled(const std::string& name) {
    const auto fib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(m_stg.folder->TryOpenFileLayer(name, true));
    std::vector<std::string> out;
    // Counts by bytes, so the short last block is included: 2 * 65536 + 900 bytes give three
    // entries. The cast result is used unchecked, so the name has to be that of an existing FIB.
    for (std::uint64_t i = 0; i * B < fib->GetFibSize(); ++i) {
      stglib::tstg::CFibBlockInfo info;
      fib->GetBlockDescriptor(i, info);
      out.push_back(describe(info));
    }
    return out;
  }

  testsupport::temp_dir_t m_dir;
  std::string m_path;
  rectest::mem_storage_t m_stg;
};

SFibRecordingItem item_of(const std::string& name) {
  SFibRecordingItem item;
  item.name = name;
  item.options = *rectest::lz4_options();
  return item;
}

TEST_F(CompileArchivedFibTest, BlocksReferToTheSourceAndPropertiesAreCopied) {
  CompileArchivedFib(Target(), Sources(), "disk.img", item_of("archived.img"));
  const strings blocks = Compiled("archived.img");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_THAT(blocks[0], HasSubstr("type 3, length 65536, archive "));
  EXPECT_EQ(blocks[1], "type 1, length 65536");
  EXPECT_THAT(blocks[2], HasSubstr("type 3, length 900, archive "));
  EXPECT_TRUE(m_stg.IsCompleted("archived.img"));
  const auto fib = m_stg.folder->TryOpenFileLayer("archived.img", true);
  EXPECT_EQ(fib->GetProps()->GetMbs("origin"), "source disk");

  // Opened after the first compilation, so the block count found in it can only come from the full
  // one.
  log_capture_t log;
  CompileFullArchivedFib(Target(), Sources(), "disk.img", item_of("full.img"));
  const strings full = Compiled("full.img");
  ASSERT_EQ(full.size(), 3u);
  EXPECT_THAT(full[0], HasSubstr("type 5, length 65536, blob "));
  EXPECT_EQ(full[1], "type 1, length 65536");
  // 5 and 8 are the lengths of "blob " and "archive ", which leaves just the numbers. The archive
  // reference must reappear as the packed value, followed by the same fixed pair the other tests
  // expect for stored blocks.
  EXPECT_EQ(full[0].substr(full[0].find("blob ") + 5),
            blocks[0].substr(blocks[0].find("archive ") + 8) + "/65535/2147483136")
      << "the same reference, in a reserved blob place";
  EXPECT_TRUE(m_stg.IsCompleted("full.img"));
  EXPECT_THAT(log.text(), HasSubstr("Added [3] archive blocks to FIB"));
}

TEST_F(CompileArchivedFibTest, RefusalsComeBeforeAnyBlockAndNameTheSourceFile) {
  m_stg.Put("taken.img", text_of(9, 100));
  SFibRecordingItem external = item_of("ext.img");
  external.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  // Each row goes through both compilations against the same storage. The first line is the cause
  // and the last one the context added around it, which names the source file even when the cause
  // is about the target.
  const struct {
    const char* what;
    bool rollback;
    SFibRecordingItem item;
    std::string source;
    std::string message;
  } cases[] = {
      {"rollback", true, item_of("new.img"), "disk.img", "Rollback not supported"},
      {"external", false, external, "disk.img", "External FIB not supported"},
      {"existing", false, item_of("taken.img"), "disk.img", "Target FIB [taken.img] already exists"},
      {"no source", false, item_of("new.img"), "missing.img",
       "Source file [missing.img] not found in restore snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const strings batched =
        stginttest::lines_of([&] { CompileArchivedFib(Target(c.rollback), Sources(), c.source, c.item); });
    ASSERT_FALSE(batched.empty());
    EXPECT_EQ(batched.front(), c.message);
    EXPECT_EQ(batched.back(), "tr:Failed to compile archived FIB [" + c.source + "].");
    const strings full =
        stginttest::lines_of([&] { CompileFullArchivedFib(Target(c.rollback), Sources(), c.source, c.item); });
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.front(), c.message);
    EXPECT_EQ(full.back(), "tr:Failed to compile full archived FIB [" + c.source + "].");
  }
  // Finding nothing shows that the refusals came without leaving a target FIB behind, also when
  // the source file does not exist.
  EXPECT_EQ(m_stg.folder->FindFib("new.img"), nullptr);
  EXPECT_EQ(m_stg.folder->FindFib("ext.img"), nullptr);
}

TEST_F(CompileArchivedFibTest, StopEventEndsTheBatchedCompilationBeforeItsFirstBlock) {
  auto evt = std::make_shared<synch::CStopEvt>("thread stop");
  // Signalled before the call, so the very first stop check ends it. The collection is reached
  // through a shared Instance, so the event is taken out again before the expectations; left in,
  // it could stop later tests.
  evt->Signal();
  synch::CStopEvtCollection::Instance()->Register(evt);
  log_capture_t log;
  const strings lines =
      stginttest::lines_of([&] { CompileArchivedFib(Target(), Sources(), "disk.img", item_of("stopped.img")); });
  synch::CStopEvtCollection::Instance()->Remove();
  EXPECT_EQ(lines, (strings{"thread stop", "tr:Failed to compile archived FIB [disk.img]."}));
  EXPECT_THAT(log.text(), HasSubstr("Transform command should be terminated : throwing stop exception."));
  EXPECT_FALSE(m_stg.IsCompleted("stopped.img"));
}

}  // namespace
}  // namespace backup::archived_compile_test
