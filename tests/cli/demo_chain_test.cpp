// SPDX-License-Identifier: GPL-3.0-or-later
// The demo chain generator and the built program together, as a newcomer runs them: the
// generator writes the chains of an unencrypted and an encrypted machine through the storage
// library (a full backup and three increments each), and the program lists and restores every
// point of both, giving back files equal to what the generator says each backup holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/extract_program.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace demochaintest {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

constexpr const char* kPassword = "Demo pässword";
constexpr std::uint64_t kBlockSize = 1048576;
// Seven blocks, the last one short.
constexpr std::uint64_t kImageSize = 6 * kBlockSize + 123457;

struct program_run_t {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) { return testsupport::shell_quoted(text); }
std::vector<std::string> Lines(const std::string& text) { return testsupport::text_lines(text); }
std::string StemOf(const std::string& path) { return testsupport::path_stem(path); }
bool SameFile(const std::string& a, const std::string& b) { return testsupport::same_file(a, b); }

// Written once for the suite: both chains and the sources of every backup.
class DemoChainProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::extract_program().empty()) return;
    s_dir = new temp_dir_t();
    int status = -1;
    const std::string out = run(std::string(EXTRACT_DEMO_CHAIN_BIN) + " --image-size " + std::to_string(kImageSize) +
                                    " --increments 3 --password " + Quoted(kPassword) + " --sources " +
                                    Quoted(*s_dir / "sources") + " " + Quoted(*s_dir / "chain") + " 2>&1",
                                &status);
    s_generated = new std::vector<std::string>(Lines(out));
    s_status = status;
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
    delete s_generated;
    s_generated = nullptr;
  }
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
    ASSERT_EQ(s_status, 0) << ::testing::PrintToString(*s_generated);
  }

  // The backups of one job, full backup first, as the generator listed them.
  static std::vector<std::string> Backups(const std::string& job) {
    std::vector<std::string> paths;
    for (const std::string& path : *s_generated) {
      if (path.find("/" + job + "D") != std::string::npos) paths.push_back(path);
    }
    return paths;
  }

  static std::string Source(const std::string& backup, const std::string& file) {
    return *s_dir / ("sources/" + StemOf(backup) + "/" + file);
  }

  // With `input` as its standard input, kept in the file "in" of the working folder while it runs.
  program_run_t Run(const std::string& arguments, const std::string& input = "") {
    program_run_t outcome;
    if (!input.empty()) testsupport::write_file(m_work / "in", input);
    run("cd " + Quoted(m_work.path()) + " && " + Quoted(testsupport::extract_program()) + " " + arguments +
            " >out 2>err <" + (input.empty() ? "/dev/null" : "in"),
        &outcome.status);
    if (!input.empty()) std::remove((m_work / "in").c_str());
    outcome.out = read_file(m_work / "out");
    outcome.err = read_file(m_work / "err");
    return outcome;
  }

  static temp_dir_t* s_dir;
  static std::vector<std::string>* s_generated;
  static int s_status;
  temp_dir_t m_work;
};

temp_dir_t* DemoChainProgram::s_dir = nullptr;
std::vector<std::string>* DemoChainProgram::s_generated = nullptr;
int DemoChainProgram::s_status = -1;

struct machine_case_t {
  const char* job;
  const char* name;
  const char* folder;
  const char* host;
  // Empty: not encrypted.
  std::string password;
};

const machine_case_t kMachines[] = {
    {"WebJob", "web01", "web01(vm-101)", "esx-demo-1", ""},
    {"DbJob", "db01", "db01(vm-102)", "esx-demo-2", kPassword},
};

std::string PasswordOption(const machine_case_t& machine) {
  return machine.password.empty() ? "" : " -password " + Quoted(machine.password);
}

TEST_F(DemoChainProgram, TheGeneratorWritesAFullBackupAndItsIncrementsForEachMachine) {
  for (const machine_case_t& machine : kMachines) {
    const std::vector<std::string> backups = Backups(machine.job);
    ASSERT_EQ(backups.size(), 4u) << machine.job;
    EXPECT_EQ(backups[0].substr(backups[0].size() - 4), ".ksf");
    for (std::size_t i = 1; i < backups.size(); ++i) EXPECT_EQ(backups[i].substr(backups[i].size() - 4), ".ksi");
  }
  // The generated image: half random bytes, a quarter zeros, a quarter text.
  const std::string image = read_file(Source(Backups("WebJob")[0], "web01.img"));
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image.substr(kImageSize / 2, kImageSize / 4 * 3 - kImageSize / 2),
            std::string(kImageSize / 4 * 3 - kImageSize / 2, '\0'));
  EXPECT_EQ(image.substr(kImageSize / 4 * 3, 66),
            "0000000000 quick brown fox jumps over the lazy demo dog........\n00");
  EXPECT_NE(image.substr(0, 4096).find_first_not_of('\0'), std::string::npos);
}

