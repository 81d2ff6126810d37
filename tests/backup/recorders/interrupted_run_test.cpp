// SPDX-License-Identifier: GPL-3.0-or-later
// A backup run added to a chain stops at each of its writes in turn (an error, or a power cut that
// loses the writes after it). Every point of the chain, restored from each file that stands for
// it as the program does it (chain discovery first), gives its own bytes or fails with a clear
// error, never another point's bytes; the older points restore without a repair, and the repair
// of a reverse chain leaves every point exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/recorders/trad_b_recorder.h"
#include "io/throttling.h"
#include "restore/backup_chain.h"
#include "restore/file_restore.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/cut_stg_factory.h"
#include "tests/backup/run_sweep.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace backup::interrupted_run_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;

std::string text(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("cut", seed, size); }

// Four points of one disk: each run changes some blocks, the last one most, and grows the file.
const std::vector<std::string>& point_images() {
  static const std::vector<std::string> images = [] {
    std::vector<std::string> all{text(1, 6 * B + 700)};
    const std::vector<std::vector<std::uint64_t>> changed = {{1, 4}, {0, 2, 5}, {0, 1, 3, 4, 5, 6}};
    for (std::size_t run = 0; run < changed.size(); ++run) {
      std::string image = all.back();
      if (run == 2) image += text(90, B + 300);
      for (const std::uint64_t block : changed[run]) image.replace(block * B, B, text(10 * (run + 1) + block, B));
      all.push_back(image);
    }
    return all;
  }();
  return images;
}
constexpr std::size_t kNewPoint = 3;

enum class kind_t { forward, reverse };
enum class flush_t { every_2_blocks, by_default };

struct case_t {
  kind_t kind;
  bool powerCut;
  flush_t flush;
};

std::string case_name(const case_t& c);
void PrintTo(const case_t& c, std::ostream* out) { *out << case_name(c); }

std::string case_name(const case_t& c) {
  return std::string(c.kind == kind_t::forward ? "Forward" : "Reverse") + (c.powerCut ? "PowerCut" : "FailedWrite") +
         (c.flush == flush_t::every_2_blocks ? "FlushedEvery2Blocks" : "DefaultFlushes");
}

// The file of a point as the runs name them: a forward chain's point k is its k-th file; a reverse
// chain's rollbacks take the name of the point they bring back, its full backup the newest point's.
std::string name_of(kind_t kind, std::size_t point, const char* extension) {
  return std::string(kind == kind_t::forward ? "Fwd" : "Rev") + "D2026-12-0" + std::to_string(point + 1) +
         "T220000." + extension;
}
std::string forward_file(std::size_t point) { return name_of(kind_t::forward, point, point == 0 ? "ksf" : "ksi"); }
std::string rollback_file(std::size_t point) { return name_of(kind_t::reverse, point, "ksr"); }
std::string full_file(std::size_t point) { return name_of(kind_t::reverse, point, "ksf"); }

// What a restore of a point gave: its own bytes, an error, or other bytes.
struct outcome_t {
  enum { own, failed, other } kind;
  std::string error;
};

class InterruptedRunTest : public backuptest::host_context_test_t, public testing::WithParamInterface<case_t> {
 protected:
  void SetUp() override {
    host_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(kPlatform, m_files.Factory());
  }

  // Every block up to the end of the image, a flush after every second one when asked.
  static void Write(IFibRecordHandle& handle, const std::string& image, const std::string& previous, flush_t flush) {
    const auto recorder = handle.GetRecorder();
    const std::string base = handle.IsIncremental() ? previous : std::string();
    for (std::uint64_t id = 0; id * B < image.size(); ++id) {
      recorder->ProcessArea(block_area(id, image, base));
      if (flush == flush_t::every_2_blocks && id % 2 == 1) handle.Flush();
    }
    handle.SetProps(props_of(image));
    recorder->Finalize(std::make_shared<synch::completion_port_t>());
  }

  static void Record(const std::shared_ptr<IBRecorder>& recorder, const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                     std::size_t point, flush_t flush) {
    try {
      const auto handle = recorder->StartFibRecording(item_of(kFile, *plain_options()), false);
      Write(*handle, point_images()[point], point == 0 ? std::string() : point_images()[point - 1], flush);
    } catch (...) {
      cache->CloseAll();
      throw;
    }
    cache->CloseAll();
  }
  static void RunSynth(const std::string& full, const std::string& rollback, std::size_t point, flush_t flush) {
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    const auto rollbackFolder =
        rollback.empty() ? nullptr : std::make_shared<stglib::CStgItemPath>(folder_on_platform(rollback, kFolder));
    Record(std::make_shared<CSynthBRecorder>(folder_on_platform(full, kFolder), rollbackFolder, cache, nullptr,
                                             std::make_shared<io::CRepositoryThrottlingCtx>()),
           cache, point, flush);
  }
  static void RunTrad(std::size_t point, flush_t flush) {
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    std::vector<stglib::CStgItemPath> previous;
    for (std::size_t older = point; older-- > 0;) previous.push_back(folder_on_platform(forward_file(older), kFolder));
    Record(std::make_shared<CTradBRecorder>(previous, folder_on_platform(forward_file(point), kFolder),
                                            std::vector<std::string>{kFile}, SPrevBackupsAccessMode(), cache,
                                            std::make_shared<io::CRepositoryThrottlingCtx>()),
           cache, point, flush);
  }

