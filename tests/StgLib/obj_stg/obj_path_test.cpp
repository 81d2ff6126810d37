// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/obj_stg/obj_path.h"

#include <gtest/gtest.h>

namespace stglib::obj_stg {
namespace {

// Checks how an SObjPath, a list of directories plus a name, is written as text and how
// MakeChildObjPath extends it: a non-empty parent name becomes the child's last directory, while
// an empty one adds none.
TEST(ObjPathTest, TextAndChildOfEachPathShape) {
  struct Case {
    SObjPath path;
    const char* text;
    const char* childText;  // of the child "x"
    std::vector<std::string> childDirectories;
  };
  const Case cases[] = {
      {{{"a", "b"}, "c"}, "/a/b/c", "/a/b/c/x", {"a", "b", "c"}},
      {{{}, "c"}, "/c", "/c/x", {"c"}},
      {{{"a", "b"}, ""}, "/a/b/", "/a/b/x", {"a", "b"}},
      {{{}, ""}, "/", "/x", {}},
      // Elements are not checked nor escaped.
      {{{"a/b"}, "c d"}, "/a/b/c d", "/a/b/c d/x", {"a/b", "c d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ObjPathToString(c.path), c.text);
    const SObjPath child = MakeChildObjPath(c.path, "x");
    EXPECT_EQ(child.directories, c.childDirectories);
    EXPECT_EQ(child.name, "x");
    EXPECT_EQ(ObjPathToString(child), c.childText);
  }
}

TEST(ObjPathTest, ChildWithEmptyNameNamesTheDirectory) {
  // The parent's "b" moves into the directories although the new name is empty, so the text ends
  // in "/".
  const SObjPath child = MakeChildObjPath({{"a"}, "b"}, "");
  EXPECT_EQ(child.directories, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ObjPathToString(child), "/a/b/");
}

}  // namespace
}  // namespace stglib::obj_stg
