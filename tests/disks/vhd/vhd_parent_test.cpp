// SPDX-License-Identifier: GPL-3.0-or-later
// How a differencing VHD finds its parent: only a file with the unique id the
// child names is read through, a bare parent name is looked for beside the
// child (never in the working folder), and a parent not found is told with
// every path tried.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/guid.h"
#include "disks/vhd/vhd_disk.h"
#include "io/filesys/host_file_browser.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace vhd_parent_test {

using disklib::vhd::CVhdDisk;
using vhd_test::W;

// Within each group of these ids all bytes are alike, so reading the first three groups in either
// byte order gives the same digits.
const char* const kIdA = "aaaaaaaa-1111-2222-3333-444444444444";
const char* const kIdB = "bbbbbbbb-1111-2222-3333-444444444444";
const char* const kIdZero = "00000000-0000-0000-0000-000000000000";

// The id as the disk shows it: the builder writes the text's bytes in their
// order, which the disk reads in the Windows layout.
std::string IdText(const std::string& text) {
  // An id whose groups hold unlike bytes would come back changed: 11223344-5566-7788-... would be
  // shown as 44332211-6655-8877-...
  util::guid_t id;
  id.from_bytes(util::guid_t(text).rfc_bytes().data(), 16);
  return util::to_str(id);
}

// Backslashes are the one thing escaped, so ".\base.vhd" goes into the JSON as ".\\base.vhd". A
// quote or a control character passes as it is and would break the fixture's text.
std::string Json(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Puts the values known at run time in place of the marks that the table's rows carry.
// "$D/child.vhd" becomes the child's path in this test's temporary folder; $U is the folder above
// it, where a locator starting with "..\" leads.
std::string Expand(std::string text, const testsupport::temp_dir_t& dir) {
  const std::string up = std::filesystem::path(dir.path()).parent_path().generic_string();
  // The marks are replaced in this order, and each search goes on behind the value just put in, so
  // a value that holds its own mark cannot loop forever.
  const std::pair<std::string, std::string> marks[] = {
      {"$D", dir.path()}, {"$U", up}, {"$A", IdText(kIdA)}, {"$B", IdText(kIdB)}, {"$0", IdText(kIdZero)}};
  for (const auto& [mark, value] : marks)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

// Another seed gives another disk's bytes.
std::string Base(const std::string& id, int seed = 1) {
  // The capacity is three blocks of 2 MiB: block 0 is full, block 1 is absent and block 2 holds
  // three sectors. The seed argument changes the bytes of block 0 alone.
  return R"({"name":"base.vhd","type":"dynamic","capacity":6291456,"id":")" + id +
         R"(","time_stamp":5000,"blocks":[{"index":0,"sectors":"all","seed":)" + std::to_string(seed) +
         R"(},{"index":2,"sectors":[0,1,40],"seed":2}]})";
}

// One row of the table. Rows name just the fields that differ from the defaults, and such
// initializers must follow the order of declaration, so moving a field here breaks the rows.
struct parent_case_t {
  const char* name{};
  // The id written into base.vhd itself, which the child's link is held against.
  std::string baseId{};
  // What the child's header says of its parent; empty: the parent's own.
  std::string namedId{};
  // A negative value leaves the key out of the JSON; 0 and above are written as the child's claim.
  int namedTimeStamp = -1;
  // The header's parent name; empty: "base.vhd".
  std::string parentName{};
  // Platform code and path, in the order the child's header lists them. The paths may hold the
  // marks of Expand.
  std::vector<std::pair<std::string, std::string>> locators{};
  // Folders under the test's folder; empty: the folder itself. A parent
  // folder "-" removes the parent.
  std::string childFolder{};
  std::string parentFolder{};
  // When empty, the process stays in the working folder it already has.
  std::string workingFolder{};
  // Another disk named base.vhd, of id B, beside the child.
  bool decoyBesideChild = false;
  // Empty: the chain opens and reads the merged bytes; else what the error holds.
  std::vector<std::string> error{};
};

// A key is written just where the row gives a value; otherwise the fixture builder falls back to
// what the parent has. The child holds sectors 8 to 11 of block 0, all of block 1 and nothing of
// block 2, so a merged read needs a mixed block, a block of the child alone and a block of the
// base alone.
std::string ChildJson(const parent_case_t& row) {
  std::string parent = R"({"image":"base.vhd")";
  if (!row.namedId.empty()) parent += R"(,"id":")" + row.namedId + "\"";
  if (row.namedTimeStamp >= 0) parent += R"(,"time_stamp":)" + std::to_string(row.namedTimeStamp);
  if (!row.parentName.empty()) parent += R"(,"name":")" + Json(row.parentName) + "\"";
  parent += R"(,"locators":[)";
  // The comma goes before the second and later locators, so an empty list gives "[]".
  for (std::size_t i = 0; i < row.locators.size(); ++i)
    parent +=
        (i ? "," : "") + std::string("[\"") + row.locators[i].first + "\",\"" + Json(row.locators[i].second) + "\"]";
  parent += "]}";
  return R"({"name":"child.vhd","type":"differencing","capacity":6291456,"parent":)" + parent +
         R"(,"blocks":[{"index":0,"sectors":[8,9,10,11],"seed":7},{"index":1,"sectors":"all","seed":8}]})";
}

