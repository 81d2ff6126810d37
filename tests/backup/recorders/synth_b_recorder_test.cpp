// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic backup updated in place by three runs, each keeping what it overwrote in a
// rollback storage of its own: the full backup and the rollbacks restore every image of the
// chain byte for byte, and a rollback brings the full backup back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/chain_writer.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::synth_recorder_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;

std::string text(std::uint64_t seed, std::uint64_t size) { return chain_text(seed, size); }

// Block 0 changed, block 2 no longer zero, cut to five blocks and a bit.
std::string image_c() {
  std::string s = image_b().substr(0, 5 * B + 100);
  s.replace(0, B, text(21, B));
  s.replace(2 * B, B, text(22, B));
  return s;
}

class SynthRecorderChainTest : public backuptest::host_context_test_t {
 protected:
  void SetUp() override {
    host_context_test_t::SetUp();
    for (const std::string& path : {m_full, m_r2, m_r3})
      backuptest::commit_and_close(backuptest::create_storage(path, B));
  }

  // One backup run of the image; `rollback` empty for a run without one. The run breaks off
  // after `blocks` blocks unless that is 0.
  void Run(const stglib::CStgItemPath* rollback, const std::string& image, const std::string& previous,
           const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options, std::uint64_t blocks = 0) {
    recorder_t recorder(folder_in(m_full), rollback);
    const auto handle = recorder->StartFibRecording(item_of(kFile, *options), false);
    if (blocks == 0)
      write_image(*handle, image, previous);
    else
      write_failed(*handle, image, previous, blocks);
  }
  void Run(const std::string& rollback, const std::string& image, const std::string& previous,
           const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options, std::uint64_t blocks = 0) {
    const stglib::CStgItemPath path = folder_in(rollback);
    Run(rollback.empty() ? nullptr : &path, image, previous, options, blocks);
  }

  // A in full, then B with rollback R2.
  void RunFirstTwo() {
    auto first = plain_options();
    first->InitialSize = image_a().size();
    Run("", image_a(), "", first);
    Run(m_r2, image_b(), image_a(), plain_options());
  }
  // The three runs: A in full, then B and C with rollbacks R2 and R3.
  void RunChain(const std::shared_ptr<stglib::tstg::SFibRecordOptions>& lastOptions) {
    RunFirstTwo();
    Run(m_r3, image_c(), image_b(), lastOptions);
  }
  void UndirFrom(const stglib::CStgItemPath& rollback) {
    recorder_t recorder(folder_in(m_full), &rollback);
    recorder->Undir(plain_options());
  }

  bool RestoresTo(const std::vector<std::string>& chain, const std::string& image) {
    return restores_to(m_dir.path(), chain, image);
  }

  // The kind of the file's item in the folder: 3 internal FIB, 4 patch; 0 when absent.
  std::int32_t KindIn(const std::string& path) {
    const auto storage = backuptest::open_read(path);
    const auto folder = storage->OpenFolder(kFolder);
    std::vector<stglib::tstg::SStgItemInfo> items;
    if (folder) folder->EnumItems(items);
    storage->Close();
    for (const auto& item : items)
      if (item.name == kFile) return item.kind;
    return 0;
  }

  std::shared_ptr<stglib::tstg::IFibSummary> FindIn(const std::string& path) {
    const auto storage = backuptest::open_read(path);
    const auto folder = storage->OpenFolder(kFolder);
    auto summary = folder ? folder->FindFib(kFile) : nullptr;
    storage->Close();
    return summary;
  }

  testsupport::temp_dir_t m_dir;
  const std::string m_full = m_dir / "JobD2026-12-03T220000.ksf";
  const std::string m_r2 = m_dir / "JobD2026-12-01T220000.ksr";
  const std::string m_r3 = m_dir / "JobD2026-12-02T220000.ksr";
};

// The same runs, for the longer cases.
class SynthRecorderChainSlowTest : public SynthRecorderChainTest {};

std::shared_ptr<stglib::tstg::SFibRecordOptions> copy_on_write() {
  auto options = plain_options();
  options->CopyOnWrite = true;
  return options;
}

TEST_F(SynthRecorderChainTest, FullBackupAndRollbacksRestoreEveryImage) {
  RunChain(plain_options());
  EXPECT_TRUE(RestoresTo({m_full}, image_c()));
  EXPECT_TRUE(RestoresTo({m_r3, m_full}, image_b()));
  EXPECT_TRUE(RestoresTo({m_r2, m_r3, m_full}, image_a()));
  EXPECT_EQ(KindIn(m_r3), 4) << "an update in place keeps a patch";

  UndirFrom(folder_in(m_r3));
  EXPECT_TRUE(RestoresTo({m_full}, image_b())) << "the rollback brings the full backup back";
  EXPECT_TRUE(RestoresTo({m_r2, m_full}, image_a()));
}

