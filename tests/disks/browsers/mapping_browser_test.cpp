// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "disks/browsers/mapping_browser.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/vhd/vhd_disk.h"
#include "io/disk/disk.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace mapping_browser_test {

using filesys::ParseMappingBrowserFileSpec;
using vhd_test::W;

// The arguments go into the XML text as they are, with no escaping, so a value holding a quote or
// an ampersand would break the document. The element name is a parameter so that a test can show
// that a record need not be called "extent".
std::string Extent(const std::string& path, const std::string& shadow, const std::string& autoRecovery,
                   const std::string& element = "extent") {
  return "<" + element + " path=\"" + path + "\" shadow=\"" + shadow + "\" isAutoRecovery=\"" + autoRecovery + "\"/>";
}

// A row ends in one of three ways. With `error` set the parser must throw, with `parsed` false it
// must return null without throwing, and otherwise its records are compared one by one.
TEST(MappingBrowserSpec, ParseCases) {
  struct row_t {
    const char* name;
    std::string path;
    bool parsed;
    std::vector<filesys::mapping_browser_file_spec_t::record_t> records;
    // Null means no exception is expected. An empty string still demands one, but leaves its
    // detail open and checks only the common outer message.
    const char* error;
  };
  // The second record is an element named "other" with the flag in capitals. Both rows that use a
  // good prefix with it expect two records, so the element name is not checked and "TRUE" counts
  // as true.
  const std::string two = Extent("C:\\a.vhd", "/x/a.vhd", "false") + Extent("C:\\b.vhd", "/x/b.vhd", "TRUE", "other");
  // Text that lacks the exact prefix, including one with a capital first letter or a cut-off tag,
  // is no specification and gives null. Once the prefix matches, bad content throws instead, so a
  // damaged specification is not mistaken for a plain path.
  const std::vector<row_t> rows = {
      {"consolidated", "consolidatedVhd://<shadowSpec>" + two + "</shadowSpec>", true,
       {{L"C:\\a.vhd", L"/x/a.vhd", false}, {L"C:\\b.vhd", L"/x/b.vhd", true}}, nullptr},
      {"vhdx", "vhdx://<shadowSpec>" + Extent("p", "s", "0") + Extent("q", "t", "yes") + "</shadowSpec>", true,
       {{L"p", L"s", false}, {L"q", L"t", true}}, nullptr},
      {"capital first letter", "ConsolidatedVhd://<shadowSpec>" + two + "</shadowSpec>", false, {}, nullptr},
      {"plain path", "consolidatedVhd:///x/a.vhd", false, {}, nullptr},
      {"short", "vhdx://<shadow", false, {}, nullptr},
      {"UTF-8 text", "vhdx://<shadowSpec>" + Extent("C:\\\xC3\xA9.vhd", "/x/\xC3\xA9.vhd", "false") + "</shadowSpec>",
       true, {{L"C:\\\u00E9.vhd", L"/x/\u00E9.vhd", false}}, nullptr},
      {"no extent", "vhdx://<shadowSpec></shadowSpec>", true, {}, "There is no node with the specified name: [extent]."},
      {"no flag", "vhdx://<shadowSpec><extent path=\"p\" shadow=\"s\"/></shadowSpec>", true, {},
       "Value of the XML attribute 'isAutoRecovery' is not defined."},
      {"no shadow", "vhdx://<shadowSpec><extent path=\"p\" isAutoRecovery=\"0\"/></shadowSpec>", true, {},
       "Attribute value is not specified. Attribute: [shadow]."},
      {"broken XML", "vhdx://<shadowSpec><extent", true, {}, ""},
  };
  for (const auto& row : rows) {
    // This tests the pointer and not the text, so the "broken XML" row with its empty string takes
    // this branch too.
    if (row.error) {
      const std::string text = testsupport::what_of([&] { ParseMappingBrowserFileSpec(row.path); });
      EXPECT_NE(text.find(row.error), std::string::npos) << row.name << ": " << text;
      EXPECT_NE(text.find("Failed to parse mapping browser file specification"), std::string::npos)
          << row.name << ": " << text;
      continue;
    }
    const auto spec = ParseMappingBrowserFileSpec(row.path);
    ASSERT_EQ(spec != nullptr, row.parsed) << row.name;
    if (!spec) continue;
    // This has to stop the test on a mismatch, because the loop below indexes the parsed records
    // by the count of the expected ones.
    ASSERT_EQ(spec->records.size(), row.records.size()) << row.name;
    for (std::size_t i = 0; i < row.records.size(); ++i) {
      EXPECT_EQ(spec->Path(i), row.records[i].path) << row.name;
      EXPECT_EQ(spec->ShadowPath(i), row.records[i].shadow) << row.name;
      EXPECT_EQ(spec->records[i]->autoRecovery, row.records[i].autoRecovery) << row.name;
    }
  }
}

