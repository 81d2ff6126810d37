// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/wizard.h"

#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/mem_backup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using clitest::BackupSummary;
using clitest::mem_backup_t;
using testsupport::terminal_child_t;

// The prompts as they appear on the child's terminal, which shows each newline as "\r\n". A test
// waits for the closing ">" before it types, so an answer cannot reach an earlier question.
const std::string kVmQuestion = "\r\nEnter VM name (press ENTER to restore all VMs):\r\n>";
const std::string kHostQuestion = "\r\nEnter host name or press ENTER to use all hosts in backup:\r\n>";
const std::string kOutputQuestion = "\r\nEnter output directory (press ENTER to use the current directory):\r\n>";
const std::string kAbortHint = "\r\nPress ENTER to abort.\r\n";

// One row of the machine listing: the name filled up to 28 columns, the size to 14, then a fixed
// date, the host and a trailing blank. "db" gets 26 blanks and "10 B" gets 10. The subtractions
// are unsigned, so a longer name or size would wrap to a huge count and std::string would throw.
std::string Line(const std::string& name, const std::string& size, const std::string& host) {
  return name + std::string(28 - name.size(), ' ') + size + std::string(14 - size.size(), ' ') + "2021-03-04    " +
         host + " \r\n";
}

// The wizard on a terminal of its own, over the process's standard streams
// as the program runs it; a failure prints its text and exits with 1.
class Wizard : public ::testing::Test {
 protected:
  // The files on disk are empty; what they hold comes from m_backup. Both machines are in the
  // increment, while the full backup is registered without items, so a restore of web01 reads
  // m_inc.
  void SetUp() override {
    testsupport::write_file(m_full, "");
    testsupport::write_file(m_inc, "");
    m_backup->AddStorage(m_full);
    m_backup->AddItem(m_inc, "W/summary.xml", BackupSummary("web01", "esx1", "i1", 8192));
    m_backup->AddItem(m_inc, "W/disk", "web disk");
    m_backup->AddItem(m_inc, "D/summary.xml", BackupSummary("db", "esx2", "i2", 10));
    m_backup->AddItem(m_inc, "D/data", "db data");
  }

  // The value the lambda returns is the exit code that finish() reports. The lambda holds its own
  // shared_ptr to the backup instead of the fixture. The tests add items and set passwords before
  // they call this.
  std::unique_ptr<terminal_child_t> Start(const std::string& path, const std::string& password) {
    auto backup = m_backup;
    return std::make_unique<terminal_child_t>([backup, path, password] {
      auto console = std::make_shared<io::CStdInOut>(&std::cin, &std::cout);
      try {
        // "./extract" is the program name that comes back in the command line the wizard suggests.
        ui::CWizard(path, password, "./extract", backup->Services()).Execute(console);
      } catch (const std::exception& e) {
        std::cout << "ERROR: " << e.what() << std::endl;
        return 1;
      }
      return 0;
    });
  }

  testsupport::temp_dir_t m_dir;
  // The two names share their beginning and differ in date and extension. Given m_inc alone, the
  // wizard is expected to use both files, m_inc first.
  std::string m_full = m_dir / "JobD2024-01-01T100000.ksf";
  std::string m_inc = m_dir / "JobD2024-01-02T100000.ksi";
  std::string m_out = m_dir / "out";
  std::shared_ptr<mem_backup_t> m_backup = std::make_shared<mem_backup_t>();
};