TEST_F(SynthRecorderChainSlowTest, CopyOnWriteKeepsAFullCopyMarkedForRollback) {
  RunChain(copy_on_write());
  EXPECT_EQ(KindIn(m_r3), 3);
  const auto copy = std::dynamic_pointer_cast<stglib::tstg::CIntFibSummary>(FindIn(m_r3));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsUpdateCompleted());
  EXPECT_TRUE(copy->HasUndirInfo());
  EXPECT_EQ(copy->GetFibSize(), image_b().size());
  EXPECT_TRUE(RestoresTo({m_full}, image_c()));
  EXPECT_TRUE(RestoresTo({m_r3, m_full}, image_b()));
  EXPECT_TRUE(RestoresTo({m_r2, m_r3, m_full}, image_a()));

  UndirFrom(folder_in(m_r3));
  EXPECT_TRUE(RestoresTo({m_full}, image_b()));
}

TEST_F(SynthRecorderChainSlowTest, RollbackUndoesABrokenRunWhereverItsPatchLies) {
  struct case_t {
    const char* name;
    bool sameStorage;
  };
  for (const case_t& c : {case_t{"rollback storage", false}, case_t{"rollback folder of the full backup", true}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {m_full, m_r2, m_r3}) {
      std::remove(path.c_str());
      backuptest::commit_and_close(backuptest::create_storage(path, B));
    }
    RunFirstTwo();
    const stglib::CStgItemPath rollback =
        c.sameStorage ? stglib::CStgItemPath(stglib::CStgPath(m_full), "rollback") : folder_in(m_r3);
    Run(&rollback, image_c(), image_b(), plain_options(), 3);
    const auto broken = FindIn(m_full);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->IsUpdateCompleted());
    UndirFrom(rollback);
    const auto undone = FindIn(m_full);
    ASSERT_NE(undone, nullptr);
    EXPECT_TRUE(undone->IsUpdateCompleted());
    EXPECT_TRUE(RestoresTo({m_full}, image_b()));
    EXPECT_TRUE(RestoresTo({m_r2, m_full}, image_a()));
  }
}

// A source that hands over only its changed blocks, as a changed-block tracker does, and tells
// the new size: a size that grows or shrinks within the short last block leaves that block to
// the recorder to pad or cut. Here the block is encrypted.
TEST_F(SynthRecorderChainTest, EncryptedLastBlockPaddedAndCutByTheSourceSizeStaysEncryptedAndRestores) {
  const auto keys = alglib::crypter::MakePasswordKeySets("resize", "");
  for (const std::string& path : {m_full, m_r2, m_r3}) {
    std::remove(path.c_str());
    const auto storage = backuptest::create_storage(path, B);
    storage->UpdateKeySet(keys.stored);
    backuptest::commit_and_close(storage);
  }
  // The writer encrypts with the storage key set, which it holds unlocked.
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(keys.storage);
  const std::string a = text(1, 2 * B + B / 2);
  std::string b = a + std::string(B / 2, '\0');
  b.replace(0, B, text(2, B));
  std::string c = b.substr(0, a.size());
  c.replace(B, B, text(3, B));
  const struct {
    const std::string* rollback;
    const std::string& image;
    std::vector<std::uint64_t> changed;
  } runs[] = {{nullptr, a, {0, 1, 2}}, {&m_r2, b, {0}}, {&m_r3, c, {1}}};
  for (const auto& run : runs) {
    const stglib::CStgItemPath rollback = folder_in(run.rollback ? *run.rollback : m_full);
    recorder_t recorder(folder_in(m_full), run.rollback ? &rollback : nullptr);
    auto options = plain_options();
    options->CryptoPolicy = io::block::crypto_policy_t(true, keys.storage->GetId(), true);
    backup::SFibRecordingItem item = item_of(kFile, *options);
    item.itemSize = run.image.size();
    const auto handle = recorder->StartFibRecording(item, false);
    testsupport::crypting_area_writer_t writer(keys.storage, handle->GetRecorder());
    for (const std::uint64_t id : run.changed)
      writer.ProcessArea(
          io::area::CDataArea::CreateShared(id, itemlayertest::data_fib_block(id, run.image.substr(id * B, B))));
    handle->SetProps(props_of(run.image));
    ASSERT_EQ(testsupport::what_of([&] { writer.Finalize(std::make_shared<synch::completion_port_t>()); }),
              testsupport::kNoException);
  }
  {
    const auto storage = backuptest::open_read(m_full);
    const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(storage->TryGetFileLayer(kFolder, kFile));
    ASSERT_NE(fib, nullptr);
    EXPECT_EQ(fib->GetFibSize(), c.size());
    EXPECT_TRUE(fib->ReadBlockEx(2)->GetDataBlock().IsEncrypted()) << "the cut block is stored in clear";
    storage->Close();
  }
  Renew();
  const auto chainKeys = restore::LoadChainKeySets({m_r2, m_r3, m_full}, "resize");
  EXPECT_TRUE(RestoresTo({m_full}, c));
  EXPECT_TRUE(RestoresTo({m_r3, m_full}, b));
  EXPECT_TRUE(RestoresTo({m_r2, m_r3, m_full}, a));
}

}  // namespace
}  // namespace backup::synth_recorder_test
