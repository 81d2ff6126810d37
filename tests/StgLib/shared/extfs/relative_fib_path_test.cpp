// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"

#include <gtest/gtest.h>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fib_path.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using testsupport::first_msg_of;

// Checks that a relative path written into a file identity can be read back, with an optional disk
// format. The path lives in a location object filed under a protocol name. The free
// SetRelativePath builds and replaces that object, and the free readers report through a bool and
// an out argument. The identity's own setter and getter work on the same location, so the two
// pairs must understand each other's records.
TEST(RelativeFibPathTest, TheLocationHoldsThePathAsStringPropertyTwelve) {
  CExtFibIdentity identity;
  SetRelativePath(identity, "vm/disk.vmdk");
  const ext_fib_path_ptr_t location = identity.GetPath("relativePath");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->protocol, "relativePath");
  EXPECT_EQ(location->stringProperties, (std::map<std::int32_t, std::string>{{12, "vm/disk.vmdk"}}));
  EXPECT_TRUE(location->intProperties.empty());
  std::string path;
  ASSERT_TRUE(GetRelativePath(identity, path));
  EXPECT_EQ(path, "vm/disk.vmdk");
  // The sentinel shows that a failed lookup leaves the out argument as it was instead of clearing
  // it.
  std::string format = "untouched";
  EXPECT_FALSE(GetRelativePathDiskFormat(identity, format));
  EXPECT_EQ(format, "untouched");
}

TEST(RelativeFibPathTest, SettingAgainReplacesTheLocationWhateverItsLetterCase) {
  CExtFibIdentity identity;
  identity.SetAbsPath("/abs/disk.vmdk");
  // Built by hand with a capital R, which the setter itself does not write. If protocols were
  // compared by exact case, this location would stay beside the new one.
  auto other = std::make_shared<SExtFibPath>();
  other->protocol = "RelativePath";
  other->SetStringProperty(SExtFibPath::EPropRelativePath, "old.vmdk");
  identity.SetPath(other);
  SetRelativePath(identity, "first.vmdk");
  SetRelativePath(identity, "second.vmdk");
  // The absolute path and one relative location remain. A case-sensitive match would give 3 here,
  // and adding without replacing would give 4.
  EXPECT_EQ(identity.GetPaths().size(), 2u);
  std::string path;
  ASSERT_TRUE(GetRelativePath(identity, path));
  EXPECT_EQ(path, "second.vmdk");
}

TEST(RelativeFibPathTest, TheDiskFormatOptionIsKeptAndOtherOptionsAreRefused) {
  CExtFibIdentity identity;
  SetRelativePath(identity, "d.vmdk", {{"diskFormat", "vmdk"}});
  std::string format;
  ASSERT_TRUE(GetRelativePathDiskFormat(identity, format));
  EXPECT_EQ(format, "vmdk");

  CExtFibIdentity untouched;
  EXPECT_EQ(first_msg_of([&] {
              SetRelativePath(untouched, "x", {{"compression", "lz4"}});
            }),
            "ExtFibPath: unknown option 'compression'.");
  // The option is refused before the identity is changed, so a caller that catches the error has
  // no half-made location to remove.
  EXPECT_TRUE(untouched.GetPaths().empty());
  SetRelativePath(identity, "d.vmdk");
  EXPECT_FALSE(GetRelativePathDiskFormat(identity, format)) << "a new location without the option";
}

TEST(RelativeFibPathTest, AnIdentityWithoutTheLocationAnswersFalse) {
  CExtFibIdentity identity;
  identity.SetAbsPath("/abs/disk.vmdk");
  std::string path = "untouched";
  EXPECT_FALSE(GetRelativePath(identity, path));
  EXPECT_EQ(path, "untouched");
}

TEST(RelativeFibPathTest, BothWritersOfTheLocationAreReadByBothReaders) {
  // The identity's own setter keeps the path as the location's value (property 0), the free one
  // as property 12; records already stored may hold either.
  CExtFibIdentity byMember;
  byMember.SetRelativePath("vm/old.vmdk");
  std::string path;
  ASSERT_TRUE(GetRelativePath(byMember, path));
  EXPECT_EQ(path, "vm/old.vmdk");

  CExtFibIdentity byFree;
  SetRelativePath(byFree, "vm/new.vmdk");
  path.clear();
  ASSERT_TRUE(byFree.GetRelativePath(path));
  EXPECT_EQ(path, "vm/new.vmdk");
}

TEST(RelativeFibPathTest, ALocationWithNeitherPathPropertyFails) {
  CExtFibIdentity identity;
  auto location = std::make_shared<SExtFibPath>();
  location->protocol = "relativePath";
  // The protocol matches, so this is a damaged location and not an absent one, and the reader
  // throws instead of returning false. In the message, 0x0c is the missing property 12 and 0x0d is
  // the disk format set here.
  location->SetStringProperty(SExtFibPath::EPropDiskFormat, "vmdk");
  identity.SetPath(location);
  std::string path = "untouched";
  EXPECT_EQ(first_msg_of([&] { GetRelativePath(identity, path); }),
            "The path object does not contain string property [0x0000000c]. Path: [relativePath://0x0000000d=vmdk;].");
}

}  // namespace
}  // namespace stglib::shared