// An empty path makes the dialogue start at its first question, so this walks through each step:
// path, passwords, listing, machine, directory and confirmation.
TEST_F(Wizard, AsksForEachEncryptedFilesPasswordWithoutEchoAndRestoresAfterY) {
  m_backup->Encrypt(m_inc, "s3cret");
  m_backup->Encrypt(m_full, "s3cret");
  auto child = Start("", "");
  ASSERT_TRUE(child->wait_for("\r\nEnter path to backup file (.ksf, .ksi or .ksr):\r\n>")) << child->output();
  child->type(m_inc + "\n");
  ASSERT_TRUE(child->wait_for("Using backup files:\r\n" + m_inc + "\r\n" + m_full + "\r\n")) << child->output();
  for (const std::string& file : {m_inc, m_full}) {
    ASSERT_TRUE(child->wait_for("Enter password for encrypted storage " + file + ":\r\n>")) << child->output();
    // The prompt can be on the screen before echo is off. A password typed in that gap would be
    // echoed and break the count of zero at the end.
    ASSERT_TRUE(child->wait_for_echo_off());
    child->type("s3cret\n");
  }
  // db is expected before web01, although SetUp adds web01 first.
  ASSERT_TRUE(child->wait_for(std::string(doc::kListingHeader) + "\r\n" + Line("db", "10 B", "esx2") +
                              Line("web01", "8 KiB", "esx1") + kVmQuestion))
      << child->output();
  child->type("nobody\n");
  // The leading "nobody" is the terminal's echo of what was typed. An unknown name brings the same
  // question back instead of ending the dialogue.
  ASSERT_TRUE(child->wait_for("nobody\r\nVirtual machine \"nobody\" not found\r\n\r\n" + kVmQuestion))
      << child->output();
  child->type("WEB01\n");
  ASSERT_TRUE(child->wait_for(kOutputQuestion)) << child->output();
  child->type(m_out + "\n");
  // The suggested command repeats the name as typed, "WEB01", while the output directory below
  // uses the backup's own spelling, "web01(i1)". It carries no password, although both files are
  // encrypted.
  ASSERT_TRUE(
      child->wait_for("Proceed with restore? Press Y to continue.\r\n"
                      "To restore these VMs you can use the following command line:\r\n"
                      "  ./extract -restore -vm \"WEB01\" \"" +
                      m_inc + "\" \"" + m_out + "\"\r\n" + kAbortHint))
      << child->output();
  // The first character decides: "yes" is accepted here, while " y" is refused in a later test.
  child->type("yes\n");
  EXPECT_EQ(child->finish(), 0) << child->output();
  EXPECT_TRUE(child->wait_for("\r\n  Restoring file: disk\r\n\r\nweb01 is restored\r\n")) << child->output();
  EXPECT_EQ(testsupport::read_file(m_out + "/web01(i1)/disk"), "web disk");
  EXPECT_FALSE(testsupport::exists(m_out + "/db(i2)"));
  EXPECT_EQ(testsupport::count_of(child->output(), "s3cret"), 0u) << child->output();
}

TEST_F(Wizard, ASharedNameAsksForTheHostAndAStarKeepsEveryMachine) {
  // A second web01 with another host and id makes the name ambiguous, which is what brings up the
  // host question; the first test, with one web01, goes straight to the output directory.
  m_backup->AddItem(m_inc, "W2/summary.xml", BackupSummary("web01", "esx2", "i3", 1));
  m_backup->AddItem(m_inc, "W2/disk", "second web disk");
  auto child = Start(m_inc, "given");
  ASSERT_TRUE(child->wait_for(kVmQuestion)) << child->output();
  child->type("web01\n");
  ASSERT_TRUE(child->wait_for(kHostQuestion)) << child->output();
  child->type("esx9\n");
  // A wrong host leads back to the machine question, so the name has to be typed again before the
  // host is asked for.
  ASSERT_TRUE(child->wait_for("Virtual machine \"web01\" on host \"esx9\" not found\r\n" + kVmQuestion))
      << child->output();
  child->type("web01\n");
  ASSERT_TRUE(child->wait_for(kHostQuestion)) << child->output();
  child->type("*\n");
  ASSERT_TRUE(child->wait_for(kOutputQuestion)) << child->output();
  child->type(m_out + "\n");
  // The password given on the command line is never printed.
  ASSERT_TRUE(child->wait_for("  ./extract -restore -vm \"web01\" \"" + m_inc + "\" \"" + m_out + "\"\r\n"))
      << child->output();
  child->type("y\n");
  EXPECT_EQ(child->finish(), 0) << child->output();
  // Both machines are named web01; the id in parentheses keeps their directories apart.
  EXPECT_EQ(testsupport::read_file(m_out + "/web01(i1)/disk"), "web disk");
  EXPECT_EQ(testsupport::read_file(m_out + "/web01(i3)/disk"), "second web disk");
  EXPECT_EQ(testsupport::count_of(child->output(), "given"), 0u) << child->output();
  EXPECT_EQ(testsupport::count_of(child->output(), "Using backup files:"), 1u);
}

