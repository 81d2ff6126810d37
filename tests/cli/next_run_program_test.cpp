// SPDX-License-Identifier: GPL-3.0-or-later
// The built program over the chains of a machine of several items after a backup run D that broke
// off at one of its writes: with the next run E over what D left, every point restores with
// -restore -vm from each file that stands for it, each file byte for byte, and a point D left
// unfinished is refused, naming its file; without E, the older point lists and restores exactly
// its own files, not the disk D added.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/stg_lib_context.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/run_sweep.h"
#include "tests/cli/program_chain_test_support.h"
#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace next_run_program_test {
namespace {

using namespace sweeptest;
using testsupport::read_file;

struct case_t {
  chain_t kind;
  bool powerCut;
  bool nextRun;
  // A disk of D that E's source no longer has: the one D added, or one D changed.
  std::string goneAtE = std::string();
  // How D writes its first disk: a forward chain's D clones it from a FIB or an increment the job
  // wrote into D's own file.
  write_t firstDisk = write_t::record;
};

std::string case_name(const case_t& c) {
  std::string gone;
  if (c.goneAtE == kAddedDisk) gone = "AddedDiskGoneAtE";
  if (c.goneAtE == kSecondDisk) gone = "ChangedDiskGoneAtE";
  if (c.firstDisk == write_t::clone) gone = "ClonesAFib";
  if (c.firstDisk == write_t::clone_increment) gone = "ClonesAnIncrement";
  return std::string(c.kind == chain_t::forward ? "Forward" : "Reverse") + gone +
         (c.powerCut ? "PowerCut" : "FailedWrite") + (c.nextRun ? "ThenTheNextRun" : "Alone");
}
run_plan_t plan_of(const case_t& c) {
  run_plan_t plan;
  plan.goneAtE = c.goneAtE;
  if (c.firstDisk != write_t::record) plan.writes[kDisk] = c.firstDisk;
  return plan;
}
// The writes of D cut: the first, one inside each third of the run, and the last; with a clone,
// which is D's first item, also every sixth of the run's first quarter, around the clone's end.
std::vector<std::uint64_t> cuts_of(const case_t& c, std::uint64_t count) {
  std::vector<std::uint64_t> cuts{1, count / 3, 2 * count / 3, count};
  if (c.firstDisk != write_t::record)
    for (std::uint64_t n = 5; n <= count / 4; n += 6) cuts.push_back(n);
  return cuts;
}
void PrintTo(const case_t& c, std::ostream* out) { *out << case_name(c); }

class NextRunProgram : public clitest::program_chain_test_t, public testing::WithParamInterface<case_t> {
 protected:
  void SetUp() override {
    program_chain_test_t::SetUp();
    if (IsSkipped()) return;
    stglib::CStgLibContext::Get()->AddFactory(synthtest::kPlatform, m_chain.Factory());
  }

  // The program's status and what it printed.
  std::pair<int, std::string> Program(const std::string& arguments) {
    int status = -1;
    testsupport::run(testsupport::shell_quoted(testsupport::extract_program()) + " " + arguments + " >" +
                         testsupport::shell_quoted(m_dir / "out.txt") + " 2>&1",
                     &status);
    return {status, read_file(m_dir / "out.txt")};
  }

  // -restore of the machine from the file into a new folder: every file of the point there, each
  // with the point's bytes, and no other file. A disk of C that E's source lost may stay in E,
  // whole as C or D left it.
  void ExpectRestored(const std::string& file, std::size_t point) {
    const std::string out = m_dir / ("restored" + std::to_string(++m_restores));
    const auto [status, output] =
        Program("-restore -vm " + std::string(kMachine) + " " + testsupport::shell_quoted(m_chain.Path(file)) + " " +
                testsupport::shell_quoted(out));
    ASSERT_EQ(status, 0) << file << "\n" << output;
    std::set<std::string> restored;
    for (const auto& entry : std::filesystem::directory_iterator(out + "/" + kMachineFolder))
      restored.insert(entry.path().filename());
    std::set<std::string> own;
    for (const std::string& item : m_chain.ItemsOf(point))
      if (item != kSummary) own.insert(item);
    const std::string& gone = m_chain.Plan().goneAtE;
    if (point == kPointE && gone == kSecondDisk && restored.count(gone) != 0) {
      const std::string bytes = read_file(out + "/" + kMachineFolder + "/" + gone);
      EXPECT_TRUE(bytes == image_of(gone, kPointC) || bytes == image_of(gone, kPointD))
          << file << ": " << gone << " is neither C's nor D's\n"
          << output;
      restored.erase(gone);
    }
    EXPECT_EQ(restored, own) << file << " restored other files than point " << point << "'s\n" << output;
    for (const std::string& item : own)
      EXPECT_TRUE(read_file(out + "/" + kMachineFolder + "/" + item) == m_chain.Image(item, point))
          << file << ": " << item << " is not point " << point << "'s\n"
          << output;
  }

