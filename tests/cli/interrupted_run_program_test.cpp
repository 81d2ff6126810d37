// SPDX-License-Identifier: GPL-3.0-or-later
// The built program over a reverse chain that a synthetic run broke off in: the run had rewritten
// part of the full backup in place under the name of the point before it, its rollback beside it
// under the same time, and never renamed the full backup. Listed with -dir and restored with
// -restore, from the full backup's name and from the rollbacks', every point gives its own bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/synch/completion_port.h"
#include "io/throttling.h"
#include "tests/backup/backup_test_support.h"
#include "tests/cli/program_chain_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace interrupted_run_program_test {
namespace {

using synthtest::kBlock;
using testsupport::read_file;
using testsupport::run;

constexpr const char* kMachine = "web01";
constexpr const char* kMachineFolder = "web01(vm-101)";
constexpr const char* kImage = "web01.img";

std::string text(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("web", seed, size); }

// Points A, B and C, and the D the broken run was writing.
std::vector<std::string> images() {
  std::vector<std::string> all{text(1, 5 * kBlock + 900)};
  for (std::uint64_t next = 1; next < 4; ++next) {
    std::string image = all.back();
    for (std::uint64_t block = next % 2; block < 5; block += 2)
      image.replace(block * kBlock, kBlock, text(10 * next + block, kBlock));
    all.push_back(image);
  }
  return all;
}

std::string summary_of(std::size_t point, std::uint64_t imageSize) {
  return "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"2026-12-0" + std::to_string(point + 1) +
         "T22:00:00\"/><Object Name=\"" + kMachine +
         "\" ObjectId=\"vm-101\"/><SourceHost Name=\"esx01\"/><OibFiles><File Name=\"" + kImage +
         "\" Exist=\"true\" Size=\"" + std::to_string(imageSize) + "\"/></OibFiles></OibSummary>\n";
}

class InterruptedRunProgram : public clitest::program_chain_test_t {
 protected:

  std::string File(std::size_t point, const char* extension) const {
    return m_dir / ("WebJobD2026-12-0" + std::to_string(point + 1) + "T220000." + extension);
  }
  stglib::CStgItemPath Folder(const std::string& path) const {
    return stglib::CStgItemPath(stglib::CStgPath(path), kMachine);
  }

  // One run of point `point` into the full backup, keeping what it overwrites in the rollback when
  // there is one; `brokenAfter` blocks of the image and then a failed end, the summary untouched.
  void Run(const std::string& full, const std::string& rollback, std::size_t point, std::uint64_t brokenAfter = 0) {
    if (!rollback.empty()) backuptest::commit_and_close(backuptest::create_storage(rollback, kBlock));
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    {
      const auto rollbackFolder =
          rollback.empty() ? nullptr : std::make_shared<stglib::CStgItemPath>(Folder(rollback));
      const auto recorder = std::make_shared<backup::CSynthBRecorder>(
          Folder(full), rollbackFolder, cache, nullptr, std::make_shared<io::CRepositoryThrottlingCtx>());
      const std::string previous = point == 0 ? std::string() : images()[point - 1];
      const auto image = recorder->StartFibRecording(synthtest::item_of(kImage, *synthtest::plain_options()), false);
      if (brokenAfter != 0) {
        synthtest::write_failed(*image, images()[point], previous, brokenAfter);
      } else {
        synthtest::write_image(*image, images()[point], previous);
        const auto summary =
            recorder->StartFibRecording(synthtest::item_of("summary.xml", *synthtest::plain_options()), false);
        const std::string document = summary_of(point, images()[point].size());
        synthtest::write_image(*summary, document,
                               summary->IsIncremental() ? summary_of(point - 1, images()[point - 1].size()) : "");
      }
    }
    cache->CloseAll();
  }

  // The program's status and standard output.
  std::pair<int, std::string> Program(const std::string& arguments) {
    int status = -1;
    run(testsupport::shell_quoted(testsupport::extract_program()) + " " + arguments + " >" +
            testsupport::shell_quoted(m_dir / "out.txt") + " 2>&1",
        &status);
    return {status, read_file(m_dir / "out.txt")};
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(InterruptedRunProgram, EveryPointOfAReverseChainABrokenRunLeftListsAndRestoresItsOwnBytes) {
  // A, B and C, as the runs name them: each rollback after the point it brings back, the full
  // backup after the newest point.
  backuptest::commit_and_close(backuptest::create_storage(File(0, "ksf"), kBlock));
  Run(File(0, "ksf"), "", 0);
  for (std::size_t point = 1; point < 3; ++point) {
    Run(File(point - 1, "ksf"), File(point - 1, "ksr"), point);
    ASSERT_EQ(std::rename(File(point - 1, "ksf").c_str(), File(point, "ksf").c_str()), 0);
  }
  // D breaks off after four blocks, the full backup still named after C.
  Run(File(2, "ksf"), File(2, "ksr"), 3, 4);
  Renew();

  const auto [listed, listing] = Program("-dir " + testsupport::shell_quoted(File(2, "ksf")));
  EXPECT_EQ(listed, 0) << listing;
  // The machine as point C's summary has it, whatever of the point the broken run reached.
  EXPECT_NE(listing.find(std::string(kMachine) + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find("2026-12-03"), std::string::npos) << listing;

  struct case_t {
    std::string file;
    std::size_t point;
  };
  for (const case_t& c : {case_t{File(2, "ksf"), 2}, case_t{File(2, "ksr"), 2}, case_t{File(1, "ksr"), 1},
                          case_t{File(0, "ksr"), 0}}) {
    SCOPED_TRACE(c.file);
    const std::string out = m_dir / ("restored" + std::to_string(c.point) + c.file.substr(c.file.size() - 3));
    const auto [status, output] = Program("-restore -vm " + std::string(kMachine) + " " +
                                          testsupport::shell_quoted(c.file) + " " + testsupport::shell_quoted(out));
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(read_file(out + "/" + kMachineFolder + "/" + kImage) == images()[c.point])
        << "the restored image is not point " << c.point << "'s\n"
        << output;
  }
}

}  // namespace
}  // namespace interrupted_run_program_test
