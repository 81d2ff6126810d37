// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cmd_restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/format.h"
#include "tests/cli/mem_backup.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using clitest::BackupSummary;
using clitest::mem_backup_t;
using testsupport::exists;
using testsupport::read_file;
using testsupport::what_of;

// The cases fix that letter case does not matter and that the whole name counts:
// "GUESTINDEXDATA.tar.gz" is auxiliary, the bare "guestindexdata" is not, and "spfile.ora.xml" is
// while "init.ora" is not.
TEST(RestoreNames, AuxiliaryFilesAreToldByTheirNames) {
  const struct {
    const char* name;
    bool auxiliary;
  } cases[] = {{"BackupComponents.xml", true}, {"x_guestmembers.XML", true},
               {"GuestIndexData.zip", true},   {"GUESTINDEXDATA.tar.gz", true},
               {"guestindexdata", false},      {"init.ora", false},
               {"spfile.ora.xml", true},       {"FsAwareMeta.bin", true},
               {"disk-flat.vmdk", false},      {"a.tar", false}};
  for (const auto& c : cases) EXPECT_EQ(IsAuxiliaryVmFile(c.name), c.auxiliary) << c.name;
}

// Both kinds of slash and the zero byte become "_", and the names that are empty or mean a folder
// are replaced entirely. ":" and "*" stay, being ordinary characters in a Linux file name. The
// last case gives its length because the literal would otherwise end at the zero byte.
TEST(RestoreNames, FileNamesFromTheBackupStayInsideTheirFolder) {
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {{"disk.vmdk", "disk.vmdk"},
               {"a:b*c", "a:b*c"},
               {"..", "__"},
               {".", "_"},
               {"", "_"},
               {"a/b", "a_b"},
               {"..\\x", ".._x"},
               {std::string("a\0b", 3), "a_b"}};
  for (const auto& c : cases) EXPECT_EQ(MakeSafeFileName(c.name), c.safe) << c.name;
}

// A slash is added only when the directory does not end in one, so "/" gives "/web(id)/" and "//"
// stays as given. In the machine's name and id ":" is replaced as well, unlike in file names, and
// "../.." turns into the harmless single name ".._..".
TEST(RestoreNames, TheMachineFolderIsJoinedToTheOutputDirectoryAlsoAtTheRoot) {
  EXPECT_EQ(MakeVmFolder("/", "web", "id"), "/web(id)/");
  EXPECT_EQ(MakeVmFolder("//", "web", "id"), "//web(id)/");
  EXPECT_EQ(MakeVmFolder("./", "a:b/c", "x\\y"), "./a_b_c(x_y)/");
  EXPECT_EQ(MakeVmFolder("/out", "../..", "id"), "/out/.._..(id)/");
  // A "\" is part of a Linux folder's name.
  EXPECT_EQ(MakeVmFolder("a\\b", "web", "id"), "a\\b/web(id)/");
  EXPECT_EQ(MakeVmFolder("a\\", "web", "id"), "a\\/web(id)/");
}

TEST(RestoreNames, TheOutputDirectoryLosesItsQuotesAndDefaultsToTheCurrentOne) {
  CCmdRestore command(std::vector<std::string>{"a.ksf"}, "", "", "", "", nullptr, {});
  EXPECT_EQ(command.GetOutputDir(), "./");
  // Every quote goes, the inner ones too, not just the outer pair: "/tmp/my "out"" ends up as
  // /tmp/my out.
  command.SetOutputDir("\"/tmp/my \"out\"\"");
  EXPECT_EQ(command.GetOutputDir(), "/tmp/my out");
}

class RestoreCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The full backup holds no items, so everything listed comes from the increment. The second
    // machine's name and id contain ":" and "/" on purpose: its folder must come out as
    // t_wo(id_2), while messages keep the name t:wo.
    m_backup->AddStorage("full.ksf");
    m_backup->AddItem("inc.ksi", "VM1/summary.xml", BackupSummary("one", "esx1", "id-1", 20));
    m_backup->AddItem("inc.ksi", "VM1/disk.vmdk", "disk bytes of one");
    m_backup->AddItem("inc.ksi", "VM1/GuestIndexData.zip", "index");
    m_backup->AddItem("inc.ksi", "VM1/one.vmx", "config=1");
    m_backup->AddItem("inc.ksi", "VM2/summary.xml", BackupSummary("t:wo", "esx2", "id/2", 8));
    m_backup->AddItem("inc.ksi", "VM2/two.vmx", "config=2");
  }
  // The console's text; m_refused says whether the command failed after
  // writing its reason there.
  std::string Run(const std::string& vm = "", const std::string& host = "", const std::string& password = "") {
    // The input is empty, so a command that asked something would get no answer.
    std::istringstream in;
    std::ostringstream out;
    CCmdRestore command(std::vector<std::string>{"inc.ksi", "full.ksf"}, m_out, vm, host, password, nullptr,
                        m_backup->Services());
    // Reset on each run because tests call Run more than once. m_refusal is not cleared, so it
    // means something only while m_refused is true.
    m_refused = false;
    // Only the failure that follows a reason already printed is caught. Other exceptions pass
    // through to what_of in the tests, and the console text of that run is then lost.
    try {
      command.Execute(std::make_shared<io::CStdInOut>(&in, &out));
    } catch (const CCommandFailedExc& e) {
      m_refused = true;
      m_refusal = e.what();
    }
    return out.str();
  }
  bool m_refused = false;
  std::string m_refusal;
  testsupport::temp_dir_t m_dir;
  // Must be declared after m_dir, as members are initialised in the order of their declaration.
  // The folder itself does not exist until a restore or a test makes it.
  std::string m_out = m_dir / "out";
  std::shared_ptr<mem_backup_t> m_backup = std::make_shared<mem_backup_t>();
};

TEST_F(RestoreCommand, EveryMachineGoesToAFolderOfItsOwnWithEveryFileEqual) {
  // Neither summary.xml nor the auxiliary GuestIndexData.zip is mentioned: they are left out
  // without a message.
  EXPECT_EQ(Run(),
            "  Restoring file: disk.vmdk\n\n"
            "  Restoring file: one.vmx\n\n"
            "one is restored\n\n"
            "  Restoring file: two.vmx\n\n"
            "t:wo is restored\n\n");
  EXPECT_FALSE(m_refused);
  EXPECT_EQ(read_file(m_out + "/one(id-1)/disk.vmdk"), "disk bytes of one");
  EXPECT_EQ(read_file(m_out + "/one(id-1)/one.vmx"), "config=1");
  EXPECT_FALSE(exists(m_out + "/one(id-1)/GuestIndexData.zip"));
  EXPECT_EQ(read_file(m_out + "/t_wo(id_2)/two.vmx"), "config=2");
}

// A restore that leaves out a machine the user asked for failed, also when
// the others are restored: those come first, then the command fails.
TEST_F(RestoreCommand, ASecondRunSkipsEveryMachineWhoseFolderIsNotEmptyAndFails) {
  Run();
  // The machine is called "one", so this also shows that the name filter ignores letter case.
  EXPECT_EQ(Run("ONE"), "Unable to restore \"one\" to \"" + m_out + "/one(id-1)/\". Target directory not empty.\n");
  EXPECT_TRUE(m_refused);
  // Counts only the machines the filter selected, here one of the two in the backup.
  EXPECT_EQ(m_refusal, "[1] of [1] selected virtual machines were not restored.");
  // An existing empty folder is used, and the other machine is refused.
  testsupport::run("rm -rf '" + m_out + "/t_wo(id_2)'/*");
  EXPECT_EQ(Run(), "Unable to restore \"one\" to \"" + m_out +
                       "/one(id-1)/\". Target directory not empty.\n"
                       "  Restoring file: two.vmx\n\nt:wo is restored\n\n");
  EXPECT_TRUE(m_refused);
  // Without a filter both machines are selected. The second was restored after the first had been
  // refused, and the command still fails.
  EXPECT_EQ(m_refusal, "[1] of [2] selected virtual machines were not restored.");
  EXPECT_EQ(read_file(m_out + "/t_wo(id_2)/two.vmx"), "config=2");
}

