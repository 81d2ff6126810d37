// SPDX-License-Identifier: GPL-3.0-or-later
// A process backing up through a multi-threaded apartment dies at a random moment, or at any write
// of the synthetic run's storages (SIGKILL): its storages open again at a committed state; the
// synthetic FIB, which the run rewrites in place, reads whole as one image or the other, or is
// refused while its update is marked unfinished; the run's rollback over it gives the image before
// the run back; Undir brings the FIB back to it; and the earlier points restore unchanged.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "backup/apartments/mta/mta_apartment.h"
#include "core/io/in_out.h"
#include "io/file/host_file_ops.h"
#include "io/throttling.h"
#include "restore/rp_spec.h"
#include "tests/backup/apartments/mta/mta_apartment_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace backup::mta_crash_test {
namespace {

using mtaapttest::kFile;
using mtaapttest::kFolder;
using mtaapttest::spec_of;

constexpr std::uint64_t kBlock = 65536;
constexpr int kKills = 20;

std::string text(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("kill", seed, size); }
// The synthetic job's image before the run and what the run writes.
std::string synth_before() { return text(1, 40 * kBlock + 100); }
std::string synth_after() {
  std::string s = synth_before();
  for (std::uint64_t block = 0; block < 40; block += 3) s.replace(block * kBlock, kBlock, text(100 + block, kBlock));
  return s + text(2, 3 * kBlock);
}
// The traditional job's full backup and the increment the run writes over it.
std::string trad_before() { return text(3, 30 * kBlock + 5); }
std::string trad_after() {
  std::string s = trad_before();
  for (std::uint64_t block = 1; block < 30; block += 4) s.replace(block * kBlock, kBlock, text(200 + block, kBlock));
  return s;
}

// Metadata asked to be committed every four blocks; the flush controller raises that to its floor
// of 32, which this run's 17 data blocks never reach: the FIB's new blocks are committed only as
// the run ends, the rollback's patch first.
stglib::tstg::SFibRecordOptions often_committed() {
  auto options = mtaapttest::lz4_options();
  options.FlushSettings = stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDataPeriodBlocks, 4);
  return options;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A host storage file that kills its own process when the `limit`-th write of all such files
// begins: a death at that write, whatever the thread.
class killing_stg_file_t : public stglib::shared::CStgFileForwarder {
 public:
  killing_stg_file_t(std::shared_ptr<stglib::shared::IStgFile> file, std::shared_ptr<std::atomic<int>> writes, int limit)
      : CStgFileForwarder(std::move(file)), m_writes(std::move(writes)), m_limit(limit) {}
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    Count();
    CStgFileForwarder::Write(offset, buffer, size);
  }
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    Count();
    CStgFileForwarder::WriteBlockData(offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override {
    Count();
    CStgFileForwarder::DuplicateExtent(targetOffset, source, sourceOffset, length);
  }
  void Truncate(std::uint64_t newSize) override {
    Count();
    CStgFileForwarder::Truncate(newSize);
  }

 private:
  void Count() {
    if (++*m_writes >= m_limit) ::raise(SIGKILL);
  }
  std::shared_ptr<std::atomic<int>> m_writes;
  const int m_limit;
};

// Opens the host files under "KillHost://<path>" through killing files that share one count.
class killing_factory_t : public stglib::CHtStgFactory {
 public:
  static constexpr const char* kPlatform = "KillHost";
  explicit killing_factory_t(int limit) : CHtStgFactory(nullptr, nullptr), m_limit(limit) {}

  std::shared_ptr<stglib::tstg::IStg> Open4Write(const stglib::CStgPath& path, std::uint64_t, std::uint8_t,
                                                 const std::shared_ptr<stglib::shared::IArchBackupReader>&,
                                                 const std::shared_ptr<stglib::cache::CStgConnectionsCache>&) override {
    return stglib::tstg::OpenStg4Write(Layer(path, io::hostfile::open_always(path.GetPath())), nullptr, nullptr,
                                       nullptr);
  }
  std::shared_ptr<stglib::shared::IRestoreStg> Open4Read(
      const stglib::CStgPath& path, std::shared_ptr<stglib::shared::IStgPartitionLayer>&,
      const std::shared_ptr<stglib::cache::CStgConnectionsCache>&,
      const std::shared_ptr<stglib::shared::IArchBackupReader>&) override {
    return stglib::tstg::OpenStg4Read(Layer(path, io::hostfile::open_read(path.GetPath())), nullptr, nullptr,
                                      nullptr);
  }
  std::uint32_t GetStgVersion(const stglib::CStgPath&) override { return 12; }
  int Writes() const { return *m_writes; }

 private:
  std::shared_ptr<stglib::shared::IStgPartitionLayer> Layer(const stglib::CStgPath& path, io::host_file_ptr_t file) {
    return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
        std::make_shared<killing_stg_file_t>(
            std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path.GetPath()), std::move(file)), m_writes,
            m_limit),
        std::make_shared<io::CRepositoryThrottlingCtx>());
  }
  std::shared_ptr<std::atomic<int>> m_writes = std::make_shared<std::atomic<int>>(0);
  const int m_limit;
};