TEST_F(DemoChainProgram, DirListsTheMachineOfEveryBackupOfBothChains) {
  for (const machine_case_t& machine : kMachines) {
    for (const std::string& backup : Backups(machine.job)) {
      const program_run_t r = Run("-dir " + Quoted(backup) + PasswordOption(machine));
      EXPECT_EQ(r.status, 0) << backup << "\n" << r.err;
      EXPECT_EQ(r.err, "") << backup;
      EXPECT_NE(r.out.find(machine.name), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(machine.host), std::string::npos) << r.out;
      // The backup's own day, from its summary.
      const std::string day = StemOf(backup).substr(std::string(machine.job).size() + 1, 10);
      EXPECT_NE(r.out.find(day), std::string::npos) << day << "\n" << r.out;
    }
  }
}

TEST_F(DemoChainProgram, RestoreOfEveryBackupGivesBackItsFiles) {
  for (const machine_case_t& machine : kMachines) {
    for (const std::string& backup : Backups(machine.job)) {
      temp_dir_t out;
      const program_run_t r = Run("-restore -vm " + std::string(machine.name) + " " + Quoted(backup) + " " +
                                  Quoted(out.path()) + PasswordOption(machine));
      EXPECT_EQ(r.status, 0) << backup << "\n" << r.err;
      EXPECT_EQ(r.err, "") << backup;
      EXPECT_NE(r.out.find(std::string(machine.name) + " is restored"), std::string::npos) << r.out;
      for (const std::string& file : {std::string(machine.name) + ".img", std::string(machine.name) + ".cfg"}) {
        EXPECT_TRUE(SameFile(out / (std::string(machine.folder) + "/" + file), Source(backup, file)))
            << backup << " " << file << "\n"
            << r.out;
      }
    }
  }
}

TEST_F(DemoChainProgram, TheEncryptedChainNeedsItsPassword) {
  const std::string newest = Backups("DbJob").back();
  temp_dir_t out;
  const program_run_t wrong =
      Run("-restore " + Quoted(newest) + " " + Quoted(out.path()) + " -password " + Quoted("not the password"));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Password is incorrect\n");
  EXPECT_FALSE(testsupport::exists(out / "db01(vm-102)"));

  const program_run_t none = Run("-dir " + Quoted(newest));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err, "");
  EXPECT_EQ(none.out.find("db01"), std::string::npos) << none.out;
}

// The requested file and the full backup are unlocked first: another password on the full backup
// fails the restore with the wrong password's text before the machine's folder is made. The other
// files' keys are derived while the restore runs: another password on an older increment fails the
// restore with that text too, and the machine is not reported restored.
TEST_F(DemoChainProgram, AnOlderFileLockedByAnotherPasswordFailsTheRestoreWithTheWrongPasswordsText) {
  // The same files of the encrypted machine, under another password.
  temp_dir_t other;
  int status = -1;
  const std::vector<std::string> others = Lines(
      run(std::string(EXTRACT_DEMO_CHAIN_BIN) + " --machine db01 --image-size " + std::to_string(kImageSize) +
              " --increments 3 --password " + Quoted("another password") + " " + Quoted(other / "chain") + " 2>&1",
          &status));
  ASSERT_EQ(status, 0) << ::testing::PrintToString(others);
  const std::vector<std::string> backups = Backups("DbJob");
  ASSERT_EQ(others.size(), backups.size());
  const auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  // A middle increment, then the full backup.
  for (const std::size_t locked : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(locked);
    temp_dir_t chain;
    for (std::size_t i = 0; i < backups.size(); ++i) {
      ASSERT_EQ(nameOf(backups[i]), nameOf(others[i]));
      testsupport::write_file(chain / nameOf(backups[i]), read_file(i == locked ? others[i] : backups[i]));
    }
    temp_dir_t out;
    const program_run_t r = Run("-restore -vm db01 " + Quoted(chain / nameOf(backups.back())) + " " +
                                Quoted(out.path()) + " -password " + Quoted(kPassword));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password is incorrect\n");
    EXPECT_EQ(r.out.find("is restored"), std::string::npos) << r.out;
    if (locked == 0) {
      EXPECT_EQ(r.out.find("Restoring file"), std::string::npos) << r.out;
      EXPECT_FALSE(testsupport::exists(out / "db01(vm-102)"));
    }
  }
}