TEST_F(RestoreCommand, ASecondFileOfTheSameNameGetsTheNextFreeNumber) {
  // Folders inside the backup are not recreated. Both items end in disk.vmdk and land beside the
  // first one, so their names collide.
  m_backup->AddItem("inc.ksi", "VM1/sub/disk.vmdk", "second disk");
  m_backup->AddItem("inc.ksi", "VM1/other/disk.vmdk", "third disk");
  const std::string folder = m_out + "/one(id-1)/";
  // The number goes before the extension and is searched from the start for each file. The third
  // disk finds disk.vmdk and disk(1).vmdk taken, reports both, and gets disk(2).vmdk.
  EXPECT_EQ(Run("one"),
            "  Restoring file: disk.vmdk\n\n"
            "  Restoring file: one.vmx\n\n"
            "  Restoring file: disk.vmdk\n\n    File '" +
                folder + "disk.vmdk' already exists\n\n  Restoring to file: " + folder +
                "disk(1).vmdk\n\n"
                "  Restoring file: disk.vmdk\n\n    File '" +
                folder + "disk.vmdk' already exists\n\n    File '" + folder +
                "disk(1).vmdk' already exists\n\n  Restoring to file: " + folder +
                "disk(2).vmdk\n\n"
                "one is restored\n\n");
  EXPECT_EQ(read_file(folder + "disk(1).vmdk"), "second disk");
  EXPECT_EQ(read_file(folder + "disk(2).vmdk"), "third disk");
}

// A file left unfinished keeps its full length, so the failure's last line names it as restored
// (a numbered name too) with how much of it holds the file's bytes; a file whose restore failed
// before its target was made is not there to name.
TEST_F(RestoreCommand, AFileLeftUnfinishedIsNamedInTheFailuresLastLine) {
  // The text is 17 bytes long, the total in the messages below. As disk.vmdk is already taken,
  // this item is restored as disk(1).vmdk.
  m_backup->AddItem("inc.ksi", "VM1/sub/disk.vmdk", "second disk bytes");
  // A negative count stands for a restore that fails before its target exists. Zero is a separate
  // case: the target is there but holds none of the file's bytes yet. %1 is replaced by the
  // machine's folder.
  const struct {
    std::int64_t written;
    std::string lastLine;
  } cases[] = {
      {-1, "The restore point of [VM1/sub/disk.vmdk] is damaged."},
      {0, "File [%1disk(1).vmdk] is incomplete: [0] of [17] bytes restored."},
      {7, "File [%1disk(1).vmdk] is incomplete: [7] of [17] bytes restored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Each case gets its own output directory (out-1, out0, out7). In a shared one the second case
    // would be refused because the folder is not empty.
    m_out = m_dir / ("out" + std::to_string(c.written));
    const std::string folder = m_out + "/one(id-1)/";
    m_backup->FailRestore("VM1/sub/disk.vmdk", c.written);
    // This failure is not of the type Run catches, so its text arrives here as an exception.
    const std::string error = what_of([&] { Run("one"); });
    const std::string expected = util::str_format(c.lastLine, folder);
    // Without this check the subtraction in the next line could wrap around for a short text.
    ASSERT_GE(error.size(), expected.size()) << error;
    EXPECT_EQ(error.substr(error.size() - expected.size()), expected) << error;
    EXPECT_EQ(error.find("is incomplete") == std::string::npos, c.written < 0) << error;
    EXPECT_EQ(read_file(folder + "disk.vmdk"), "disk bytes of one");
    // The failed target was never made, so there is no content to compare, and a negative count
    // must not reach substr below.
    if (c.written < 0) {
      EXPECT_FALSE(exists(folder + "disk(1).vmdk"));
      continue;
    }
    const std::string left = read_file(folder + "disk(1).vmdk");
    // The full length is kept and the rest reads as zero bytes: for 7 the file holds "second "
    // followed by 10 zeros.
    EXPECT_EQ(left, std::string("second disk bytes").substr(0, c.written) + std::string(17 - c.written, '\0'));
  }
}

TEST_F(RestoreCommand, AFailedBackupIsSkippedAndTheOthersRestored) {
  // The last argument marks the machine's backup as failed.
  m_backup->AddItem("inc.ksi", "VM3/summary.xml", BackupSummary("bad", "esx1", "id-3", 1, true));
  m_backup->AddItem("inc.ksi", "VM3/bad.vmx", "x");
  // The host filter picks "one" and "bad" and leaves out t:wo, which is on esx2. The failed backup
  // is reported before the restore of the other begins, although it was added last.
  EXPECT_EQ(Run("", "esx1"),
            "Unable to restore \"bad\" : backup is failed.\n\n"
            "  Restoring file: disk.vmdk\n\n"
            "  Restoring file: one.vmx\n\n"
            "one is restored\n\n");
  EXPECT_TRUE(m_refused);
  EXPECT_FALSE(exists(m_out + "/bad(id-3)"));
  // A filter that matches nothing is a failure too, as nothing the user asked for was restored.
  EXPECT_EQ(Run("nobody"), "No matches found\n");
  EXPECT_TRUE(m_refused);
}

TEST_F(RestoreCommand, NamesFromTheBackupNeverLeaveTheMachineFolder) {
  // Two names that cannot be used as they are: ".." would mean the parent folder, and the part
  // after the last slash of "x/" is empty. They are written as "__" and "_", and the message then
  // shows the path really used.
  m_backup->AddItem("inc.ksi", "VM2/..", "dots");
  m_backup->AddItem("inc.ksi", "VM2/x/", "empty name");
  const std::string folder = m_out + "/t_wo(id_2)/";
  EXPECT_EQ(Run("t:wo"),
            "  Restoring file: two.vmx\n\n"
            "  Restoring file: ..\n\n  Restoring to file: " +
                folder +
                "__\n\n"
                "  Restoring file: \n\n  Restoring to file: " +
                folder +
                "_\n\n"
                "t:wo is restored\n\n");
  EXPECT_EQ(read_file(folder + "__"), "dots");
  EXPECT_EQ(read_file(folder + "_"), "empty name");
  // Looks one level up as well: the output directory holds the machine's folder and nothing beside
  // it.
  EXPECT_EQ(testsupport::run("ls -A '" + m_out + "'"), "t_wo(id_2)\n");
}

TEST_F(RestoreCommand, AMachineFolderThatIsALinkIsNotWrittenThrough) {
  // The link's target exists and is empty, so the check for a non-empty folder would let it
  // through. Only a check of the link itself can refuse it.
  const std::string elsewhere = m_dir / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(m_out.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (m_out + "/one(id-1)").c_str()), 0);
  EXPECT_EQ(Run("one"),
            "Unable to restore \"one\" to \"" + m_out + "/one(id-1)/\". Target directory is a symbolic link.\n");
  EXPECT_TRUE(m_refused);
  EXPECT_EQ(testsupport::run("ls -A '" + elsewhere + "'"), "");
}

