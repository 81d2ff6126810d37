// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hard_disk_device_path.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"

namespace {

// Drives the parser from a table: a row with an empty failure text must yield its path and flag,
// and any other row must throw. The rows pin that the scheme matches in either letter case, that a
// missing flag attribute means false, and that "TRUE" and "yes" both count as true while "0" does
// not.
TEST(HardDiskDevicePath, ParsesDeviceAndAsyncFlag) {
  struct case_t {
    std::string text;
    std::string failure;
    std::string path;
    bool async;
  } cases[] = {
      {R"(harddiskdevice://<harddisk path="\\.\PhysicalDrive1"/>)", "", R"(\\.\PhysicalDrive1)", false},
      {R"(HardDiskDevice://<harddisk path="\\.\PhysicalDrive2" isAsyncRwModeEnabled="TRUE"/>)", "",
       R"(\\.\PhysicalDrive2)", true},
      {R"(harddiskdevice://<harddisk path="d" isAsyncRwModeEnabled="0"/>)", "", "d", false},
      {R"(harddiskdevice://<harddisk path="d" isAsyncRwModeEnabled="yes"/>)", "", "d", true},
      {R"(harddiskdevice://<harddisk isAsyncRwModeEnabled="true"/>)", "Attribute value is not specified. Attribute: [path].",
       "", false},
      {R"(hosted://<harddisk path="d"/>)", "Invalid hard disk device path", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.failure.empty()) {
      // The parse runs twice because each helper returns one text: here the inner cause, below the
      // full text, whose context must quote the input.
      EXPECT_EQ(testsupport::first_msg_of([&] { disklib::ParseHardDiskDevicePath(c.text); }), c.failure);
      const std::string what = testsupport::what_of([&] { disklib::ParseHardDiskDevicePath(c.text); });
      EXPECT_NE(what.find("Failed to parse hard disk device path '" + c.text + "'"), std::string::npos) << what;
      continue;
    }
    const auto spec = disklib::ParseHardDiskDevicePath(c.text);
    EXPECT_EQ(spec.devicePath, c.path);
    EXPECT_EQ(spec.asyncRwMode, c.async);
  }
  // Another element name and an unterminated element only have to throw; their wording is left
  // open.
  EXPECT_NE(testsupport::first_msg_of([] { disklib::ParseHardDiskDevicePath("harddiskdevice://<other/>"); }),
            testsupport::kNoException);
  EXPECT_NE(testsupport::first_msg_of([] { disklib::ParseHardDiskDevicePath("harddiskdevice://<harddisk"); }),
            testsupport::kNoException);
}

}  // namespace