class MtaApartmentCrashSlowTest : public backuptest::host_context_test_t {
 protected:
  void SetUp() override {
    backuptest::host_context_test_t::SetUp();
    m_full = m_dir / "JobD2026-12-02T220000.ksf";
    // The rollback a run makes takes the name of the point it brings back, the full backup's own
    // until the run ends.
    m_rollback = m_dir / "JobD2026-12-02T220000.ksr";
    m_tradFull = m_dir / "TradD2026-12-01T220000.ksf";
    m_increment = m_dir / "TradD2026-12-02T220000.ksi";
    for (const std::string& path : {m_full, m_rollback, m_tradFull, m_increment}) {
      const auto storage = backuptest::create_storage(path, kBlock);
      storage->CreateFolder(kFolder);
      backuptest::commit_and_close(storage);
    }
    {
      CMtaBackupApartment apartment;
      for (const auto& [spec, image] : {std::pair(mtaapttest::synth_spec(m_full), synth_before()),
                                        std::pair(mtaapttest::full_spec(m_tradFull), trad_before())}) {
        auto recorder = apartment.InitBRecorder(spec, m_console, m_throttling);
        mtaapttest::back_up(*recorder, image, kBlock);
      }
      apartment.CloseAllStgs();
    }
    std::filesystem::create_directory(m_dir / "base");
    for (const std::string& path : Files())
      std::filesystem::copy_file(path, m_dir / "base" / std::filesystem::path(path).filename());
  }

  std::vector<std::string> Files() const { return {m_full, m_rollback, m_tradFull, m_increment}; }
  void ResetFiles() const {
    for (const std::string& path : Files())
      std::filesystem::copy_file(m_dir / "base" / std::filesystem::path(path).filename(), path,
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // The run under test: both jobs at once through one apartment, each closing its storages.
  void Run() {
    const auto apartment = std::make_shared<CMtaBackupApartment>();
    const auto job = [&](const std::shared_ptr<IBackupSpec>& spec, const std::string& image,
                         const std::vector<std::string>& storages) {
      auto recorder = apartment->InitBRecorder(spec, m_console, m_throttling);
      mtaapttest::back_up(*recorder, image, kBlock, kFile, often_committed());
      recorder.reset();
      for (const auto& path : storages) apartment->CloseStg(stglib::CStgPath(path));
    };
    std::exception_ptr failure;
    std::thread trad([&] {
      try {
        job(mtaapttest::increment_spec({m_tradFull}, m_increment), trad_after(), {m_increment, m_tradFull});
      } catch (...) {
        failure = std::current_exception();
      }
    });
    job(mtaapttest::synth_spec(m_full, m_rollback), synth_after(), {m_full, m_rollback});
    trad.join();
    if (failure) std::rethrow_exception(failure);
  }

  // The synthetic job alone, its storages opened through files that kill the process when the
  // `limit`-th write of either begins; the writes it made when it lives on.
  int RunSynthUntil(int limit) {
    const auto factory = std::make_shared<killing_factory_t>(limit);
    stglib::CStgLibContext::Get()->AddFactory(killing_factory_t::kPlatform, factory);
    const auto killing = [](const std::string& path) { return std::string(killing_factory_t::kPlatform) + "://" + path; };
    {
      const auto apartment = std::make_shared<CMtaBackupApartment>();
      auto recorder = apartment->InitBRecorder(mtaapttest::synth_spec(killing(m_full), killing(m_rollback)), m_console,
                                               m_throttling);
      mtaapttest::back_up(*recorder, synth_after(), kBlock, kFile, often_committed());
      recorder.reset();
      apartment->CloseAllStgs();
    }
    return factory->Writes();
  }

  // Runs Run in a child process; killed after `killAfter` unless that is empty. The child's exit
  // status, or -SIGKILL when it was killed.
  int RunChild(std::chrono::microseconds killAfter, bool kill) {
    return RunChild([this] { Run(); }, killAfter, kill);
  }

  int RunChild(const std::function<void()>& run, std::chrono::microseconds killAfter, bool kill) {
    // Fork copies only this thread: every thread of the set-up must have ended.
    EXPECT_EQ(thread_count(), 1u);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      int status = 0;
      try {
        run();
      } catch (const std::exception& e) {
        std::cerr << "the child's run failed: " << e.what() << "\n";
        status = 3;
      }
      _exit(status);
    }
    if (kill) {
      std::this_thread::sleep_for(killAfter);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Rolls the synthetic FIB back with what its rollback storage keeps.
  void Undir(CMtaBackupApartment& apartment) {
    const auto rollback = std::make_shared<stglib::CStgItemPath>(stglib::CStgPath(m_rollback), kFolder);
    auto repair = apartment.OpenSynthBRecorder(stglib::CStgItemPath(stglib::CStgPath(m_full), kFolder), rollback,
                                               m_console, m_throttling);
    repair->Undir(std::make_shared<stglib::tstg::SFibRecordOptions>(mtaapttest::lz4_options()));
    repair.reset();
    apartment.CloseAllStgs();
  }

  // The synthetic FIB as a killed run left it: its storage opens at its last commit, where the
  // FIB reads whole as one image or the other, or is refused while its update is marked
  // unfinished ("unfinished"); and the run's rollback over it gives the image before the run.
  std::string ReadAfterKill(CMtaBackupApartment& apartment) {
    std::string now;
    try {
      now = Restored(apartment, {m_full});
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("The backup of the item was not completed: the backup run that "
                                               "updated it broke off"));
      now = "unfinished";
    }
    try {
      EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_rollback, m_full}), synth_before()))
          << "the rollback over the FIB does not give the image before the run";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "reading the rollback over the synthetic FIB after the kill failed: " << e.what();
    }
    return now;
  }

  std::string Restored(CMtaBackupApartment& apartment, const std::vector<std::string>& chain) {
    return mtaapttest::restore_bytes(apartment.CreateFileRestorePoint(kFile, spec_of(chain), m_throttling),
                                     m_dir / ("restored" + std::to_string(++m_restores) + ".img"));
  }

  testsupport::temp_dir_t m_dir;
  std::string m_full, m_rollback, m_tradFull, m_increment;
  apartment_throttling_t m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  std::istringstream m_in;
  std::ostringstream m_out;
  io::CStdInOut m_console{&m_in, &m_out};
  int m_restores = 0;
};