TEST_F(RestoreCommand, TooLittleFreeSpaceStopsBeforeAnythingIsRestored) {
  // No disk has this much room. If sizes were added with plain 64-bit arithmetic, the 20 and 8 of
  // the other machines would wrap the total round to 27 and the restore would start.
  m_backup->AddItem("inc.ksi", "VM9/summary.xml", BackupSummary("huge", "esx1", "id-9", UINT64_MAX));
  // The output directory does not exist yet: its parent is asked.
  const std::string error = what_of([&] { Run(); });
  // rfind with position 0 tests only the beginning of the text. What follows it is not compared.
  EXPECT_EQ(error.rfind("Insufficient disk space. Folder: [" + std::string(m_dir.path()) + "].", 0), 0u) << error;
  EXPECT_FALSE(exists(m_out));
  // All the summaries are read before the space is judged, and no call for a machine's file
  // follows.
  EXPECT_EQ(m_backup->Calls(),
            (std::vector<std::string>{"key sets inc.ksi", "key sets full.ksf", "open inc.ksi,full.ksf", "list inc.ksi",
                                      "read VM1/summary.xml", "read VM2/summary.xml", "read VM9/summary.xml"}));
}

// Without the password the first encrypted block would fail with the block
// reader's text, which does not say what is missing.
TEST_F(RestoreCommand, WithoutAPasswordAnEncryptedChainFailsBeforeAnythingIsRead) {
  // The encrypted file is the older one, so checking only the file the user named would not be
  // enough. Both are asked for their key sets, and the chain is never opened.
  m_backup->Encrypt("full.ksf", "pw");
  EXPECT_EQ(what_of([&] { Run(); }), "Backup file [full.ksf] is encrypted: give its password with -password.");
  EXPECT_EQ(m_backup->Calls(), (std::vector<std::string>{"key sets inc.ksi", "key sets full.ksf"}));
  EXPECT_FALSE(exists(m_out));
  // The wizard hands in its document after asking for every password.
  std::istringstream in;
  std::ostringstream out;
  const auto console = std::make_shared<io::CStdInOut>(&in, &out);
  const std::vector<std::string> chain{"inc.ksi", "full.ksf"};
  // The chain is still encrypted and the command below gets no password. With a document handed
  // in, it relies on the caller having dealt with passwords and does not ask again.
  const auto document = std::make_shared<doc::CDirDoc>(chain, console, m_backup->Services());
  CCmdRestore(chain, m_out, "one", "", "", document, m_backup->Services()).Execute(console);
  EXPECT_EQ(read_file(m_out + "/one(id-1)/one.vmx"), "config=1");
}

