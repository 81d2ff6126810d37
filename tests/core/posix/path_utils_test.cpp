// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/path_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "tests/support/temp_dir.h"

namespace path_utils_test {

using testsupport::exists;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks the path helpers against a real file system: splitting, existence, folder creation,
// renaming, links and command lookup. Tests with relative paths run inside a temporary working
// folder, the others build full paths from a temporary folder of their own. Much of the checking
// is on error text: a failing call adds its own line to the exception on the way out, so the
// expected messages read from the innermost cause to the outermost call.
std::string What(const std::exception& e) { return e.what(); }

// Uses lstat, so a link would report its own mode, and keeps the set-id and sticky bits along with
// the nine permission bits.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs the test body in a temporary working folder, for relative paths.
class PathUtilsInTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_previous, sizeof(m_previous)), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time m_dir goes away.
  void TearDown() override { EXPECT_EQ(chdir(m_previous), 0); }
  temp_dir_t m_dir;
  char m_previous[4096] = {};
};

TEST(PathUtilsText, ParentAndNameSplitAtTheLastSlash) {
  struct case_t {
    std::string path, parent, name;
  };
  // A name without a slash has the parent ".", while "/name" has an empty parent, not "/". A
  // trailing slash leaves the name empty.
  const case_t cases[] = {
      {"name", ".", "name"}, {"/name", "", "name"}, {"a/b/", "a/b", ""}, {"a/b/c", "a/b", "c"}, {"", ".", ""},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(PathUtils::getParent(c.path), c.parent) << c.path;
    EXPECT_EQ(PathUtils::getFileName(c.path), c.name) << c.path;
  }
}

TEST(PathUtilsExists, DanglingLinkExistsAndAPathUnderAFileFails) {
  temp_dir_t dir;
  const std::string link = dir / "dangling";
  ASSERT_EQ(symlink("nowhere", link.c_str()), 0);
  EXPECT_TRUE(PathUtils::exists(link));
  EXPECT_FALSE(PathUtils::exists(dir / "missing"));

  write_file(dir / "file", "x");
  const std::string under = dir / "file/below";
  try {
    PathUtils::exists(under);
    FAIL() << "ENOTDIR was taken for a missing path";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOTDIR);
    ASSERT_GE(e.get_lines().size(), 2u);
    // The low-level cause comes just before the last line, which is added by exists() itself.
    EXPECT_EQ(e.get_lines()[e.get_lines().size() - 2].text, "Failed to get file system object info: [" + under + "].");
    EXPECT_EQ(e.get_lines().back().text, "Checking for the existence of the path [" + under + "] failed.");
  }
  try {
    PathUtils::exists("");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Path is not set.\nChecking for the existence of the path [] failed.");
  }
}

TEST_F(PathUtilsInTempFolder, MakeDirWithParentsCreatesEachLevelWithTheDecodedMode) {
  // The mode is given as decimal digits that are read as octal: 750 becomes 0750, not the octal
  // value of decimal 750.
  PathUtils::makeDir("x/y/z", true, 750);
  for (const char* level : {"x", "x/y", "x/y/z"}) EXPECT_EQ(ModeOf(level), 0750u) << level;

  write_file("file", "x");
  PathUtils::makeDir("file");  // anything that exists is accepted
  PathUtils::makeDir(m_dir.path() + "/abs/olute", true);
  // Without a mode argument the folders get 755, read the same way.
  EXPECT_EQ(ModeOf(m_dir.path() + "/abs/olute"), 0755u);
}

TEST_F(PathUtilsInTempFolder, MakeDirFailuresCarryOneLinePerLevel) {
  try {
    PathUtils::makeDir("missing/child", false, 700);
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOENT);
    EXPECT_NE(What(e).find("Unable to create directory [missing/child].\n"
                           "PathUtils:makeDir(path = [missing/child], parents = [false], mode = [700]) failed."),
              std::string::npos)
        << What(e);
  }
  // /proc takes no new folders: the failure comes from the deepest level.
  try {
    PathUtils::makeDir("/proc/no-such-folder/a", true);
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    // The first missing level appears twice: once for the plain creation that failed, once for the
    // call with parents that asked for it. The line for "a" follows as the outermost call.
    EXPECT_NE(
        What(e).find("Unable to create directory [/proc/no-such-folder].\n"
                     "PathUtils:makeDir(path = [/proc/no-such-folder], parents = [false], mode = [755]) failed.\n"
                     "PathUtils:makeDir(path = [/proc/no-such-folder], parents = [true], mode = [755]) failed.\n"
                     "PathUtils:makeDir(path = [/proc/no-such-folder/a], parents = [true], mode = [755]) failed."),
        std::string::npos)
        << What(e);
  }
  try {
    PathUtils::makeDir("");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Path is not set.\nPathUtils:makeDir(path = [], parents = [false], mode = [755]) failed.");
  }
}

TEST(PathUtilsRename, RefusesMissingSourceAndExistingTarget) {
  temp_dir_t dir;
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  // The source does not exist either, so this passes only because equal paths return before the
  // source is checked.
  PathUtils::rename(dir / "missing", dir / "missing");  // the same text: nothing to do
  try {
    PathUtils::rename(a, b);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Can't rename file from [" + a + "] to [" + b + "]: Source path is not exist.");
  }
  write_file(a, "1");
  write_file(b, "2");
  try {
    PathUtils::rename(a, b);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Can't rename file from [" + a + "] to [" + b + "]: Target path currently exist.");
  }
  // The refused rename must leave the target's content untouched.
  EXPECT_EQ(testsupport::read_file(b), "2");
  const std::string c = dir / "c";
  PathUtils::rename(a, c);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(testsupport::read_file(c), "1");
}

TEST_F(PathUtilsInTempFolder, TypesLinksAndRealPaths) {
  write_file("file", "x");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("dir", "link"), 0);
  EXPECT_TRUE(PathUtils::isFile("file"));
  EXPECT_TRUE(PathUtils::isDir("dir"));
  EXPECT_TRUE(PathUtils::isSymLink("link"));
  // A link to a folder counts as a link, not as a folder, so the type is taken without following
  // it.
  EXPECT_FALSE(PathUtils::isDir("link"));
  EXPECT_EQ(PathUtils::getFileInfo("file").name.value, "file");

  EXPECT_EQ(PathUtils::realPath("./file"), "./file") << "only a link is resolved";
  // The expected path comes from the system's realpath, since the temporary folder may itself lie
  // behind a link.
  char resolved[4096];
  ASSERT_NE(realpath("dir", resolved), nullptr);
  EXPECT_EQ(PathUtils::realPath("link"), resolved);
  EXPECT_EQ(PathUtils::readLink("link"), "dir");
  // A path that is not a link comes back unchanged; only a missing one throws, as checked below.
  EXPECT_EQ(PathUtils::readLink("file"), "file");

  try {
    PathUtils::getFileType("missing");
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(What(e).find("File not found\nCan't get info for file [missing].\nCan't get type of file [missing]."),
              std::string::npos)
        << What(e);
  }
  try {
    PathUtils::readLink("missing");
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(e.get_lines().back().text, "Unable to read link [missing].");
  }
}

TEST(PathUtilsCommands, FixedFoldersInOrderAndNoPath) {
  // Many systems offer sh in both /bin and /usr/bin; the expected result fixes which folder wins.
  EXPECT_EQ(PathUtils::getCommandFullPath("sh"), "/usr/bin/sh");
  try {
    PathUtils::getCommandFullPath("no-such-command-here");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Failed to find command [no-such-command-here] full path.");
  }
}

}  // namespace path_utils_test
