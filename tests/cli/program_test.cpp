// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/extract_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;

// The built program is run as a user would run it, and its exit status, standard output and
// standard error are compared with exact texts. RunAs starts it in a fresh folder and returns all
// three in this struct. The tables of cases show the split the tests hold to: command line errors
// exit with 2 and write to standard output, while backup files that cannot be used exit with 1 and
// write to standard error. A status of -1 stays until a run has set it.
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
  // A link keeps its target as given, so a relative program path would be looked up from the new
  // folder and not from where the tests were started.
  run("ln -s '" + testsupport::extract_program() + "' '" + (dir / "extract") + "'");
  // The name is left unquoted so that a caller may pass a shell expression, which is expanded
  // after the cd. Input from /dev/null keeps a run that starts asking from hanging the test.
  run("cd '" + dir.path() + "' && " + name + " " + arguments + " >out 2>err </dev/null", &outcome.status);
  outcome.out = read_file(dir / "out");
  outcome.err = read_file(dir / "err");
  return outcome;
}

// A skip in SetUp also keeps the test body from running, so no test here reaches RunAs with an
// empty program path.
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
  // The long warning is split over two literals but is one line, and the empty line after it
  // counts too, which makes 21. The terminal test expects the same number.
  std::size_t lines = 0;
  for (const char c : r.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 21u);
}

TEST_F(BuiltProgram, CommandLineErrorsWriteTheReasonAndTheHintAndExitWithTwo) {
  // Keys and flags are matched without regard to case and reported in lower case: -VM is named as
  // vm, and -Vm after -vm is a duplicate. In the first case -x is not taken as the password,
  // because it begins with a dash.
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
  // The reason comes first, then an empty line and the hint, all on standard output; standard
  // error stays empty.
  for (const auto& c : cases) {
    const ProgramOutcome r = RunAs("./extract", c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out, c.reason + "\n\nUse ./extract -help to get command line help.\n") << c.arguments;
    EXPECT_EQ(r.err, "") << c.arguments;
  }
}

// The program opens backup files on this host: a back-end's path is refused naming where it
// points, and a file that does not open says so in one line, whichever command is given it.
TEST_F(BuiltProgram, BackupPathsOffThisHostAndFilesThatDoNotOpenFailInOneLine) {
  temp_dir_t dir;
  // A folder with a backup file's extension passes the check of the name, so it is the opening
  // that has to fail.
  const std::string folder = dir / "Folder.ksf";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string here = "; this program opens backup files on this host.\n";
  // The brackets are pattern characters to the shell, so the case below puts this path in single
  // quotes.
  const std::string extent = "ExtentExFS[0badc0de-0000-4000-8000-00000000c1d6]/repo/Job.ksf";
  const struct {
    std::string arguments;
    std::string err;
  } cases[] = {
      {"-dir s3://bucket/Job.ksi", "[s3://bucket/Job.ksi] is on an S3 bucket" + here},
      {"-restore S3://bucket/Job.ksf out", "[S3://bucket/Job.ksf] is on an S3 bucket" + here},
      {"-getEncryptionStatus AmazonS3RestApiFs://x/Job.ksf",
       "[AmazonS3RestApiFs://x/Job.ksf] is on an S3 bucket" + here},
      {"-dir nfc://host/ds/Job.ksi", "[nfc://host/ds/Job.ksi] is on a vSphere datastore" + here},
      {"-restore glacier://vault/Job.ksr", "[glacier://vault/Job.ksr] is in a Glacier vault" + here},
      {"-dir AmazonGlacierRestApiFs://v/Job.ksf", "[AmazonGlacierRestApiFs://v/Job.ksf] is in a Glacier vault" + here},
      {"-dir nfs3://filer/jobs/Job.ksf", "[nfs3://filer/jobs/Job.ksf] is on an NFS share" + here},
      {"-dir '" + extent + "'", "[" + extent + "] is on an extent of a remote storage service" + here},
      {"-dir storeonce://store/Job.ksf", "[storeonce://store/Job.ksf] is on a StoreOnce appliance" + here},
      {"-dir ddboost://unit/Job.ksi", "[ddboost://unit/Job.ksi] is on a DD Boost appliance" + here},
      {"-dir foo://x/Job.ksf", "[foo://x/Job.ksf] names the [foo] back-end" + here},
      {"-dir s3://bucket/Job.txt", "[s3://bucket/Job.txt] is on an S3 bucket" + here},
      {"s3://bucket/Job.ksi", "[s3://bucket/Job.ksi] is on an S3 bucket" + here},
      {"-dir absent.ksf", "Backup file [absent.ksf] cannot be opened: No such file or directory.\n"},
      {"-restore absent.KSI out", "Backup file [absent.KSI] cannot be opened: No such file or directory.\n"},
      {"-getEncryptionStatus absent.ksf", "Backup file [absent.ksf] cannot be opened: No such file or directory.\n"},
      {"-getEncryptionStatus absent", "Backup file [absent] cannot be opened: No such file or directory.\n"},
      {"absent.ksr", "Backup file [absent.ksr] cannot be opened: No such file or directory.\n"},
      {"-dir '" + folder + "'", "Backup file [" + folder + "] cannot be opened: Is a directory.\n"},
      // What is not a backup file's name is told so, there or not.
      {"-dir absent.txt", "File absent.txt is not supported.\n"},
  };
  for (const auto& c : cases) {
    // The absent names are relative and RunAs uses a new folder for each case, so no such file can
    // exist there.
    const ProgramOutcome r = RunAs("./extract", c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments;
    EXPECT_EQ(r.out, "") << c.arguments;
    EXPECT_EQ(r.err, c.err) << c.arguments;
  }
}

TEST_F(BuiltProgram, TheHintNamesTheProgramAsInvoked) {
  // The shell expands $PWD after the cd, so the program is invoked by its full path. The folder's
  // name differs from run to run, so only the leading slash and the end of the hint are checked.
  const ProgramOutcome r = RunAs("\"$PWD/extract\"", "-help x");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("\nUse /"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/extract -help to get command line help.\n"), std::string::npos) << r.out;
}

}  // namespace