// Each round has a new directory, so its backup has a path of its own in the shared m_backup.
// Declining is not an error: the exit code is 0.
TEST_F(Wizard, AnythingButYAtTheConfirmationRestoresNothing) {
  for (const std::string answer : {"\n", " y\n", "n\n"}) {
    testsupport::temp_dir_t cwd;
    const std::string full = cwd / "solo.ksf";
    testsupport::write_file(full, "");
    m_backup->AddItem(full, "S/summary.xml", BackupSummary("solo", "h", "s1", 1));
    m_backup->AddItem(full, "S/f", "x");
    auto child = Start(full, "");
    ASSERT_TRUE(child->wait_for(kVmQuestion)) << child->output();
    child->type("\n");
    ASSERT_TRUE(child->wait_for(kOutputQuestion)) << child->output();
    child->type("\n");
    // ENTER at both questions leaves the -vm option and the output directory out of the suggested
    // command.
    ASSERT_TRUE(child->wait_for("  ./extract -restore \"" + full + "\"\r\n" + kAbortHint)) << child->output();
    child->type(answer);
    EXPECT_EQ(child->finish(), 0) << child->output();
    EXPECT_EQ(testsupport::count_of(child->output(), "is restored"), 0u) << child->output();
    // With a single backup file the list of used files is not printed.
    EXPECT_EQ(testsupport::count_of(child->output(), "Using backup files:"), 0u) << child->output();
  }
}

TEST_F(Wizard, EndOfInputOrABackupWithoutMachinesEndsWithAnErrorInsteadOfAskingAgain) {
  {
    auto child = Start(m_inc, "");
    ASSERT_TRUE(child->wait_for(kVmQuestion)) << child->output();
    child->type("nobody\n");
    ASSERT_TRUE(child->wait_for(kVmQuestion)) << child->output();
    child->end_input();
    EXPECT_EQ(child->finish(), 1) << child->output();
    EXPECT_TRUE(child->wait_for("ERROR: " + std::string(ui::CWizard::kInputEnded) + "\r\n")) << child->output();
  }
  {
    const std::string empty = m_dir / "empty.ksf";
    testsupport::write_file(empty, "");
    m_backup->AddStorage(empty);
    auto child = Start(empty, "");
    EXPECT_EQ(child->finish(), 1) << child->output();
    // The whole output is compared, which also shows that no question was asked before the error.
    EXPECT_EQ(child->output(), std::string(doc::kListingHeader) + "\r\nERROR: " + ui::CWizard::kNoMachines + "\r\n");
  }
}

TEST_F(Wizard, AWrongPasswordEndsTheDialogue) {
  // Only the full backup is encrypted, so opening m_inc asks for one password, that of m_full.
  m_backup->Encrypt(m_full, "right");
  auto child = Start(m_inc, "");
  ASSERT_TRUE(child->wait_for("Enter password for encrypted storage " + m_full + ":\r\n>")) << child->output();
  ASSERT_TRUE(child->wait_for_echo_off());
  child->type("wrong\n");
  EXPECT_EQ(child->finish(), 1) << child->output();
  EXPECT_TRUE(child->wait_for("ERROR: Cannot decrypt keyset with user password.")) << child->output();
  EXPECT_EQ(testsupport::count_of(child->output(), "wrong"), 0u) << child->output();
}

}  // namespace