TEST_F(RestoreCommand, APasswordUnlocksTheChainBeforeAnythingIsRead) {
  m_backup->Encrypt("inc.ksi", "pw");
  // A wrong password ends the run at the first encrypted file: full.ksf is not even asked for its
  // key sets.
  EXPECT_EQ(what_of([&] { Run("", "", "wrong"); }), "Cannot decrypt keyset with user password.");
  EXPECT_EQ(m_backup->Calls(), (std::vector<std::string>{"key sets inc.ksi"}));
  Run("one", "", "pw");
  // Only the encrypted file appears, and once: the wrong attempt before loaded nothing.
  EXPECT_EQ(m_backup->LoadedKeySetsText(), "inc.ksi;");
}

// The restore takes the chain its own listing opened (a second open would load the newest file's
// directory again); a document handed in by the wizard comes without one, and the restore opens it.
TEST_F(RestoreCommand, TheRestoreTakesTheChainItsListingOpened) {
  // Counts over the whole life of m_backup, so the numbers below are running totals and not counts
  // per run.
  const auto opens = [this] {
    const std::vector<std::string>& calls = m_backup->Calls();
    return std::count(calls.begin(), calls.end(), std::string("open inc.ksi,full.ksf"));
  };
  Run("one");
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(read_file(m_out + "/one(id-1)/disk.vmdk"), "disk bytes of one");
  EXPECT_EQ(read_file(m_out + "/one(id-1)/one.vmx"), "config=1");

  std::istringstream in;
  std::ostringstream out;
  const auto console = std::make_shared<io::CStdInOut>(&in, &out);
  const std::vector<std::string> chain{"inc.ksi", "full.ksf"};
  const auto document = std::make_shared<doc::CDirDoc>(chain, console, m_backup->Services());
  // Building the document opens the chain once by itself. The restore that is handed this document
  // opens it again, which makes three.
  EXPECT_EQ(opens(), 2);
  // A new directory below m_out, so that nothing restored earlier can get in the way.
  CCmdRestore(chain, m_out + "/again", "t:wo", "", "", document, m_backup->Services()).Execute(console);
  EXPECT_EQ(opens(), 3);
  EXPECT_EQ(read_file(m_out + "/again/t_wo(id_2)/two.vmx"), "config=2");
}

TEST(RestoreCommandFromPath, FindsTheChainOfTheNamedFile) {
  testsupport::temp_dir_t dir;
  // The chain is put together from the names in the folder: the same job name with an earlier
  // date, ending in the full backup. The files on disk stay empty, since their contents come from
  // the backup in memory.
  const std::string full = dir / "JobD2024-01-01T100000.ksf";
  const std::string inc = dir / "JobD2024-01-02T100000.ksi";
  testsupport::write_file(full, "");
  testsupport::write_file(inc, "");
  auto backup = std::make_shared<mem_backup_t>();
  backup->AddStorage(full);
  backup->AddItem(inc, "V/summary.xml", BackupSummary("v", "h", "1", 1));
  backup->AddItem(inc, "V/f", "content");
  std::istringstream in;
  std::ostringstream out;
  // The directory is passed in quotes to show that the constructor strips them just as
  // SetOutputDir does.
  CCmdRestore(inc, "\"" + (dir / "o") + "\"", "", "", "", backup->Services())
      .Execute(std::make_shared<io::CStdInOut>(&in, &out));
  EXPECT_EQ(read_file(dir / "o/v(1)/f"), "content");
  // The first two calls ask each file for its key sets, so the open is at index 2. It lists the
  // newest file first.
  EXPECT_EQ(backup->Calls().at(2), "open " + inc + "," + full);
  // Here the constructor itself throws, before there is anything to execute, and the message gives
  // the name without its folder.
  EXPECT_EQ(what_of([&] { CCmdRestore(dir / "x.txt", "", "", "", "", backup->Services()); }),
            "File x.txt is not supported.");
}

}  // namespace