// The first two records differ only in case, so they compete for the same lookup. The record
// listed first wins, which makes the order of the records significant.
TEST(MappingBrowserSpec, MapsByWholePathWithoutRegardToCase) {
  const auto spec = ParseMappingBrowserFileSpec(
      "vhdx://<shadowSpec>" + Extent("C:\\VMs\\a.vhd", "/first/a.vhd", "true") +
      Extent("c:\\vms\\A.VHD", "/second/a.vhd", "false") + Extent("C:\\vms\\b.vhd", "/x/b.vhd", "1") + "</shadowSpec>");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->MapPath(L"c:\\vms\\a.vhd"), L"/first/a.vhd");
  // Slashes are not converted and the trailing space in the next check is not trimmed. A path
  // without a match comes back unchanged rather than as an error.
  EXPECT_EQ(spec->MapPath(L"C:/VMs/a.vhd"), L"C:/VMs/a.vhd") << "no normalisation";
  EXPECT_EQ(spec->MapPath(L"C:\\VMs\\a.vhd "), L"C:\\VMs\\a.vhd ");
  // Just the last path component is returned, and just for flagged records. The middle record has
  // "false" and drops out, which leaves a.vhd from the first and b.vhd from the third.
  EXPECT_EQ(spec->GetAutoRecoveryNames(), (std::vector<std::wstring>{L"a.vhd", L"b.vhd"}));
  // With three records the valid indices are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(testsupport::what_of([&] { spec->Path(3); }), "mapping_browser_file_spec_t::Path: Index out of a range");
  EXPECT_EQ(testsupport::what_of([&] { spec->ShadowPath(3); }),
            "mapping_browser_file_spec_t::ShadowPath: Index out of a range");
}

TEST(MappingBrowser, OpensMappedFullPathsAndItsReadOnlyCopyStillMaps) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "real.bin", "shadow bytes");
  testsupport::write_file(dir / "plain.bin", "plain bytes");
  const auto spec = ParseMappingBrowserFileSpec("vhdx://<shadowSpec>" +
                                                Extent("C:\\disks\\a.bin", dir / "real.bin", "false") + "</shadowSpec>");
  // The test keeps its own pointer to the inner browser, so it can query `Resolve` and
  // `GetItemKind` on it directly further down.
  auto reopen = std::make_shared<filesys::host_file_browser_with_reopen_t>(false, true, false, W(dir.path()));
  filesys::mapping_browser_t browser(reopen, spec);
  // The size is narrowed to 32 bits, so this suits small files only. The count `ReadAt` returns is
  // not looked at, but a short read leaves zero bytes at the end and the comparison fails.
  auto read = [](const filesys::filesys_object_ptr_t& file) {
    std::string bytes(static_cast<std::size_t>(file->GetSize()), '\0');
    file->ReadAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
  };
  EXPECT_EQ(read(browser.OpenFileByFullPath(L"C:\\disks\\a.bin")), "shadow bytes");
  EXPECT_EQ(read(browser.OpenFile(L"plain.bin")), "plain bytes") << "a relative name is not mapped";
  EXPECT_EQ(read(browser.OpenFile(L".\\plain.bin")), "plain bytes");
  EXPECT_FALSE(browser.IsReadOnly());
  EXPECT_EQ(browser.GetName(), L"Host file system browser with reopen algorithm");
  // The upper-case path in the check after next shows that the clone carries the mapping along and
  // still ignores case.
  const auto readOnly = browser.CloneReadOnly();
  EXPECT_TRUE(readOnly->IsReadOnly());
  EXPECT_EQ(read(readOnly->OpenFileByFullPath(L"C:\\DISKS\\A.BIN")), "shadow bytes");
  // A name with a folder part is returned as given, while a bare name is joined to the browser's
  // folder.
  EXPECT_EQ(reopen->Resolve(L"sub/x.vhd"), L"sub/x.vhd") << "another folder part is kept";
  EXPECT_EQ(reopen->Resolve(L"x.vhd"), W(dir / "x.vhd"));
  EXPECT_EQ(reopen->GetItemKind(L"real.bin"), 2);
  EXPECT_EQ(reopen->GetItemKind(L"missing.bin"), 0);
}