// Chain files are found by name alone: without its middle increment the newest point's unchanged
// blocks would come from the full backup, old bytes restored as current.
TEST_F(DemoChainProgram, AChainThatLostAMiddleIncrementRefusesTheNewestPointAndRestoresTheEarlierOnes) {
  for (const machine_case_t& machine : kMachines) {
    SCOPED_TRACE(machine.job);
    const std::vector<std::string> backups = Backups(machine.job);
    ASSERT_EQ(backups.size(), 4u);
    const auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    temp_dir_t chain;
    for (std::size_t i = 0; i < backups.size(); ++i)
      if (i != 2) testsupport::write_file(chain / nameOf(backups[i]), read_file(backups[i]));
    {
      temp_dir_t out;
      const program_run_t r = Run("-restore -vm " + std::string(machine.name) + " " +
                                  Quoted(chain / nameOf(backups[3])) + " " + Quoted(out.path()) +
                                  PasswordOption(machine));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("The other files of the chain do not rebuild the version of [" + std::string(machine.name) +
                           ".img]"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("a file of the chain is missing"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("is restored"), std::string::npos) << r.out;
      EXPECT_FALSE(testsupport::exists(out / (std::string(machine.folder) + "/" + machine.name + ".img")));
    }
    // The points before the gap lose nothing.
    for (const std::size_t point : {std::size_t{0}, std::size_t{1}}) {
      temp_dir_t out;
      const program_run_t r = Run("-restore -vm " + std::string(machine.name) + " " +
                                  Quoted(chain / nameOf(backups[point])) + " " + Quoted(out.path()) +
                                  PasswordOption(machine));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(SameFile(out / (std::string(machine.folder) + "/" + machine.name + ".img"),
                           Source(backups[point], std::string(machine.name) + ".img")));
    }
  }
}

// Files of other writers each carry key sets of their own and keep their metadata encrypted under
// a meta key set of the file: every point of such a chain lists and restores, the points whose
// older files the restore unlocks while it runs as well as the first two.
TEST_F(DemoChainProgram, EveryPointOfAChainWhoseFilesEncryptTheirMetadataUnderKeySetsOfTheirOwnRestores) {
  temp_dir_t own;
  int status = -1;
  const std::vector<std::string> backups = Lines(run(
      std::string(EXTRACT_DEMO_CHAIN_BIN) + " --machine db01 --salt-per-file --image-size " +
          std::to_string(kImageSize) + " --increments 4 --password " + Quoted(kPassword) + " --sources " +
          Quoted(own / "sources") + " " + Quoted(own / "chain") + " 2>&1",
      &status));
  ASSERT_EQ(status, 0) << ::testing::PrintToString(backups);
  ASSERT_EQ(backups.size(), 5u);
  for (const std::string& backup : backups) {
    SCOPED_TRACE(backup);
    const program_run_t listed = Run("-dir " + Quoted(backup) + PasswordOption(kMachines[1]));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("db01"), std::string::npos) << listed.out;
    temp_dir_t out;
    const program_run_t r = Run("-restore -vm db01 " + Quoted(backup) + " " + Quoted(out.path()) +
                                PasswordOption(kMachines[1]));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* file : {"db01.img", "db01.cfg"})
      EXPECT_TRUE(SameFile(out / (std::string("db01(vm-102)/") + file),
                           own / ("sources/" + StemOf(backup) + "/" + file)))
          << file << "\n"
          << r.out;
  }
}

