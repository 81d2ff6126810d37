// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_dir.h"
#include "cli/dir_doc.h"
#include "cli/vm_summary.h"
#include "tests/cli/mem_backup.h"
#include "tests/logging/log_lines.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using clitest::BackupSummary;
using clitest::mem_backup_t;
using testsupport::what_of;

struct Console {
  std::istringstream in;
  std::ostringstream out;
  std::shared_ptr<io::IInOut> console = std::make_shared<io::CStdInOut>(&in, &out);
};

std::shared_ptr<doc::CVmSummary> Summary(const std::shared_ptr<io::IInOut>& console, const std::string& folder,
                                         const std::string& text) {
  auto summary = std::make_shared<doc::CVmSummary>(doc::MakeItemLink(folder + "/summary.xml", "/b/a.ksf"), console,
                                                   [] { return std::shared_ptr<crypto::ICipherContext>(); });
  summary->Parse(text);
  return summary;
}

std::vector<std::string> NamesOf(const doc::CDirDoc::vms_t& vms) {
  std::vector<std::string> names;
  for (const auto& vm : vms) names.push_back(vm->GetVmName() + "@" + vm->GetHostName());
  return names;
}

TEST(ListingSize, NeverRoundsUpAndShowsAtMost8191OfAUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {8191, "8191 B"},
               {8192, "8 KiB"},
               {10000, "9 KiB"},
               {8388607, "8191 KiB"},
               {8388608, "8 MiB"},
               {12ull << 30, "12 GiB"},
               {(8192ull << 40) - 1, "8191 TiB"},
               {1ull << 53, "8 PiB"},
               {std::numeric_limits<std::uint64_t>::max(), "15 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(doc::FormatSizeWithUnit(c.bytes), c.text) << c.bytes;
}

TEST(ListingLine, ColumnsStartAt0_28_42_56AndALongValuePushesTheNextOne) {
  const std::string name30(30, 'n');
  const std::string name28(28, 'm');
  const struct {
    std::string summary;
    std::string line;
  } cases[] = {
      {BackupSummary("web01", "esx1", "id", 12ull << 30),
       "web01" + std::string(23, ' ') + "12 GiB" + std::string(8, ' ') + "2021-03-04" + std::string(4, ' ') + "esx1 "},
      {BackupSummary(name30, "h", "id", 100), name30 + " " + "100 B" + std::string(7, ' ') + "2021-03-04    h "},
      {BackupSummary(name28, "h", "id", 100), name28 + " " + "100 B" + std::string(9, ' ') + "2021-03-04    h "},
      {BackupSummary("vm", "h", "id", 100, true),
       "vm" + std::string(26, ' ') + "failed" + std::string(8, ' ') + "2021-03-04    h "},
      {BackupSummary("vm", "", "id", 100),
       "vm" + std::string(26, ' ') + "100 B" + std::string(9, ' ') + "2021-03-04    "},
  };
  for (const auto& c : cases) {
    Console con;
    Summary(con.console, "VM", c.summary)->PrintLine();
    EXPECT_EQ(con.out.str(), c.line + "\n") << c.summary;
  }
}

TEST(ListingLine, AColumnWiderThanItsNarrowedWidthPushesTheRestFurther) {
  std::string line;
  EXPECT_EQ(doc::AppendColumn(line, "abc", 3), 0);
  EXPECT_EQ(line, "abc ");
  EXPECT_EQ(doc::AppendColumn(line, "de", -2), 4);
  EXPECT_EQ(line, "abc de ");
  EXPECT_EQ(doc::AppendColumn(line, "", 0), 0);
  EXPECT_EQ(line, "abc de ");
  std::string empty;
  doc::AppendColumn(empty, "", 0);
  EXPECT_EQ(empty, "");
}

TEST(ListingHeader, IsTheFixed78CharacterLine) {
  Console con;
  doc::CDirDoc::PrintHeader(*con.console);
  EXPECT_EQ(con.out.str(), "VM Name " + std::string(18, '-') + " Size/State " + std::string(6, '-') + " Date " +
                               std::string(4, '-') + " Host Name " + std::string(12, '-') + " \n");
  EXPECT_EQ(con.out.str().size(), 79u);
}

class Selection : public ::testing::Test {
 protected:
  void Add(const std::string& key, const std::string& name, const std::string& host) {
    m_doc.AddVmSummary(Summary(m_con.console, key, BackupSummary(name, host, key, 1)));
  }
  Console m_con;
  doc::CDirDoc m_doc;
};

TEST_F(Selection, FiltersIgnoreAsciiCaseMustBothMatchAndTheResultIsSortedByName) {
  Add("k1", "b", "esx1");
  Add("k2", "B", "ESX2");
  Add("k3", "a", "esx1");
  Add("k4", "web01", "esx2");
  EXPECT_EQ(NamesOf(m_doc.SelectVms("", "")), (std::vector<std::string>{"B@ESX2", "a@esx1", "b@esx1", "web01@esx2"}));
  EXPECT_EQ(NamesOf(m_doc.SelectVms("WEB01", "")), (std::vector<std::string>{"web01@esx2"}));
  EXPECT_TRUE(m_doc.SelectVms("web", "").empty());
  EXPECT_EQ(NamesOf(m_doc.SelectVms("", "esx2")), (std::vector<std::string>{"B@ESX2", "web01@esx2"}));
  EXPECT_EQ(NamesOf(m_doc.SelectVms("b", "esx2")), (std::vector<std::string>{"B@ESX2"}));
  EXPECT_TRUE(m_doc.SelectVms("a", "esx2").empty());
}

TEST_F(Selection, AMachineWithoutSummaryFailsOnceAFilterOrTheSortMeetsIt) {
  Add("k1", "a", "h");
  m_doc.AddVmFile(std::make_shared<doc::CDirVmFile>(doc::MakeItemLink("k0/disk", "/b/a.ksf")));
  EXPECT_EQ(what_of([&] { m_doc.SelectVms("", ""); }), "Summary is empty");
  EXPECT_EQ(what_of([&] { m_doc.SelectVms("a", ""); }), "Summary is empty");
  doc::CDirDoc single;
  single.AddVmFile(std::make_shared<doc::CDirVmFile>(doc::MakeItemLink("k0/disk", "/b/a.ksf")));
  ASSERT_EQ(single.SelectVms("", "").size(), 1u);
  EXPECT_EQ(what_of([&] { single.SelectVms("", "")[0]->GetSummary(); }), "Summary is empty");
}

TEST(ItemLinks, SplitAtTheLastSeparatorAndKeepAtSignsAndFileByTopFolder) {
  const struct {
    std::string item;
    std::string folder;
    std::string name;
    std::string fileKey;
  } cases[] = {{"VM1/a.vmx", "VM1", "a.vmx", "VM1"},
               {"/VM1/a.vmx", "VM1", "a.vmx", "VM1"},
               {"VM1/sub/x.log", "VM1/sub", "x.log", "VM1"},
               {"a@b/c@@d", "a@b", "c@@d", "a@b"},
               {"VM1\\sub\\y", "VM1\\sub", "y", "VM1"}};
  for (const auto& c : cases) {
    const stglib::CKolvafsLink link = doc::MakeItemLink(c.item, "/b/x@y.ksf");
    EXPECT_EQ(link.folder, c.folder) << c.item;
    EXPECT_EQ(link.name, c.name) << c.item;
    EXPECT_EQ(link.storagePath, "/b/x@y.ksf") << c.item;
    EXPECT_EQ(doc::CDirVmFile(link).GetVmKey(), c.fileKey) << c.item;
  }
  EXPECT_NE(what_of([] { doc::MakeItemLink("loose.txt", "/b/a.ksf"); }), testsupport::kNoException);
}

// A chain of an increment over a full backup; the increment's items are
// listed, the summaries are read from the chain.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    m_backup->AddStorage("full.ksf");
    m_backup->AddItem("inc.ksi", "VM1/summary.xml", BackupSummary("one", "h1", "id1", 100));
    m_backup->AddItem("inc.ksi", "VM1/disk.vmdk", "d");
    m_backup->AddItem("inc.ksi", "VM1/sub/x.log", "x");
    m_backup->AddItem("inc.ksi", "/VM2/a.vmx", "a");
    m_backup->AddItem("inc.ksi", "VM2/SUMMARY.XML", BackupSummary("two", "h2", "id2", 200));
    // Items of the full backup alone are not listed.
    m_backup->AddItem("full.ksf", "VM9/summary.xml", BackupSummary("old", "h9", "id9", 1));
  }
  std::shared_ptr<mem_backup_t> m_backup = std::make_shared<mem_backup_t>();
  Console m_con;
};