// The child overrides two sectors of block 0 and supplies block 1, while block 2 comes from the
// base alone. A correct read therefore needs both images. The child records its parent by an
// absolute and by a relative path.
constexpr const char* kChain = R"([
  {"name":"base.vhd","type":"dynamic","capacity":6291456,"id":"aaaaaaaa-0000-0000-0000-000000000001",
   "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1,2,3],"seed":2}]},
  {"name":"child.vhd","type":"differencing","capacity":6291456,
   "parent":{"image":"base.vhd","locators":[["W2ku","C:\\vms\\base.vhd"],["W2ru",".\\base.vhd"]]},
   "blocks":[{"index":0,"sectors":[8,9],"seed":7},{"index":1,"sectors":"all","seed":8}]}])";

// The buffer starts filled with 0x5A instead of zeros, so a read that leaves unallocated sectors
// untouched shows up as a difference.
std::string ReadAll(io::disk::disk_t& disk) {
  std::string bytes(disk.GetDiskSize(), '\x5A');
  disk.Read(0, bytes.size(), bytes.data());
  return bytes;
}

TEST(ConsolidatedVhdPath, OpensThroughTheDispatcherWithAndWithoutAShadowSpecification) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kChain);
  const std::string expected = testsupport::read_file(dir / "child.vhd.raw");

  // Without a specification both images lie side by side in one folder, as the relative parent
  // path in the child says.
  const auto plain = disklib::CreateDiskByPath("consolidatedVhd://" + (dir / "child.vhd"), true, nullptr);
  EXPECT_TRUE(ReadAll(*plain) == expected);

  // The files lie elsewhere than the image records: the top unit is the last
  // record, its parent is found by its recorded absolute path.
  const std::string shadowed = "consolidatedVhd://<shadowSpec>" + Extent("C:\\vms\\base.vhd", dir / "base.vhd", "0") +
                               Extent("C:\\vms\\child.vhd", dir / "child.vhd", "1") + "</shadowSpec>";
  const auto disk = disklib::CreateDiskByPath(shadowed, true, nullptr);
  EXPECT_TRUE(ReadAll(*disk) == expected);
  auto* vhd = dynamic_cast<disklib::vhd::CVhdDisk*>(disk.get());
  ASSERT_NE(vhd, nullptr);
  ASSERT_EQ(vhd->GetUnits().size(), 2u);
  disklib::auto_recovery_extent_map_t map;
  vhd->FillAutoRecoveryExtentMap(map);
  // child.vhd is the auto-recovery unit: only the base is remapped.
  ASSERT_EQ(map.size(), 1u);
  // The key is the path recorded in the image, not the place in the temporary folder where the
  // base really lies.
  EXPECT_EQ(map.begin()->first, L"C:\\vms\\base.vhd");
  EXPECT_FALSE(map.begin()->second->empty());

  // An empty specification must reach the caller as a parse error. The dispatcher does not fall
  // back to treating the text as a file path.
  const std::string text = testsupport::what_of(
      [&] { disklib::CreateDiskByPath("consolidatedVhd://<shadowSpec></shadowSpec>", true, nullptr); });
  EXPECT_NE(text.find("Failed to parse mapping browser file specification"), std::string::npos) << text;
}

}  // namespace mapping_browser_test