// The restore makes the output folder and its machine folders on this host: a back-end's path
// there made a host folder of that name ("NullFs:/sink/web01(vm-101)") and then sent the files to
// the back-end. It is refused before anything is made, from the command line and from the wizard.
TEST_F(DemoChainProgram, ARestoreIntoABackEndsPathIsRefusedBeforeAnythingIsMade) {
  const std::string newest = Backups("WebJob").back();
  const struct {
    std::string output;
    std::string shown;
    std::string scheme;
  } cases[] = {
      {"NullFs://sink", "NullFs://sink", "NullFs"},
      {"\"NullFs://sink\"", "NullFs://sink", "NullFs"},
      {"MemFs://out", "MemFs://out", "MemFs"},
      {"s3://bucket/out", "s3://bucket/out", "s3"},
      {"nfc://esx1/datastore1/out", "nfc://esx1/datastore1/out", "nfc"},
      {"AmazonS3Disk://<AmazonS3Disk Bucket=\"b\"/>", "AmazonS3Disk://<AmazonS3Disk Bucket=b/>", "AmazonS3Disk"},
      {"tdatafs:\\\\tape", "tdatafs:\\\\tape", "tdatafs"},
  };
  for (const auto& c : cases) {
    for (const bool wizard : {false, true}) {
      SCOPED_TRACE(c.output + (wizard ? " (wizard)" : ""));
      const program_run_t r = wizard ? Run("", newest + "\nweb01\n" + c.output + "\nY\n")
                                     : Run("-restore -vm web01 " + Quoted(newest) + " " + Quoted(c.output));
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Output folder [" + c.shown + "] names the [" + c.scheme +
                           "] back-end; this program restores into folders on this host.\n");
      if (!wizard) {
        EXPECT_EQ(r.out, "");
      }
      EXPECT_EQ(r.out.find("Restoring file"), std::string::npos) << r.out;
      EXPECT_EQ(Lines(run("cd " + Quoted(m_work.path()) + " && ls -A")), (std::vector<std::string>{"err", "out"}));
    }
  }
  // A folder of this host whose name holds "://" after a separator is a folder like any other.
  temp_dir_t out;
  const std::string folder = out / "x://y";
  const program_run_t r = Run("-restore -vm web01 " + Quoted(newest) + " " + Quoted(folder));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameFile(out / "x:/y/web01(vm-101)/web01.img", Source(newest, "web01.img")));
}

// A backslash is a character of a name on Linux: the restore made the folders "a\" and "a\b\"
// and wrote the files into "a\b\web01(vm-101)" beside them. Each output folder, relative and
// absolute, from the command line and the wizard, and a chain found in a folder whose name holds
// one, restores into exactly the folder named, with nothing else made.
TEST_F(DemoChainProgram, AnOutputFolderWhoseNameHoldsBackslashesIsThatOneFolder) {
  temp_dir_t chains;
  const std::string chainFolder = chains / "c\\d";
  ASSERT_EQ(run("mkdir " + Quoted(chainFolder) + " && cp " + Quoted(*s_dir / "chain") + "/WebJob* " +
                Quoted(chainFolder) + " && echo made"),
            "made\n");
  const std::string backup =
      chainFolder + "/" + Backups("WebJob").back().substr(Backups("WebJob").back().rfind('/') + 1);
  for (const std::string name : {"a\\b", "x\\\\y", "\\z\\"}) {
    for (const bool absolute : {false, true}) {
      for (const bool wizard : {false, true}) {
        SCOPED_TRACE(name + (absolute ? " (absolute)" : "") + (wizard ? " (wizard)" : ""));
        temp_dir_t out;
        const std::string output = absolute ? out / name : name;
        const program_run_t r = wizard ? Run("", backup + "\nweb01\n" + output + "\nY\n")
                                       : Run("-restore -vm web01 " + Quoted(backup) + " " + Quoted(output));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Restoring to file"), std::string::npos) << r.out;
        const temp_dir_t& root = absolute ? out : m_work;
        const std::vector<std::string> made = Lines(run("cd " + Quoted(root.path()) + " && find . -mindepth 1 | sort"));
        std::vector<std::string> expected = {"./" + name, "./" + name + "/web01(vm-101)",
                                             "./" + name + "/web01(vm-101)/web01.cfg",
                                             "./" + name + "/web01(vm-101)/web01.img"};
        if (!absolute) expected.insert(expected.end(), {"./err", "./out"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
        for (const char* file : {"web01.img", "web01.cfg"})
          EXPECT_TRUE(SameFile(root / (name + "/web01(vm-101)/" + file), Source(Backups("WebJob").back(), file)))
              << file;
        run("rm -rf " + Quoted(m_work.path()) + "/*");
      }
    }
  }
}

TEST_F(DemoChainProgram, EncryptionStatusShowsThePasswordHintOfTheEncryptedChainOnly) {
  const program_run_t encrypted = Run("-getEncryptionStatus " + Quoted(Backups("DbJob").front()));
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out,
            "Encrypted\n1 password hint(s) available\nThe password given to extract_demo_chain (see the README)\n");
  const program_run_t plain = Run("-getEncryptionStatus " + Quoted(Backups("WebJob").back()));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "Not encrypted\n");
}

}  // namespace demochaintest