// The rows also fix the order in which paths are tried: in ParentOfAnotherId the header lists the
// absolute locator first, yet the error must name the path beside the child first. A row without
// error texts must open, which is how a differing parent time stamp is shown to be no obstacle.
const std::vector<parent_case_t>& Cases() {
  static const std::vector<parent_case_t> cases = {
      {.name = "OwnParentBesideTheChild",
       .baseId = kIdA,
       .locators = {{"W2ku", "C:\\vms\\base.vhd"}, {"W2ru", ".\\base.vhd"}}},
      {.name = "ParentOfAnotherId",
       .baseId = kIdB,
       .namedId = kIdA,
       .locators = {{"W2ku", "C:\\vms\\base.vhd"}, {"W2ru", ".\\base.vhd"}},
       .error = {"VHD '$D/child.vhd' names parent unique id $A, but '$D/base.vhd' has unique id $B.",
                 "Paths tried: '$D/base.vhd', 'C:\\vms\\base.vhd'."}},
      {.name = "OnlyTheParentTimeStampDiffers",
       .baseId = kIdA,
       .namedTimeStamp = 77,
       .locators = {{"W2ru", ".\\base.vhd"}, {"W2ku", "$D/base.vhd"}}},
      {.name = "AnAllZeroParentId",
       .baseId = kIdZero,
       .locators = {{"W2ru", ".\\base.vhd"}},
       .error = {"VHD '$D/child.vhd' names its parent 'base.vhd' without a unique id (all zeros): no file can be "
                 "shown to be that parent."}},
      {.name = "BareNameBesideTheChildFromAnotherFolder",
       .baseId = kIdA,
       .parentName = "base.vhd",
       .childFolder = "vm",
       .parentFolder = "vm",
       .workingFolder = "elsewhere"},
      {.name = "BareNameAloneWithTheSameFileInTheWorkingFolder",
       .baseId = kIdA,
       .parentName = "base.vhd",
       .childFolder = "vm",
       .parentFolder = "cwd",
       .workingFolder = "cwd",
       .error = {"Parent 'base.vhd' of VHD '$D/vm/child.vhd' was not found. Paths tried: '$D/vm/base.vhd'."}},
      {.name = "MissingParentNamesEveryPathTried",
       .baseId = kIdA,
       .locators = {{"W2ru", "..\\gone\\base.vhd"}, {"W2ku", "$D/other/base.vhd"}},
       .parentFolder = "-",
       .error = {"Parent 'base.vhd' of VHD '$D/child.vhd' was not found. Paths tried: '$U/gone/base.vhd', "
                 "'$D/other/base.vhd'."}},
      {.name = "AnotherDiskBesideTheChildAndTheParentByTheAbsoluteLocator",
       .baseId = kIdA,
       .locators = {{"W2ru", ".\\base.vhd"}, {"W2ku", "$D/real/base.vhd"}},
       .childFolder = "vm",
       .parentFolder = "real",
       .decoyBesideChild = true},
  };
  return cases;
}

// An empty folder name leaves the file where the builder put it.
void MoveInto(const testsupport::temp_dir_t& dir, const std::string& name, const std::string& folder) {
  if (folder.empty()) return;
  std::filesystem::create_directories(dir / folder);
  std::filesystem::rename(dir / name, dir / folder + "/" + name);
}

// An empty name gives the folder with a trailing slash, which is how the test gets the browser's
// root.
std::string In(const testsupport::temp_dir_t& dir, const std::string& folder, const std::string& name) {
  return folder.empty() ? dir / name : dir / folder + "/" + name;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const parent_case_t& row, std::ostream* out) { *out << row.name; }

// Holds no state: each row builds its images in a temporary folder of its own.
class VhdParent : public ::testing::TestWithParam<parent_case_t> {};