  // The chain of the points before the new one, every run completed.
  void WriteBase(kind_t kind) {
    m_files.Clear();
    if (kind == kind_t::forward) {
      for (std::size_t point = 0; point < kNewPoint; ++point) {
        m_files.Create(forward_file(point), std::make_shared<write_cut_t>(), kFolder);
        RunTrad(point, flush_t::by_default);
      }
    } else {
      m_files.Create(full_file(0), std::make_shared<write_cut_t>(), kFolder);
      RunSynth(full_file(0), std::string(), 0, flush_t::by_default);
      for (std::size_t point = 1; point < kNewPoint; ++point) {
        m_files.Create(rollback_file(point - 1), std::make_shared<write_cut_t>(), kFolder);
        RunSynth(full_file(point - 1), rollback_file(point - 1), point, flush_t::by_default);
        m_files.Rename(full_file(point - 1), full_file(point));
      }
    }
    m_files.KeepAsBase();
  }

  // The files of the new point's run: the one it makes first, then the older one it writes too.
  static std::vector<std::string> RunFiles(kind_t kind) {
    if (kind == kind_t::forward) return {forward_file(kNewPoint)};
    return {rollback_file(kNewPoint - 1), full_file(kNewPoint - 1)};
  }

  // The new point's run; false when it broke off. A power cut ends the process there: nothing of
  // the run happens after it, the renaming of its full backup neither. `writes` gets what each of
  // the run's files took.
  bool RunNewPoint(const std::shared_ptr<write_cut_t>& cut, const std::string& failing, std::uint64_t failAt,
                   flush_t flush, kind_t kind, std::map<std::string, std::uint64_t>* writes = nullptr) {
    const std::vector<std::string> runFiles = RunFiles(kind);
    bool ended = true;
    try {
      m_files.Create(runFiles.front(), cut, kFolder, runFiles.front() == failing ? failAt : 0);
      if (kind == kind_t::forward)
        RunTrad(kNewPoint, flush);
      else
        RunSynth(full_file(kNewPoint - 1), runFiles.front(), kNewPoint, flush);
    } catch (const std::exception&) {
      ended = false;
    }
    ended = ended && !cut->cut;
    for (const std::string& name : runFiles) {
      m_files.Changed(name);
      if (writes) (*writes)[name] = m_files.Files().at(name)->writes;
    }
    if (ended && kind == kind_t::reverse) m_files.Rename(full_file(kNewPoint - 1), full_file(kNewPoint));
    return ended;
  }

  // The point restored from the file as the program does it, chain discovery first.
  outcome_t RestoreFrom(const std::string& name, std::size_t point) {
    try {
      const auto chain = restore::FindBackupChain(m_files.Path(name));
      stglib::CKolvafsLink link;
      link.name = kFile;
      link.folder = kFolder;
      const auto restored = restore::RestoreFileToMemory(
          restore::OpenChainRestoreContext(restoretest::storage_paths(chain)), link, nullptr);
      const std::string& image = point_images()[point];
      const bool same = restored && restored->size() == image.size() &&
                        std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(restored->data()));
      return {same ? outcome_t::own : outcome_t::other, std::string()};
    } catch (const std::exception& e) {
      return {outcome_t::failed, e.what()};
    }
  }

  // Each file that stands for a point there is, with the point.
  std::vector<std::pair<std::string, std::size_t>> PointFiles(kind_t kind) const {
    std::vector<std::pair<std::string, std::size_t>> files;
    const auto there = [&](const std::string& name) { return m_files.Has(name); };
    for (std::size_t point = 0; point <= kNewPoint; ++point) {
      if (kind == kind_t::forward) {
        if (there(forward_file(point))) files.emplace_back(forward_file(point), point);
        continue;
      }
      if (there(rollback_file(point))) files.emplace_back(rollback_file(point), point);
      if (there(full_file(point))) files.emplace_back(full_file(point), point);
    }
    return files;
  }

  // The new point's run cut at each of its writes in turn, every point restored after each.
  void Sweep(const case_t& c);

  // Undir of the broken run from the files on disk, as the repair does it on the host.
  void Repair() {
    const stglib::CStgItemPath rollback(stglib::CStgPath(m_files.Path(rollback_file(kNewPoint - 1))), kFolder);
    recorder_t repair(stglib::CStgItemPath(stglib::CStgPath(m_files.Path(full_file(kNewPoint - 1))), kFolder),
                      &rollback);
    repair->Undir(plain_options());
    repair.Close();
    for (const std::string& name : RunFiles(kind_t::reverse)) m_files.Changed(name);
  }

  testsupport::temp_dir_t m_chainDir;
  sweeptest::cut_chain_files_t m_files{m_chainDir.path()};
};

