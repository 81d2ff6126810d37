// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_fs.h"

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// Checks how the storage file's folder is derived and how an external file's host path is built
// from it. The folder is the storage path without its last component, and a relative path is
// joined to it.
TEST(ExtFsTest, RootFolderIsTheStorageFilesFolder) {
  EXPECT_EQ(GetExtFsRootFolder("/backups/job1/a.ksf"), "/backups/job1");
  EXPECT_EQ(GetExtFsRootFolder("a.ksf"), "");
  EXPECT_EQ(GetExtFsRootFolder("/a.ksf"), "");
}

TEST(ExtFsTest, RelativePathsJoinTheRootFolder) {
  EXPECT_EQ(ResolveExtFileHostPath("/backups/job1", std::nullopt, "vm/disk1.rpl"), "/backups/job1/vm/disk1.rpl");
  // A trailing separator on the root is not doubled.
  EXPECT_EQ(ResolveExtFileHostPath("/backups/job1/", std::nullopt, "vm/disk1.rpl"), "/backups/job1/vm/disk1.rpl");
  EXPECT_EQ(ResolveExtFileHostPath("", std::nullopt, "vm/disk1.rpl"), "vm/disk1.rpl");
  // A root written with backslashes is joined with a backslash.
  EXPECT_EQ(ResolveExtFileHostPath("D:\\jobs", std::nullopt, "disk1.rpl"), "D:\\jobs\\disk1.rpl");
  // With both paths given, the absolute one is used and the root plays no part.
  EXPECT_EQ(ResolveExtFileHostPath("/backups", std::string("/mirror/d.rpl"), "vm/disk1.rpl"), "/mirror/d.rpl");
}

TEST(ExtFsTest, ASpecificationWithoutPathsIsRefused) {
  EXPECT_EQ(testsupport::first_msg_of([] { ResolveExtFileHostPath("/b", std::nullopt, std::nullopt); }),
            "Path to external fib is not specified.");
}

}  // namespace
}  // namespace stglib::shared
