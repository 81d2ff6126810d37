// SPDX-License-Identifier: GPL-3.0-or-later
// Chains written run by run by the recorders through the write pipeline, found again from one file
// name by chain discovery and restored point by point into files equal to the images they were
// written from: forward chains whose increments hold only the changed blocks, reverse chains whose
// rollbacks hold only the blocks a run overwrote, plain and under a password.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/trad_b_recorder.h"
#include "io/throttling.h"
#include "crypto/crypter/password_key_sets.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/chain_writer.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::chain_writer_test {
namespace {

using kind_t = testsupport::chain_writer_t::kind_t;
const std::uint64_t B = synthtest::kBlock;
constexpr const char* kPassword = "Ch\xC3\xA4in of three";

// Blocks 0 and 2 of image B changed; the size stays.
std::string image_c() {
  std::string s = synthtest::image_b();
  s.replace(0, B, synthtest::chain_text(31, B));
  s.replace(2 * B, B, synthtest::chain_text(32, B));
  return s;
}

const std::vector<std::string>& images() {
  static const std::vector<std::string> all = {synthtest::image_a(), synthtest::image_b(), image_c()};
  return all;
}

// Counts the blocks a storage keeps and how many of them are encrypted.
class stored_blocks_t : public stglib::tstg::IBlocksVisitor {
 public:
  void VisitBlock(std::uint64_t, const std::vector<std::uint8_t>&, const stglib::tstg::keyset_id_ptr_t& keySetId,
                  std::uint8_t, bool, std::uint64_t, std::uint32_t) override {
    ++count;
    if (keySetId) ++encrypted;
  }
  std::uint64_t Finish() override { return 0; }

  std::uint64_t count = 0;
  std::uint64_t encrypted = 0;
};

stored_blocks_t stored_blocks(const std::string& path) {
  stored_blocks_t blocks;
  const auto storage = backuptest::open_read(path);
  storage->VisitStgBlocks(blocks);
  storage->Close();
  return blocks;
}

class ChainWriterTest : public backuptest::host_context_test_t {
 protected:
  // Writes A, B and C as one chain of the kind; the key sets stay with the fixture.
  testsupport::chain_writer_t WriteChain(kind_t kind, bool encrypted) {
    if (encrypted)
      m_keys = std::make_unique<alglib::crypter::SPasswordKeySets>(
          alglib::crypter::MakePasswordKeySets(kPassword, "the hint"));
    // Each chain under its own job name: the folder holds several.
    const std::string job = std::string(kind == kind_t::forward ? "Fwd" : "Rev") + (encrypted ? "Enc" : "");
    testsupport::chain_writer_t writer(m_dir.path(), job, kind, B, m_keys.get());
    for (const std::string& image : images()) writer.Append(image);
    return writer;
  }

  bool RestoresTo(const std::vector<std::string>& chain, const std::string& image) {
    return synthtest::restores_to(m_out.path(), chain, image);
  }