void InterruptedRunTest::Sweep(const case_t& c) {
  WriteBase(c.kind);
  std::map<std::string, std::uint64_t> writes;
  ASSERT_TRUE(RunNewPoint(m_files.Reset(c.powerCut, std::string(), 0), std::string(), 0, c.flush, c.kind, &writes));
  m_files.Materialize();
  for (const auto& [file, point] : PointFiles(c.kind)) {
    const outcome_t outcome = RestoreFrom(file, point);
    EXPECT_EQ(outcome.kind, outcome_t::own) << file << " after a whole run: " << outcome.error;
  }

  int broken = 0;
  for (const auto& [failing, count] : writes) {
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE("cut at write " + std::to_string(n) + " of " + std::to_string(count) + " of " + failing);
      const bool ended = RunNewPoint(m_files.Reset(c.powerCut, failing, n), failing, n, c.flush, c.kind);
      broken += ended ? 0 : 1;
      m_files.Heal();
      const std::vector<std::string> runFiles = RunFiles(c.kind);
      for (const auto& [name, file] : m_files.Files())
        if (std::count(runFiles.begin(), runFiles.end(), name) == 0 && m_files.Base().count(name) != 0) {
          EXPECT_TRUE(file->bytes == m_files.Base().at(name)) << name << ": the run wrote into an older file";
        }
      m_files.Materialize();
      for (const auto& [file, point] : PointFiles(c.kind)) {
        const outcome_t outcome = RestoreFrom(file, point);
        EXPECT_NE(outcome.kind, outcome_t::other) << file << " restored another point's bytes as point " << point;
        // Only a new forward point may fail, saying why: the older points need no repair.
        if (c.kind == kind_t::forward && point == kNewPoint) {
          if (outcome.kind == outcome_t::failed) {
            EXPECT_THAT(outcome.error,
                        testing::AnyOf(testing::HasSubstr("Incremental backup of the item was not completed."),
                                       testing::HasSubstr("holds no backed-up item: the backup run that wrote it "
                                                          "broke off before it wrote [disk.img]"),
                                       testing::HasSubstr(forward_file(kNewPoint) +
                                                          "] was left by a backup run that broke off before it"),
                                       testing::HasSubstr("Failed to open storage for read access. Storage: [" +
                                                          forward_file(kNewPoint) + "].")))
                << file;
          }
        } else {
          EXPECT_EQ(outcome.kind, outcome_t::own) << file << ": " << outcome.error;
        }
      }
      if (c.kind == kind_t::reverse && !ended) {
        ASSERT_NO_THROW(Repair());
        for (const auto& [file, point] : PointFiles(c.kind)) {
          const outcome_t outcome = RestoreFrom(file, point);
          EXPECT_EQ(outcome.kind, outcome_t::own) << file << " after the repair: " << outcome.error;
        }
      }
    }
  }
  EXPECT_GT(broken, 0);
}

TEST_P(InterruptedRunTest, EveryPointRestoresItsOwnBytesOrFailsWhereverTheNewRunStopped) { Sweep(GetParam()); }

// The runs that fail at a write and flush every second block leave the most states behind; the
// other variants run with the slow tests.
INSTANTIATE_TEST_SUITE_P(Runs, InterruptedRunTest,
                         testing::Values(case_t{kind_t::reverse, false, flush_t::every_2_blocks},
                                         case_t{kind_t::forward, false, flush_t::every_2_blocks}),
                         [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

class InterruptedRunSlowTest : public InterruptedRunTest {};

TEST_P(InterruptedRunSlowTest, EveryPointRestoresItsOwnBytesOrFailsWhereverTheNewRunStopped) { Sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedRunSlowTest,
                         testing::Values(case_t{kind_t::reverse, true, flush_t::every_2_blocks},
                                         case_t{kind_t::reverse, false, flush_t::by_default},
                                         case_t{kind_t::reverse, true, flush_t::by_default},
                                         case_t{kind_t::forward, true, flush_t::every_2_blocks},
                                         case_t{kind_t::forward, false, flush_t::by_default},
                                         case_t{kind_t::forward, true, flush_t::by_default}),
                         [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

}  // namespace
}  // namespace backup::interrupted_run_test