// The images are built side by side, then moved to the folders the row asks for, and opened last.
// The locators are therefore expanded before the build, since they are written into the child's
// header.
TEST_P(VhdParent, OpensOnlyOverTheParentTheChildNames) {
  const parent_case_t& row = GetParam();
  testsupport::temp_dir_t dir;
  parent_case_t expanded = row;
  for (auto& locator : expanded.locators) locator.second = Expand(locator.second, dir);
  vhd_test::build_fixture(dir, "[" + Base(row.baseId) + "," + ChildJson(expanded) + "]");
  // A fatal assertion in a helper ends just that helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  // The decoy has the same file name and so needs another folder to be built in. Its seed 9 gives
  // block 0 other bytes, so reading through it would show in the comparison as well as by its id.
  if (row.decoyBesideChild) {
    testsupport::temp_dir_t decoy;
    vhd_test::build_fixture(decoy, "[" + Base(kIdB, 9) + "]");
    if (HasFatalFailure()) return;
    MoveInto(dir, "base.vhd", row.parentFolder);
    std::filesystem::create_directories(dir / row.childFolder);
    std::filesystem::copy_file(decoy / "base.vhd", In(dir, row.childFolder, "base.vhd"));
  } else if (row.parentFolder == "-") {
    std::filesystem::remove(dir / "base.vhd");
  } else {
    MoveInto(dir, "base.vhd", row.parentFolder);
  }
  MoveInto(dir, "child.vhd", row.childFolder);
  if (!row.workingFolder.empty()) std::filesystem::create_directories(dir / row.workingFolder);
  const std::string childPath = In(dir, row.childFolder, "child.vhd");
  // The guard lives until the lambda returns, so the row's working folder is in force through the
  // whole opening, where the parent is looked for.
  auto open = [&] {
    std::unique_ptr<testsupport::working_folder_t> moved;
    if (!row.workingFolder.empty()) moved = std::make_unique<testsupport::working_folder_t>(dir / row.workingFolder);
    auto browser = std::make_shared<filesys::host_file_browser_t>(W(In(dir, row.childFolder, "")), true, false);
    return std::make_shared<CVhdDisk>(browser, W(childPath));
  };
  if (row.error.empty()) {
    std::shared_ptr<CVhdDisk> disk;
    ASSERT_NO_THROW(disk = open());
    // Two units: the child and its base.
    ASSERT_EQ(disk->GetUnits().size(), 2u);
    // The filler is not zero, so a range that Read leaves untouched cannot pass for an unallocated
    // one.
    std::string bytes(disk->GetDiskSize(), '\x5A');
    disk->Read(0, bytes.size(), bytes.data());
    EXPECT_TRUE(bytes == testsupport::read_file(dir / "child.vhd.raw"));
    return;
  }
  // Without an exception this is the helper's no-exception text, in which the expected parts are
  // not found.
  const std::string text = testsupport::what_of([&] { open(); });
  for (const auto& part : row.error)
    EXPECT_NE(text.find(Expand(part, dir)), std::string::npos) << Expand(part, dir) << "\n" << text;
  // The right parent does lie in that folder, so its path showing up in the message would mean the
  // search had gone there.
  if (row.workingFolder == "cwd") {
    EXPECT_EQ(text.find(dir / "cwd"), std::string::npos) << text;
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, VhdParent, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<parent_case_t>& info) { return info.param.name; });

// Each link is checked: a child over its own parent over a base of another id.
TEST(VhdParentChain, ABaseOfAnotherIdUnderAGoodLinkIsRefused) {
  // The top link is good, as the child takes the id of mid.vhd itself; the break is one level
  // down, where mid.vhd names id A and the base has id B. Opening top.vhd must fail on that lower
  // link.
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, "[" + Base(kIdB) + R"(,
  {"name":"mid.vhd","type":"differencing","capacity":6291456,"id":")" +
                                   std::string(kIdA) + R"(",
   "parent":{"image":"base.vhd","id":")" +
                                   kIdA + R"(","locators":[["W2ru",".\\base.vhd"]]}},
  {"name":"top.vhd","type":"differencing","capacity":6291456,
   "parent":{"image":"mid.vhd","locators":[["W2ru",".\\mid.vhd"]]}}])");
  if (HasFatalFailure()) return;
  auto browser = std::make_shared<filesys::host_file_browser_t>(W(dir.path()), true, false);
  const std::string text = testsupport::what_of([&] { CVhdDisk disk(browser, W(dir / "top.vhd")); });
  EXPECT_NE(text.find(Expand("VHD '$D/mid.vhd' names parent unique id $A, but '$D/base.vhd' has unique id $B.", dir)),
            std::string::npos)
      << text;
}

}  // namespace vhd_parent_test
