// SPDX-License-Identifier: GPL-3.0-or-later
// A long chain, as the program meets it after a month of daily increments: thirty backup files of
// an encrypted machine, each with key sets and a password salt of its own. Restoring from the end
// of it must give back the exact bytes with the memory of a short chain: every storage of the
// chain holds megabytes of metadata, and keeping them all would grow the process with the chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace longchaintest {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

constexpr const char* kPassword = "long chain password";
constexpr std::uint64_t kBlockSize = 1048576;
// Eight blocks, the last one short: the increments change a few of them.
constexpr std::uint64_t kImageSize = 7 * kBlockSize + 4321;
constexpr int kPoints = 30;
// A restore from a 30-point chain of this machine held over 350 MiB when every storage kept its
// metadata; from one storage it takes under 40 MiB.
constexpr std::uint64_t kMemoryBoundKib = 128 * 1024;

std::string Quoted(const std::string& text) { return testsupport::shell_quoted(text); }
std::vector<std::string> Lines(const std::string& text) { return testsupport::text_lines(text); }
std::string StemOf(const std::string& path) { return testsupport::path_stem(path); }
bool SameFile(const std::string& a, const std::string& b) { return testsupport::same_file(a, b); }

struct measured_run_t {
  int status = -1;
  std::uint64_t peakKib = 0;
  std::string err;
};

class LongChainSlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::extract_program().empty()) return;
    s_dir = new temp_dir_t();
    int status = -1;
    const std::string out = run(std::string(EXTRACT_DEMO_CHAIN_BIN) + " --machine db01 --salt-per-file --image-size " +
                                    std::to_string(kImageSize) + " --increments " + std::to_string(kPoints - 1) +
                                    " --password " + Quoted(kPassword) + " --sources " + Quoted(*s_dir / "sources") +
                                    " " + Quoted(*s_dir / "chain") + " 2>&1",
                                &status);
    s_backups = new std::vector<std::string>(Lines(out));
    s_status = status;
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
    delete s_backups;
    s_backups = nullptr;
  }
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
    ASSERT_EQ(s_status, 0) << ::testing::PrintToString(*s_backups);
    ASSERT_EQ(s_backups->size(), static_cast<std::size_t>(kPoints));
  }

  static std::string Source(const std::string& backup, const std::string& file) {
    return *s_dir / ("sources/" + StemOf(backup) + "/" + file);
  }

  // The program run as a child of its own, with the child's peak resident memory as the kernel
  // counted it.
  measured_run_t RunMeasured(const std::string& arguments) {
    measured_run_t outcome;
    const std::string peak =
        run("cd " + Quoted(m_work.path()) +
                " && python3 -c 'import resource, subprocess, sys; "
                "r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=open(\"out\", \"w\"), "
                "stderr=open(\"err\", \"w\")); "
                "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " +
                Quoted(testsupport::extract_program()) + " " + arguments,
            nullptr);
    std::istringstream in(peak);
    in >> outcome.status >> outcome.peakKib;
    outcome.err = read_file(m_work / "err");
    return outcome;
  }

  static temp_dir_t* s_dir;
  static std::vector<std::string>* s_backups;
  static int s_status;
  temp_dir_t m_work;
};

temp_dir_t* LongChainSlow::s_dir = nullptr;
std::vector<std::string>* LongChainSlow::s_backups = nullptr;
int LongChainSlow::s_status = -1;

TEST_F(LongChainSlow, RestoreFromTheEndOfTheChainGivesBackEveryByteWithinTheMemoryOfOneStorage) {
  // The newest point reads all thirty files; the middle one the older half.
  for (const int point : {kPoints - 1, kPoints / 2}) {
    const std::string& backup = (*s_backups)[point];
    temp_dir_t out;
    const measured_run_t r = RunMeasured("-restore -vm db01 -password " + Quoted(kPassword) + " " + Quoted(backup) +
                                         " " + Quoted(out.path()));
    ASSERT_EQ(r.status, 0) << backup << "\n" << r.err;
    EXPECT_EQ(r.err, "") << backup;
    for (const char* file : {"db01.img", "db01.cfg"}) {
      EXPECT_TRUE(SameFile(out / (std::string("db01(vm-102)/") + file), Source(backup, file))) << backup << " " << file;
    }
    EXPECT_GT(r.peakKib, 0u);
    EXPECT_LT(r.peakKib, kMemoryBoundKib) << "point " << point << ": peak resident memory " << r.peakKib << " KiB";
  }
}

TEST_F(LongChainSlow, ListingAndAWrongPasswordBehaveAsOnAShortChain) {
  const std::string& newest = s_backups->back();
  const measured_run_t listed = RunMeasured("-dir " + Quoted(newest) + " -password " + Quoted(kPassword));
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string listing = read_file(m_work / "out");
  EXPECT_NE(listing.find("db01"), std::string::npos) << listing;
  // The newest backup's own day, from its summary.
  EXPECT_NE(listing.find("2026-12-30"), std::string::npos) << listing;

  temp_dir_t out;
  const measured_run_t wrong =
      RunMeasured("-restore " + Quoted(newest) + " " + Quoted(out.path()) + " -password " + Quoted("not it"));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Password is incorrect\n");
  EXPECT_FALSE(testsupport::exists(out / "db01(vm-102)"));
}

}  // namespace longchaintest
