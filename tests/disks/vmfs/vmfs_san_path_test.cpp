// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_san_path.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace vmfs_san_path_tests {

using disklib::vmfs_san::ParseVmfsSanPath;
using testing::ElementsAre;
using testing::HasSubstr;

// Checks how a vmfssan path text is turned into a list of extent devices, a loaded block map and
// an async flag, and which errors a bad text gives. Before each test the fixture writes one
// well-formed and one broken block map into its own directory; the tests then wrap the file names
// in path texts and parse them.
class VmfsSanPath : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(dir / "map.xml",
                            "<HostDiskManagerLeaseInfo><blockInfo><size>4096</size><granularity>1</granularity>"
                            "<minBlockSize>1</minBlockSize><map><element>LVID:00000001-00000002-0003-000000000004/"
                            "</element></map></blockInfo></HostDiskManagerLeaseInfo>");
    // Neither element is closed, so the file exists but is not well-formed XML.
    testsupport::write_file(dir / "bad.xml", "<HostDiskManagerLeaseInfo><blockInfo>");
  }
  // The element between the two extents has another name and must not show up among the devices.
  // The drives are numbered 3 then 1, so sorting them would be noticed.
  std::string Path(const std::string& attributes, const std::string& prefix = "vmfssan://") {
    return prefix + "<vmfssan " + attributes + "><datastoreExtents><extent name=\"\\\\.\\PhysicalDrive3\"/>"
           "<other name=\"x\"/><extent name=\"\\\\.\\PhysicalDrive1\"/></datastoreExtents></vmfssan>";
  }
  testsupport::temp_dir_t dir;
};

TEST_F(VmfsSanPath, ParsesTheExtentsTheBlockMapAndTheMode) {
  const std::string map = "path=\"" + (dir / "map.xml") + "\"";
  // Without the attribute the mode is synchronous. The value is not matched against "true" alone:
  // "TRUE" and "yes" both switch it on and "0" switches it off. The second case also shows that
  // the prefix is accepted in mixed case.
  struct {
    std::string text;
    bool async;
  } cases[] = {{Path(map), false},
               {Path(map + " isAsyncRwModeEnabled=\"TRUE\"", "VmfsSan://"), true},
               {Path(map + " isAsyncRwModeEnabled=\"0\""), false},
               {Path(map + " isAsyncRwModeEnabled=\"yes\""), true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(disklib::vmfs_san::IsVmfsSanPath(c.text));
    const auto spec = ParseVmfsSanPath(c.text);
    EXPECT_EQ(spec.async, c.async) << c.text;
    EXPECT_THAT(spec.extent_devices, ElementsAre("\\\\.\\PhysicalDrive3", "\\\\.\\PhysicalDrive1"));
    ASSERT_TRUE(spec.block_info);
    EXPECT_EQ(spec.block_info->size, 4096);
    EXPECT_EQ(spec.block_info->extent_groups.size(), 1u);
  }
  EXPECT_EQ(disklib::vmfs_san::GetVmfsSanPathPrefix(), "vmfssan://");
}

TEST_F(VmfsSanPath, BadPathsFailNamingThePath) {
  const std::string map = "path=\"" + (dir / "map.xml") + "\"";
  // The second field is the innermost message, the actual cause. A missing and a malformed block
  // map file share one message, and the last case has a good block map, so that only the absent
  // extent list can fail it.
  struct {
    std::string text;
    std::string first;
  } cases[] = {
      {Path(map, "vmfs://"), "Invalid VmfsSan path: '" + Path(map, "vmfs://") + "'."},
      {"vmfssan://<other/>", "!pVmfsSanXmlElement"},
      {Path("path=\"" + (dir / "missing.xml") + "\""), "Failed to parse block info XML document."},
      {Path("path=\"" + (dir / "bad.xml") + "\""), "Failed to parse block info XML document."},
      {"vmfssan://<vmfssan path=\"" + (dir / "map.xml") + "\"/>",
       "There is no node with the specified name: [datastoreExtents]."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::first_msg_of([&] { ParseVmfsSanPath(c.text); }), c.first);
    // Whatever the cause, the full text also carries the outer message quoting the whole path,
    // even when the prefix itself was refused.
    EXPECT_THAT(testsupport::what_of([&] { ParseVmfsSanPath(c.text); }),
                HasSubstr("DiskLib: failed to parse vmfs san path '" + c.text + "'."));
  }
}

}  // namespace vmfs_san_path_tests