TEST_F(Enumeration, SummariesAreReadFromTheChainAndOtherItemsFiledUnderTheirMachine) {
  const doc::CDirDoc document({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
  ASSERT_EQ(document.GetMachines().size(), 2u);
  EXPECT_EQ(document.GetMachines().count("VM9"), 0u);
  const auto& vm1 = *document.GetMachines().at("VM1");
  const auto& vm2 = *document.GetMachines().at("VM2");
  EXPECT_EQ(vm1.GetVmName(), "one");
  EXPECT_EQ(vm2.GetVmName(), "two");
  EXPECT_EQ(vm2.GetSummary()->GetTotalSize(), 200u);
  ASSERT_EQ(vm1.GetFiles().size(), 2u);
  EXPECT_EQ(vm1.GetFiles()[0]->GetFileName(), "disk.vmdk");
  EXPECT_EQ(vm1.GetFiles()[1]->GetLink().folder, "VM1/sub");
  ASSERT_EQ(vm2.GetFiles().size(), 1u);
  EXPECT_EQ(vm2.GetFiles()[0]->GetLink().storagePath, "inc.ksi");
  EXPECT_EQ(m_backup->Calls(), (std::vector<std::string>{"open inc.ksi,full.ksf", "list inc.ksi",
                                                         "read VM1/summary.xml", "read VM2/SUMMARY.XML"}));
}

TEST_F(Enumeration, AChainThatListsItsOpenRequestedFileIsNotListedByPathAgainAndGivesTheSameMachines) {
  m_backup->ListFromOpenChain(true);
  const doc::CDirDoc document({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
  ASSERT_EQ(document.GetMachines().size(), 2u);
  EXPECT_EQ(document.GetMachines().at("VM1")->GetVmName(), "one");
  EXPECT_EQ(document.GetMachines().at("VM1")->GetFiles().size(), 2u);
  EXPECT_EQ(document.GetMachines().at("VM2")->GetFiles().size(), 1u);
  EXPECT_EQ(m_backup->Calls(), (std::vector<std::string>{"open inc.ksi,full.ksf", "list open inc.ksi",
                                                         "read VM1/summary.xml", "read VM2/SUMMARY.XML"}));
}

TEST_F(Enumeration, ASummaryBelowATopFolderIsAMachineOfItsOwn) {
  m_backup->AddItem("inc.ksi", "VM1/sub/summary.xml", BackupSummary("inner", "h", "id9", 1));
  const doc::CDirDoc document({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
  EXPECT_EQ(document.GetMachines().at("VM1/sub")->GetVmName(), "inner");
  EXPECT_EQ(document.GetMachines().at("VM1")->GetFiles().size(), 2u);
}

TEST_F(Enumeration, APatchStandsForThePatchedFileAndItsIndexForNone) {
  m_backup->AddItem("inc.ksi", "VM1\\data.vhd.PATCH2", "p");
  m_backup->AddItem("inc.ksi", "VM1\\data.vhd.patch2.indexes", "i");
  m_backup->AddItem("inc.ksi", "VM1/.patch2", "q");
  const doc::CDirDoc document({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
  std::vector<std::string> names;
  for (const auto& file : document.GetMachines().at("VM1")->GetFiles()) names.push_back(file->GetFileName());
  EXPECT_EQ(names, (std::vector<std::string>{"disk.vmdk", "x.log", "data.vhd", ".patch2"}));
}

TEST_F(Enumeration, FailuresNameTheChainsLastFileAndKeepTheirCause) {
  const struct {
    const char* name;
    std::string item;
    std::string content;
    std::string cause;
  } cases[] = {
      {"top-level item", "loose.txt", "x", ""},
      {"summary of no form", "VM3/summary.xml", "<Summary/>",
       "There is no node with the specified name: [OibSummaryEncrypted]."},
      {"encrypted summary without password", "VM3/summary.xml",
       "<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"x\"/></OibEncrypted>"
       "<DbObjectEncrypted EncryptedHost=\"AAAA\"><Common ObjectId=\"i\"/></DbObjectEncrypted><DbHostEncrypted/>"
       "</OibSummaryEncrypted>",
       "Storage keyset not initialized"},
  };
  for (const auto& c : cases) {
    auto backup = std::make_shared<mem_backup_t>();
    backup->AddStorage("full.ksf");
    backup->AddItem("inc.ksi", c.item, c.content);
    const std::string error = what_of([&] {
      doc::CDirDoc({"inc.ksi", "full.ksf"}, m_con.console, backup->Services());
    });
    EXPECT_NE(error.find("Failed to list items in the storage [full.ksf]."), std::string::npos) << c.name << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << error;
  }
  EXPECT_EQ(what_of([&] { doc::CDirDoc({}, m_con.console, m_backup->Services()); }),
            "CDirDoc::Initialize: No backup files specified.");
  EXPECT_TRUE(m_backup->Calls().empty());
}

TEST_F(Enumeration, TheTraceNamesTheListedFileAndEndsQuietlyOrFailed) {
  std::vector<std::string> lines;
  {
    log_capture_t log;
    doc::CDirDoc({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
    lines = test::log_lines(log);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"stg| Enumerating items in the storage [inc.ksi]."}));
  m_backup->AddItem("inc.ksi", "loose", "x");
  {
    log_capture_t log;
    EXPECT_NE(what_of([&] {
                doc::CDirDoc({"inc.ksi", "full.ksf"}, m_con.console, m_backup->Services());
              }),
              testsupport::kNoException);
    lines = test::log_lines(log);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "stg| Enumerating items in the storage [inc.ksi]. Failed.");
}

// The dir command over a chain of real files (chain discovery looks at the
// folder) whose contents the in-memory backup serves.
class DirCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(m_full, "");
    testsupport::write_file(m_inc, "");
    m_backup->AddStorage(m_full);
    m_backup->AddItem(m_inc, "W/summary.xml", BackupSummary("web01", "esx1", "i1", 12ull << 30));
    m_backup->AddItem(m_inc, "D/summary.xml", BackupSummary("db", "esx2", "i2", 8192, true, "2020-01-01"));
  }
  std::string Run(const std::string& vm, const std::string& host, const std::string& password = "") {
    Console con;
    CCmdDir(m_inc, vm, host, password, m_backup->Services()).Execute(con.console);
    return con.out.str();
  }
  testsupport::temp_dir_t m_dir;
  std::string m_full = m_dir / "JobD2024-01-01T100000.ksf";
  std::string m_inc = m_dir / "JobD2024-01-02T100000.ksi";
  std::shared_ptr<mem_backup_t> m_backup = std::make_shared<mem_backup_t>();
};

TEST_F(DirCommand, ListsTheSelectedMachinesUnderTheHeader) {
  const std::string header = std::string(doc::kListingHeader) + "\n";
  const std::string db = "db" + std::string(26, ' ') + "failed" + std::string(8, ' ') + "2020-01-01    esx2 \n";
  const std::string web = "web01" + std::string(23, ' ') + "12 GiB" + std::string(8, ' ') + "2021-03-04    esx1 \n";
  EXPECT_EQ(Run("", ""), header + db + web);
  EXPECT_EQ(Run("", "ESX1"), header + web);
  EXPECT_EQ(Run("web", ""), header + "No matches found\n");
  // Without a password every file is first asked whether it is encrypted.
  EXPECT_EQ(std::vector<std::string>(m_backup->Calls().begin(), m_backup->Calls().begin() + 3),
            (std::vector<std::string>{"key sets " + m_inc, "key sets " + m_full, "open " + m_inc + "," + m_full}));
}

TEST_F(DirCommand, APasswordUnlocksEveryFileOfTheChainFirst) {
  m_backup->Encrypt(m_inc, "pw1");
  m_backup->Encrypt(m_full, "pw1");
  Run("", "", "pw1");
  EXPECT_EQ(m_backup->LoadedKeySetsText(), m_inc + ";" + m_full + ";");
  EXPECT_EQ(what_of<alglib::crypter::CWrongPasswordExc>([&] { Run("", "", "bad"); }),
            "Cannot decrypt keyset with user password.");
}

TEST_F(DirCommand, AMachineWithoutSummaryFailsAfterTheHeader) {
  auto backup = std::make_shared<mem_backup_t>();
  backup->AddStorage(m_full);
  backup->AddItem(m_inc, "X/disk", "d");
  Console con;
  EXPECT_EQ(what_of([&] { CCmdDir(m_inc, "", "", "", backup->Services()).Execute(con.console); }), "Summary is empty");
  EXPECT_EQ(con.out.str(), std::string(doc::kListingHeader) + "\n");
}

}  // namespace
