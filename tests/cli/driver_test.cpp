#include "cli/driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunProgram(std::vector<const char*> args) {
  std::istringstream in;
  std::ostringstream out, err;
  int status = RunCommandLine(static_cast<int>(args.size()), args.data(), in, out, err);
  return {status, out.str(), err.str()};
}

TEST(Driver, HelpPrintsTheUsageWithTheProgramNameAsInvoked) {
  Outcome r = RunProgram({"./extract", "-HELP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Kolva command line utility for backup file extraction. Version 1.0.\n\n"
            "Usage:\n\n"
            "  ./extract [-password backupkey] [pathtobackup]\n"
            "    - Interactive restore mode\n\n"
            "  ./extract -help\n"
            "    - Prints this help\n\n"
            "  ./extract -dir [-vm vmname] [-host hostname] [-password backupkey] pathtobackup\n"
            "    - Enumerates VMs in the backup file\n\n"
            "  ./extract -restore [-vm vmname] [-host hostname] [-password backupkey] pathtobackup [outputdir]\n"
            "    - Restores all or selected VM from the backup file\n\n"
            "  ./extract -getEncryptionStatus pathtobackup\n"
            "    - Retrieves the encryption status of the backup file\n\n"
            "Warning: use Interactive restore mode if you need to provide different passwords for your encrypted "
            "backups.\n\n");
}

TEST(Driver, HelpWithStrayInputIsACommandLineError) {
  Outcome r = RunProgram({"extract", "-help", "-vm", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Unexpected parameters in the command line.\n\nUse extract -help to get command line help.\n");
}

TEST(Driver, CommandsNotYetBuiltFailWithStatusOne) {
  for (std::vector<const char*> args : {std::vector<const char*>{"extract", "-dir", "a.ksf"},
                                        {"extract", "-restore", "a.ksf", "out"},
                                        {"extract", "-getEncryptionStatus", "a.ksf"},
                                        {"extract"}}) {
    Outcome r = RunProgram(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not available yet"), std::string::npos) << r.err;
  }
}

}  // namespace