  testsupport::temp_dir_t m_dir;
  testsupport::temp_dir_t m_chainDir;
  machine_chain_t m_chain{GetParam().kind, m_chainDir.path(), plan_of(GetParam())};
  int m_restores = 0;
};

TEST_P(NextRunProgram, EveryPointRestoresItsOwnFilesAfterARunThatBrokeOff) {
  const case_t& c = GetParam();
  m_chain.WriteBase();
  std::map<std::string, std::uint64_t> writes;
  m_chain.Reset(c.powerCut, std::string(), 0);
  ASSERT_TRUE(m_chain.RunInterrupted(flush_t::every_2_blocks, &writes));
  for (const auto& [failing, count] : writes) {
    for (const std::uint64_t n : cuts_of(c, count)) {
      SCOPED_TRACE("cut at write " + std::to_string(n) + " of " + std::to_string(count) + " of " + failing);
      m_chain.Reset(c.powerCut, failing, n);
      const bool ended = m_chain.RunInterrupted(flush_t::every_2_blocks);
      if (ended) continue;
      if (c.nextRun) {
        try {
          m_chain.RunNext(source_t::changed);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the next run failed: " << e.what();
        }
      }
      m_chain.Heal();
      m_chain.Materialize();
      Renew();
      stglib::CStgLibContext::Get()->AddFactory(synthtest::kPlatform, m_chain.Factory());
      for (const auto& [file, point] : m_chain.PointFiles()) {
        SCOPED_TRACE(file);
        // The program refuses a file that keeps a folder without a summary, as D's file keeps the
        // clone's source, whether D is whole or not.
        if (point == kPointD && m_chain.Plan().Clones()) {
          const auto [status, output] =
              Program("-restore -vm " + std::string(kMachine) + " " + testsupport::shell_quoted(m_chain.Path(file)) +
                      " " + testsupport::shell_quoted(m_dir / "refused"));
          EXPECT_NE(status, 0) << output;
          continue;
        }
        if (point == kPointD && !m_chain.PointDWhole()) {
          const auto [status, output] =
              Program("-restore -vm " + std::string(kMachine) + " " + testsupport::shell_quoted(m_chain.Path(file)) +
                      " " + testsupport::shell_quoted(m_dir / "refused"));
          EXPECT_NE(status, 0) << output;
          EXPECT_THAT(output, testing::HasSubstr(file)) << "the refusal names no file";
          continue;
        }
        ExpectRestored(file, point);
      }
      if (!c.nextRun && c.kind == chain_t::reverse) {
        const auto [status, listing] = Program("-dir " + testsupport::shell_quoted(m_chain.Path(full_file(kPointC))));
        EXPECT_EQ(status, 0) << listing;
        EXPECT_THAT(listing, testing::HasSubstr(std::string(kMachine) + " "));
        EXPECT_THAT(listing, testing::HasSubstr("2026-12-03")) << "the machine is not listed as point C";
      }
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, NextRunProgram,
                         testing::Values(case_t{chain_t::reverse, false, true}, case_t{chain_t::reverse, true, false},
                                         case_t{chain_t::forward, true, true},
                                         case_t{chain_t::reverse, true, true, kAddedDisk},
                                         case_t{chain_t::reverse, false, true, kSecondDisk},
                                         case_t{chain_t::forward, false, true, "", write_t::clone},
                                         case_t{chain_t::forward, true, true, "", write_t::clone_increment}),
                         [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

}  // namespace
}  // namespace next_run_program_test