// Runs that die at each write of their storages in turn, the commits that end the FIB's update
// among them: the FIB reads as one image or the other or is refused as unfinished, the rollback
// over it gives the earlier image, and Undir brings that image back.
TEST_F(MtaApartmentCrashSlowTest, ARunKilledAtAnyWriteLeavesAnFibThatReadsWholeOrIsRefusedAndUndirs) {
  // Until the limit lies past the last write of the run, which then ends.
  int writes = 0;
  for (int limit = 1; limit < 5000; ++limit) {
    SCOPED_TRACE(testing::Message() << "killed at write " << limit);
    ResetFiles();
    const int status = RunChild([&] { RunSynthUntil(limit); }, {}, false);
    if (status == 0) {
      writes = limit - 1;
      break;
    }
    ASSERT_EQ(status, -SIGKILL);
    for (const std::string& path : Files()) {
      EXPECT_NO_THROW(backuptest::open_read(path)->Close()) << path;
    }
    CMtaBackupApartment apartment;
    const std::string now = ReadAfterKill(apartment);
    EXPECT_TRUE(now == "unfinished" || now == synth_before() || now == synth_after()) << "the synthetic FIB holds a mix";
    Undir(apartment);
    EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_full}), synth_before()))
        << "Undir did not bring the earlier image back";
  }
  EXPECT_GT(writes, 10);
}

TEST_F(MtaApartmentCrashSlowTest, AKilledRunLeavesStoragesThatOpenUndirAndRestoreTheEarlierPoints) {
  // A whole run first: how long it takes, and what it leaves.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunChild({}, false), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  {
    CMtaBackupApartment apartment;
    EXPECT_TRUE(Restored(apartment, {m_full}) == synth_after());
    EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_rollback, m_full}), synth_before()));
    EXPECT_TRUE(Restored(apartment, {m_increment, m_tradFull}) == trad_after());
    // Undir of a whole run brings the earlier image back.
    Undir(apartment);
    EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_full}), synth_before()));
  }

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
  int killed = 0;
  int changed = 0;
  for (int round = 0; round < kKills; ++round) {
    const std::chrono::microseconds at(moment(random));
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", kill after " << at.count() << " us of " << whole.count());
    ResetFiles();
    const int status = RunChild(at, true);
    ASSERT_TRUE(status == -SIGKILL || status == 0) << status;
    killed += status == -SIGKILL ? 1 : 0;

    // Every storage opens at what was last committed.
    for (const std::string& path : Files()) {
      EXPECT_NO_THROW(backuptest::open_read(path)->Close()) << path;
    }
    CMtaBackupApartment apartment;
    // A killed run leaves the synthetic FIB at one image or the other, or refused as unfinished.
    const std::string now = ReadAfterKill(apartment);
    EXPECT_TRUE(now == "unfinished" || now == synth_before() || now == synth_after())
        << "the synthetic FIB holds a mix";
    changed += now == synth_after() ? 1 : 0;
    try {
      Undir(apartment);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "Undir failed: " << e.what();
      continue;
    }
    EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_full}), synth_before()))
        << "Undir did not bring the earlier image back";
    EXPECT_TRUE(testsupport::same_bytes(Restored(apartment, {m_tradFull}), trad_before()))
        << "the earlier point changed";
  }
  std::cout << killed << " of " << kKills << " runs killed, " << changed
            << " left the new synthetic image, a whole run " << whole.count() / 1000 << " ms, seed " << seed << "\n";
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace backup::mta_crash_test
