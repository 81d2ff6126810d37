// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic backup run that stops anywhere leaves storages that open at a state the rollback
// can undo: the full backup's FIBs never hold blocks whose previous version is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "restore/file_restore.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace backup::synth_crash_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;
constexpr const char* kOther = "other.img";

std::string text(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("crash", seed, size); }
std::string image_a() { return text(1, 4 * B + 10); }
std::string image_b() {
  std::string s = image_a();
  s.replace(B, B, text(2, B));
  s.replace(3 * B, B, text(3, B));
  return s;
}

class SynthRollbackDurabilityTest : public backuptest::host_context_test_t {
 protected:
  bool RestoresTo(const std::string& storage, const std::string& name, const std::string& image) {
    const std::string expected = m_dir / "expected.img";
    testsupport::write_file(expected, image);
    const std::string target = m_dir / "restored.img";
    stglib::CKolvafsLink link;
    link.name = name;
    link.folder = kFolder;
    restore::RestoreFileFromLocalBackup(restore::OpenChainRestoreContext(restoretest::storage_paths({storage})), link,
                                        target, nullptr);
    return restoretest::files_equal(target, expected);
  }

  testsupport::temp_dir_t m_dir;
};

// Another FIB of the full backup completes while the update of the first one is still running:
// that commit of the full backup's storage carries the first FIB's replaced blocks, so the patch
// keeping their previous version in the rollback storage must be committed before it.
TEST_F(SynthRollbackDurabilityTest, APatchElsewhereIsCommittedBeforeAnyCommitOfItsFibsStorage) {
  const std::string full = m_dir / "JobD2026-12-02T220000.ksf";
  const std::string rollback = m_dir / "JobD2026-12-01T220000.ksr";
  for (const std::string& path : {full, rollback}) backuptest::commit_and_close(backuptest::create_storage(path, B));
  {
    recorder_t first(folder_in(full), nullptr);
    write_image(*first->StartFibRecording(item_of(kFile, *plain_options()), false), image_a(), "");
  }
  const std::string fullCopy = m_dir / "JobD2026-12-04T220000.ksf";
  const std::string rollbackCopy = m_dir / "JobD2026-12-03T220000.ksr";
  {
    const stglib::CStgItemPath rollbackFolder = folder_in(rollback);
    recorder_t run(folder_in(full), &rollbackFolder);
    const auto handle = run->StartFibRecording(item_of(kFile, *plain_options()), false);
    ASSERT_TRUE(handle->IsIncremental());
    const auto recorder = handle->GetRecorder();
    for (std::uint64_t id = 0; id < 4; ++id) recorder->ProcessArea(block_area(id, image_b(), image_a()));
    // A new FIB completes: a commit of the full backup's storage alone.
    write_image(*run->StartFibRecording(item_of(kOther, *plain_options()), false), text(9, B), "");
    // The power goes now.
    std::filesystem::copy_file(full, fullCopy);
    std::filesystem::copy_file(rollback, rollbackCopy);
  }
  const stglib::CStgItemPath rollbackFolder = folder_in(rollbackCopy);
  recorder_t repair(folder_in(fullCopy), &rollbackFolder);
  repair->Undir(plain_options());
  repair.Close();
  EXPECT_TRUE(RestoresTo(fullCopy, kFile, image_a())) << "the rollback lost blocks of the previous version";
  // The new FIB was the broken run's own, which the rollback takes out of the full backup.
  EXPECT_THAT([&] { RestoresTo(fullCopy, kOther, text(9, B)); },
              testing::ThrowsMessage<std::exception>(testing::HasSubstr("There is no FIB [other.img]")));
}

const std::string kTarget = "full.ksf";
const std::string kRollback = "rollback.ksr";
const std::string kSecond = "second.img";

stglib::CStgItemPath folder_on_platform(const std::string& path) {
  return synthtest::folder_on_platform(path, kFolder);
}

// Six blocks and a short tail each; the run changes three blocks of the first and cuts the
// second by two blocks after changing one.
std::string first_b() { return text(31, 6 * B + 300); }
std::string first_c() {
  std::string s = first_b();
  s.replace(0, B, text(32, B));
  s.replace(2 * B, B, text(33, B));
  s.replace(5 * B, B, text(34, B));
  return s;
}
std::string second_b() { return text(41, 6 * B + 900); }
std::string second_c() {
  std::string s = second_b().substr(0, 4 * B + 17);
  s.replace(B, B, text(42, B));
  return s;
}

std::shared_ptr<stglib::tstg::SFibRecordOptions> flush_every_4_blocks() {
  auto options = plain_options();
  options->FlushSettings = stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDataPeriodBlocks, 4);
  return options;
}

class SynthRecorderCrashSlowTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
    stglib::CStgLibContext::Get()->AddFactory(kPlatform, m_factory);
    // The state before the run: both FIBs hold B, the rollback storage is empty.
    for (const std::string& path : {kTarget, kRollback}) m_factory->Create(path, B, {kFolder});
    recorder_t first(folder_on_platform(kTarget), nullptr);
    write_image(*first->StartFibRecording(item_of(kFile, *plain_options()), false), first_b(), "");
    write_image(*first->StartFibRecording(item_of(kSecond, *plain_options()), false), second_b(), "");
    first.Close();
    for (const std::string& path : {kTarget, kRollback}) m_base[path] = m_factory->files[path]->bytes;
  }
  void TearDown() override {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }

  // Fresh files at the state before the run, sharing one cut.
  void Reset(bool powerCut) {
    const auto cut = std::make_shared<write_cut_t>();
    cut->powerCut = powerCut;
    for (const std::string& path : {kTarget, kRollback}) {
      auto file = make_file(path, cut);
      file->bytes = m_base[path];
      m_factory->files[path] = file;
    }
  }
  // What reached the files, as new files that take every write.
  void Reopen() {
    const auto cut = std::make_shared<write_cut_t>();
    for (const std::string& path : {kTarget, kRollback}) {
      auto file = make_file(path, cut);
      file->bytes = m_factory->files[path]->bytes;
      m_factory->files[path] = file;
    }
  }

  // The run under test: both FIBs updated with rollback, block by block in turn.
  void Run() {
    const stglib::CStgItemPath rollback = folder_on_platform(kRollback);
    recorder_t run(folder_on_platform(kTarget), &rollback);
    const auto first = run->StartFibRecording(item_of(kFile, *flush_every_4_blocks()), false);
    const auto second = run->StartFibRecording(item_of(kSecond, *flush_every_4_blocks()), false);
    for (std::uint64_t id = 0; id * B < first_c().size() || id * B < second_c().size(); ++id) {
      if (id * B < first_c().size()) first->GetRecorder()->ProcessArea(block_area(id, first_c(), first_b()));
      if (id * B < second_c().size()) second->GetRecorder()->ProcessArea(block_area(id, second_c(), second_b()));
    }
    for (const auto& [handle, image] : {std::pair(first, first_c()), std::pair(second, second_c())}) {
      handle->SetProps(props_of(image));
      handle->GetRecorder()->Finalize(std::make_shared<synch::completion_port_t>());
    }
    run.Close();
  }

  // "B" or "C" for a completed FIB holding that image, "unfinished" while its update is marked
  // running, "mix" for any other bytes.
  std::string State(const std::string& name, const std::string& b, const std::string& c) {
    const std::string bytes = Completed(name);
    if (bytes.empty()) return "unfinished";
    return bytes == b ? "B" : bytes == c ? "C" : "mix";
  }
  // The FIB's bytes when its update completed, else an empty text.
  std::string Completed(const std::string& name) {
    const auto storage = stglib::tstg::OpenStg4Read(layer_of(m_factory->files[kTarget]), nullptr, nullptr, nullptr);
    const auto folder = storage->OpenFolder(kFolder);
    const auto summary = folder->FindFib(name);
    std::string bytes;
    if (summary && summary->IsUpdateCompleted()) {
      const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(folder->TryOpenFileLayer(name, true));
      if (fib) bytes = rectest::bytes_of(*fib);
    }
    storage->Close();
    return bytes;
  }

  std::shared_ptr<cut_factory_t> m_factory = std::make_shared<cut_factory_t>();
  std::map<std::string, std::vector<std::uint8_t>> m_base;
};

TEST_P(SynthRecorderCrashSlowTest, EveryCutOfEitherStorageRollsBackToThePreviousImages) {
  const bool powerCut = GetParam();
  Reset(powerCut);
  Run();
  ASSERT_EQ(State(kFile, first_b(), first_c()), "C");
  ASSERT_EQ(State(kSecond, second_b(), second_c()), "C");
  const std::map<std::string, std::uint64_t> writes = {{kTarget, m_factory->files[kTarget]->writes},
                                                       {kRollback, m_factory->files[kRollback]->writes}};
  int broken = 0;
  int newImages = 0;
  for (const auto& [cutFile, count] : writes) {
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(testing::Message() << "cut at write " << n << " of " << count << " of " << cutFile);
      Reset(powerCut);
      m_factory->files[cutFile]->failAtWrite = n;
      try {
        Run();
      } catch (const std::exception&) {
        ++broken;
      }
      Reopen();
      // A completed FIB holds one image or the other, never a mix.
      for (const auto& [name, before, after] :
           {std::tuple(std::string(kFile), first_b(), first_c()), std::tuple(kSecond, second_b(), second_c())}) {
        const std::string state = State(name, before, after);
        EXPECT_NE(state, "mix") << name;
        newImages += state == "C" ? 1 : 0;
      }
      try {
        const stglib::CStgItemPath rollback = folder_on_platform(kRollback);
        recorder_t repair(folder_on_platform(kTarget), &rollback);
        repair->Undir(plain_options());
        repair.Close();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the rollback failed: " << e.what();
        continue;
      }
      EXPECT_EQ(State(kFile, first_b(), first_c()), "B") << "the rollback did not bring the first FIB back";
      EXPECT_EQ(State(kSecond, second_b(), second_c()), "B") << "the rollback did not bring the second FIB back";
    }
  }
  EXPECT_GT(newImages, 0);
  if (!powerCut) {
    EXPECT_GT(broken, 0);
  }
  std::cout << writes.at(kTarget) << " + " << writes.at(kRollback) << " cut points, " << broken << " broken runs\n";
}

INSTANTIATE_TEST_SUITE_P(FailingAndDroppedWrites, SynthRecorderCrashSlowTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PowerCut") : std::string("FailedWrite");
                         });

}  // namespace
}  // namespace backup::synth_crash_test