  testsupport::temp_dir_t m_dir;
  testsupport::temp_dir_t m_out;
  std::unique_ptr<alglib::crypter::SPasswordKeySets> m_keys;
};

struct case_t {
  const char* name;
  kind_t kind;
  bool encrypted;
};

const case_t kCases[] = {
    {"forward", kind_t::forward, false},
    {"forward encrypted", kind_t::forward, true},
    {"reverse", kind_t::reverse, false},
    {"reverse encrypted", kind_t::reverse, true},
};

// One chain per case, each a few seconds.
class ChainPointsTest : public ChainWriterTest, public ::testing::WithParamInterface<case_t> {};

TEST_P(ChainPointsTest, EveryPointIsFoundFromItsFileAndRestoresEqual) {
  const case_t& c = GetParam();
  const testsupport::chain_writer_t writer = WriteChain(c.kind, c.encrypted);
  const std::vector<std::string>& files = writer.Files();
  ASSERT_EQ(files.size(), 3u);
  // A new process. The key store lives as long as the process, so a chain is tried without its
  // password before any of its points is unlocked.
  Renew();
  if (c.encrypted) {
    EXPECT_NE(testsupport::what_of([&] { RestoresTo(restore::FindBackupChain(writer.FileOf(0)), images()[0]); }),
              testsupport::kNoException)
        << "restored without the password";
  }
  for (std::size_t point = 0; point < 3; ++point) {
    SCOPED_TRACE(point);
    // Requested file first, full backup last.
    std::vector<std::string> expected;
    if (c.kind == kind_t::forward)
      expected.assign(files.rend() - static_cast<std::ptrdiff_t>(point) - 1, files.rend());
    else
      expected.assign(files.begin() + static_cast<std::ptrdiff_t>(point), files.end());
    const std::vector<std::string> chain = restore::FindBackupChain(writer.FileOf(point));
    ASSERT_EQ(chain, expected);
    const auto keys = c.encrypted ? restore::LoadChainKeySets(chain, kPassword) : nullptr;
    EXPECT_TRUE(RestoresTo(chain, images()[point]));
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainPointsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<case_t>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// A: 7 blocks, block 2 zero. B changes 1 and 4, fills the short block 6 and adds 7 and 8.
// C changes 0 and 2.
TEST_F(ChainWriterTest, IncrementsHoldOnlyTheChangedBlocks) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const testsupport::chain_writer_t writer = WriteChain(kind_t::forward, encrypted);
    EXPECT_TRUE(backuptest::increment_blocks(writer.FileOf(0), "vm", "disk.img").empty()) << "a full FIB first";
    EXPECT_EQ(backuptest::increment_blocks(writer.FileOf(1), "vm", "disk.img"),
              (std::set<std::uint64_t>{1, 4, 6, 7, 8}));
    EXPECT_EQ(backuptest::increment_blocks(writer.FileOf(2), "vm", "disk.img"), (std::set<std::uint64_t>{0, 2}));
    // The zero block is kept sparse.
    const std::uint64_t stored[] = {6, 5, 2};
    for (std::size_t point = 0; point < 3; ++point) {
      const stored_blocks_t blocks = stored_blocks(writer.FileOf(point));
      EXPECT_EQ(blocks.count, stored[point]) << point;
      EXPECT_EQ(blocks.encrypted, encrypted ? stored[point] : 0u) << point;
    }
  }
}

// Each rollback keeps the previous versions of the blocks its run overwrote: blocks 1, 4 and 6
// of A, then blocks 0 and 2 of B, of which 2 was zero and is kept sparse.
TEST_F(ChainWriterTest, RollbacksHoldOnlyThePreviousVersionsOfChangedBlocks) {
  const testsupport::chain_writer_t writer = WriteChain(kind_t::reverse, false);
  EXPECT_EQ(stored_blocks(writer.FileOf(0)).count, 3u);
  EXPECT_EQ(stored_blocks(writer.FileOf(1)).count, 1u);
}

// The default pipeline hands unchanged blocks past the recorder. A run that changes only block 1
// of A leaves blocks 2 to 6 unchanged after it: the new point must still end where A ends, the
// increment hold block 1 alone and the rollback only block 1's previous version.
TEST_F(ChainWriterTest, UnchangedTailAfterTheLastChangedBlockIsKept) {
  ASSERT_TRUE(testsupport::backup_pipeline_cfg(B, nullptr)->IsBlocksSkippingEnabled())
      << "the chains must go the default road";
  std::string changed = synthtest::image_a();
  changed.replace(B, B, synthtest::chain_text(51, B));
  for (const kind_t kind : {kind_t::forward, kind_t::reverse}) {
    SCOPED_TRACE(kind == kind_t::forward ? "forward" : "reverse");
    testsupport::chain_writer_t writer(m_dir.path(), kind == kind_t::forward ? "Fwd" : "Rev", kind, B);
    writer.Append(synthtest::image_a());
    writer.Append(changed);
    EXPECT_TRUE(RestoresTo(restore::FindBackupChain(writer.FileOf(1)), changed));
    EXPECT_TRUE(RestoresTo(restore::FindBackupChain(writer.FileOf(0)), synthtest::image_a()));
    if (kind == kind_t::forward)
      EXPECT_EQ(backuptest::increment_blocks(writer.FileOf(1), "vm", "disk.img"), (std::set<std::uint64_t>{1}));
    else
      EXPECT_EQ(stored_blocks(writer.FileOf(0)).count, 1u) << "the rollback holds block 1 of A alone";
  }
}

// A traditional full backup of an image whose last blocks are zeros: the default pipeline skips
// them, so only the item's size tells the recorder where the file ends. The point restores equal
// and exactly as long, whether the tail ends on a block boundary or inside a block.
TEST_F(ChainWriterTest, TraditionalFullWithASkippedZeroTailRestoresItsWholeSize) {
  ASSERT_TRUE(testsupport::backup_pipeline_cfg(B, nullptr)->IsBlocksSkippingEnabled())
      << "the chains must go the default road";
  struct tail_case_t {
    const char* job;
    std::uint64_t zeros;
  };
  for (const tail_case_t& c : {tail_case_t{"Whole", 3 * B}, tail_case_t{"Part", 2 * B + 100}}) {
    SCOPED_TRACE(c.job);
    const std::string image = synthtest::chain_text(61, 2 * B) + std::string(c.zeros, '\0');
    testsupport::chain_writer_t writer(m_dir.path(), c.job, kind_t::forward, B);
    writer.Append(image);
    EXPECT_TRUE(RestoresTo(restore::FindBackupChain(writer.FileOf(0)), image));
    EXPECT_EQ(stored_blocks(writer.FileOf(0)).count, 2u) << "the zero tail is stored as data";
  }
}

// A run over an image that shrank: the newest point has the new size, the one before keeps its own.
TEST_F(ChainWriterTest, ShrunkImageRestoresEqualInBothKindsOfChain) {
  std::string shrunk = image_c().substr(0, 4 * B + 100);
  shrunk.replace(B, B, synthtest::chain_text(41, B));
  for (const kind_t kind : {kind_t::forward, kind_t::reverse}) {
    SCOPED_TRACE(kind == kind_t::forward ? "forward" : "reverse");
    testsupport::chain_writer_t writer(m_dir.path(), kind == kind_t::forward ? "Fwd" : "Rev", kind, B);
    for (const std::string& image : {images()[1], image_c(), shrunk}) writer.Append(image);
    EXPECT_TRUE(RestoresTo(restore::FindBackupChain(writer.FileOf(2)), shrunk));
    EXPECT_TRUE(RestoresTo(restore::FindBackupChain(writer.FileOf(1)), image_c()));
  }
}

// Chain discovery goes by file names alone. A chain that lost its middle file, or holds another
// chain's increment under the same name, must refuse the point that rests on it: its unchanged
// blocks would come from a version it was not written over (an increment) or does not lead back
// from (a rollback).
TEST_F(ChainWriterTest, APointRefusesAChainThatLostOrSwappedTheFileItRestsOn) {
  std::string otherB = synthtest::image_b();
  otherB.replace(3 * B, B, synthtest::chain_text(71, B));
  struct gap_case_t {
    const char* name;
    kind_t kind;
    bool encrypted;
    bool swapped;
  };
  for (const gap_case_t& c :
       {gap_case_t{"deleted", kind_t::forward, false, false}, gap_case_t{"deleted, encrypted", kind_t::forward, true, false},
        gap_case_t{"another chain's", kind_t::forward, false, true},
        gap_case_t{"reverse, deleted", kind_t::reverse, false, false},
        gap_case_t{"reverse, deleted, encrypted", kind_t::reverse, true, false}}) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    testsupport::temp_dir_t out;
    std::unique_ptr<alglib::crypter::SPasswordKeySets> keys;
    if (c.encrypted)
      keys = std::make_unique<alglib::crypter::SPasswordKeySets>(
          alglib::crypter::MakePasswordKeySets(kPassword, "the hint"));
    testsupport::chain_writer_t writer(dir.path(), "Job", c.kind, B, keys.get());
    for (const std::string& image : images()) writer.Append(image);
    // A forward chain's newest point rests on the middle file, a reverse chain's oldest.
    const std::size_t requested = c.kind == kind_t::forward ? 2 : 0;
    testsupport::temp_dir_t otherDir;
    if (c.swapped) {
      testsupport::chain_writer_t other(otherDir.path(), "Job", c.kind, B);
      other.Append(images()[0]);
      other.Append(otherB);
      testsupport::write_file(writer.FileOf(1), testsupport::read_file(other.FileOf(1)));
    } else {
      ASSERT_EQ(std::remove(writer.FileOf(1).c_str()), 0);
    }
    const std::vector<std::string> chain = restore::FindBackupChain(writer.FileOf(requested));
    ASSERT_EQ(chain.size(), c.swapped ? 3u : 2u);
    const auto loaded = c.encrypted ? restore::LoadChainKeySets(chain, kPassword) : nullptr;
    const std::string what =
        testsupport::what_of([&] { synthtest::restores_to(out.path(), chain, images()[requested]); });
    EXPECT_NE(what.find("The other files of the chain do not rebuild the version of [disk.img] that ["), std::string::npos)
        << what;
    EXPECT_NE(what.find("a file of the chain is missing, or one of them belongs to another chain."), std::string::npos);
    EXPECT_FALSE(testsupport::exists(out.path() + "/restored.img")) << "refused before the target is made";
    // The other end of the chain does not rest on the lost file.
    const std::size_t other = 2 - requested;
    if (c.swapped) {
      EXPECT_TRUE(synthtest::restores_to(out.path(), restore::FindBackupChain(writer.FileOf(1)), otherB))
          << "the swapped-in increment was written over this full backup's version";
    } else {
      EXPECT_TRUE(synthtest::restores_to(out.path(), restore::FindBackupChain(writer.FileOf(other)), images()[other]));
    }
    if (c.kind != kind_t::forward) continue;
    // The next backup reads the previous version the same way: it must not write over a wrong one.
    std::vector<stglib::CStgItemPath> previous;
    for (const std::string& path : chain)
      previous.push_back(stglib::CStgItemPath(stglib::CStgPath(path), testsupport::chain_writer_t::kFolder));
    EXPECT_NE(testsupport::what_of([&] {
                backup::CTbTimePointStat(previous, {testsupport::chain_writer_t::kFile},
                                         std::make_shared<stglib::cache::CStgsCache>(),
                                         std::make_shared<io::CRepositoryThrottlingCtx>(), false);
              }).find("The other files of the chain do not rebuild the version of [disk.img]"),
              std::string::npos);
  }
}
}  // namespace
}  // namespace backup::chain_writer_test
