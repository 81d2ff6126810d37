// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/host_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A folder the user names is joined and split at "/" alone in the Linux build, where "\" is a
// character of a name ("a\b" is one folder); the Windows build takes both, as the path text
// helpers do.
TEST(HostPath, AFolderOfThisHostIsJoinedAndSplitAtTheHostsSeparatorsOnly) {
  const struct {
    std::string folder;
    std::string name;
    std::string linuxJoined;
    std::string windowsJoined;
  } joins[] = {
      {"a\\b", "web(id)/", "a\\b/web(id)/", "a\\b\\web(id)/"},
      {"x\\\\y", "f", "x\\\\y/f", "x\\\\y\\f"},
      {"a\\", "f", "a\\/f", "a\\f"},
      {"/out", "f", "/out/f", "/out/f"},
      {"/out/", "f", "/out/f", "/out/f"},
      {"/out", "/f", "/out/f", "/out/f"},
      {"", "f", "f", "f"},
      {"C:\\out", "f", "C:\\out/f", "C:\\out\\f"},
  };
  for (const auto& c : joins) {
#ifdef _WIN32
    EXPECT_EQ(util::fs_host_path_combine(c.folder, c.name), c.windowsJoined) << c.folder << " + " << c.name;
#else
    EXPECT_EQ(util::fs_host_path_combine(c.folder, c.name), c.linuxJoined) << c.folder << " + " << c.name;
#endif
  }
  const struct {
    std::string path;
    std::string::size_type linuxLast;
    std::string::size_type windowsLast;
  } lasts[] = {
      {"a\\b", std::string::npos, 1},
      {"a/b\\c", 1, 3},
      {"a\\b/c", 3, 3},
      {"abc", std::string::npos, std::string::npos},
  };
  for (const auto& c : lasts) {
#ifdef _WIN32
    EXPECT_EQ(util::fs_find_last_host_separator(c.path), c.windowsLast) << c.path;
#else
    EXPECT_EQ(util::fs_find_last_host_separator(c.path), c.linuxLast) << c.path;
#endif
  }
}

}  // namespace
