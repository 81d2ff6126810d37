// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/extract_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program, invoked as `name` (a link to it in a fresh folder),
// from that folder with the arguments, already quoted for the shell.
ProgramOutcome RunAs(const std::string& name, const std::string& arguments) {
  temp_dir_t dir;
  ProgramOutcome outcome;
  run("ln -s '" + testsupport::extract_program() + "' '" + (dir / "extract") + "'");
  run("cd '" + dir.path() + "' && " + name + " " + arguments + " >out 2>err </dev/null", &outcome.status);
  outcome.out = read_file(dir / "out");
  outcome.err = read_file(dir / "err");
  return outcome;
}

class BuiltProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
  }
};

TEST_F(BuiltProgram, HelpWritesTheFourteenTextsWithTheNameAsInvoked) {
  const ProgramOutcome r = RunAs("./extract", "-help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Kolva command line utility for backup file extraction. Version 1.0.\n"
            "\n"
            "Usage:\n"
            "\n"
            "  ./extract [-password backupkey] [pathtobackup]\n"
            "    - Interactive restore mode\n"
            "\n"
            "  ./extract -help\n"
            "    - Prints this help\n"
            "\n"
            "  ./extract -dir [-vm vmname] [-host hostname] [-password backupkey] pathtobackup\n"
            "    - Enumerates VMs in the backup file\n"
            "\n"
            "  ./extract -restore [-vm vmname] [-host hostname] [-password backupkey] pathtobackup [outputdir]\n"
            "    - Restores all or selected VM from the backup file\n"
            "\n"
            "  ./extract -getEncryptionStatus pathtobackup\n"
            "    - Retrieves the encryption status of the backup file\n"
            "\n"
            "Warning: use Interactive restore mode if you need to provide different passwords for your encrypted "
            "backups.\n"
            "\n");
  std::size_t lines = 0;
  for (const char c : r.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 21u);
}

TEST_F(BuiltProgram, CommandLineErrorsWriteTheReasonAndTheHintAndExitWithTwo) {
  const struct {
    std::string arguments;
    std::string reason;
  } cases[] = {
      {"-dir -password -x a.ksf", "No value for key: password"},
      {"-dir a.ksf -VM", "No value for key: vm"},
      {"-dir -vm a -Vm b a.ksf", "Command line already has key: vm"},
      {"-restore -Restore a.ksf", "Command line already has flag: restore"},
      {"-restore", "Command line error: Additional argument expected."},
      {"-getEncryptionStatus", "Command line error: Additional argument expected."},
      {"-help extra", "Unexpected parameters in the command line."},
      {"-help -vm x", "Unexpected parameters in the command line."},
      {"-help -", "Unexpected parameters in the command line."},
      {"-help --help", "Unexpected parameters in the command line."},
      {"-dir -restore a.ksf", "Unexpected parameters in the command line."},
      {"-restore a.ksf out extra", "Unexpected parameters in the command line."},
      {"-getEncryptionStatus a.ksf -password p", "Unexpected parameters in the command line."},
      {"a.ksf b.ksf", "Unexpected parameters in the command line."},
      {"-vm v a.ksf", "Unexpected parameters in the command line."},
  };
  for (const auto& c : cases) {
    const ProgramOutcome r = RunAs("./extract", c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out, c.reason + "\n\nUse ./extract -help to get command line help.\n") << c.arguments;
    EXPECT_EQ(r.err, "") << c.arguments;
  }
}

TEST_F(BuiltProgram, TheHintNamesTheProgramAsInvoked) {
  const ProgramOutcome r = RunAs("\"$PWD/extract\"", "-help x");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("\nUse /"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/extract -help to get command line help.\n"), std::string::npos) << r.out;
}

}  // namespace
