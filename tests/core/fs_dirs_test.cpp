// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_dirs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::exists;
using testsupport::temp_dir_t;
using testsupport::write_file;

std::string What(const std::exception& e) { return e.what(); }

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

bool IsDir(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class DirsInTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(m_previous, sizeof(m_previous)), nullptr);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(m_previous), 0); }
  temp_dir_t m_dir;
  char m_previous[4096] = {};
};

TEST_F(DirsInTempFolder, TheLastComponentIsNeverCreated) {
  util::fs_create_directories(std::string("x/y/z"));
  EXPECT_TRUE(IsDir("x/y"));
  EXPECT_FALSE(exists("x/y/z"));
  util::fs_create_directory_path("x/y/z");
  EXPECT_TRUE(IsDir("x/y/z"));
  util::fs_create_directory_path("p/q/");
  EXPECT_TRUE(IsDir("p/q"));

  util::fs_create_directories(std::string("nosep"));
  EXPECT_FALSE(exists("nosep"));
  EXPECT_THROW(util::fs_create_directory_path(""), exc::runtime_exc_t);
}

TEST_F(DirsInTempFolder, PrefixesThatCannotBeCreatedAreSkipped) {
  // On Linux "\" is an ordinary character, so each level the core makes
  // shows up as one folder whose name is the whole prefix.
  struct case_t {
    std::wstring path;
    std::set<std::string> made;
  };
  const case_t cases[] = {
      {L"\\\\?\\UNC\\srv\\share\\d\\", {"\\\\?\\UNC\\srv\\share\\", "\\\\?\\UNC\\srv\\share\\d\\"}},
      {L"\\\\?\\UNC\\srv", {}},
      {L"\\\\?\\C:\\d\\e\\", {"\\\\?\\C:\\d\\", "\\\\?\\C:\\d\\e\\"}},
      {L"\\\\server\\share\\dir\\f", {"\\\\server\\share\\", "\\\\server\\share\\dir\\"}},
  };
  for (const case_t& c : cases) {
    temp_dir_t sub;
    ASSERT_EQ(chdir(sub.path().c_str()), 0);
    util::fs_create_directories(c.path);
    EXPECT_EQ(Entries("."), c.made) << util::wstr_to_utf8(c.path);
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  }
  // Without prefix skipping the first separator starts the levels.
  temp_dir_t sub;
  ASSERT_EQ(chdir(sub.path().c_str()), 0);
  util::fs_create_directories(std::string("\\\\s\\x"), false, std::string("\\"));
  EXPECT_EQ(Entries("."), (std::set<std::string>{"\\", "\\\\", "\\\\s\\"}));
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
}

TEST_F(DirsInTempFolder, AFileInTheChainFailsAtTheNextLevel) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  write_file("a/file", "x");
  try {
    util::fs_create_directories(std::string("a/file/b/c"));
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOTDIR);
    EXPECT_EQ(e.get_lines().back().text, "Failed to create directory 'a/file/b/'");
  }
}

TEST(FsCreateParentFolder, MakesTheFoldersAboveThePath) {
  temp_dir_t dir;
  util::fs_create_parent_folder(dir / "one/two/file.log");
  EXPECT_TRUE(IsDir(dir / "one/two"));
  EXPECT_FALSE(exists(dir / "one/two/file.log"));
  util::fs_create_parent_folder(std::string("bare-name"));  // only "/" is attempted
}

TEST(FsRemoveTree, LinksAreRemovedNotEntered) {
  temp_dir_t outside;
  write_file(outside / "keep", "keep");
  temp_dir_t dir;
  const std::string tree = dir / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
  write_file(tree + "/sub/f", "x");
  write_file(tree + "/g", "x");
  ASSERT_EQ(symlink(outside.path().c_str(), (tree + "/sub/to-outside").c_str()), 0);
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);

  EXPECT_FALSE(util::fs_is_dir_empty(tree));
  util::fs_remove_dir_recursive(tree);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(testsupport::read_file(outside / "keep"), "keep");

  // A link given as the folder itself is refused, not followed.
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
  try {
    util::fs_remove_dir_recursive(link);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "[" + link + "] is not a directory");
  }
  EXPECT_TRUE(exists(outside / "keep"));
}

TEST(FsRemoveTree, MissingAndNonFolderPathsAreErrors) {
  temp_dir_t dir;
  write_file(dir / "f", "x");
  const std::string missing = dir / "missing";
  for (bool wide : {false, true}) {
    try {
      wide ? util::fs_remove_dir_recursive(util::utf8_to_wstr(missing)) : util::fs_remove_dir_recursive(missing);
      ADD_FAILURE() << "no exception";
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(What(e), "Path [" + missing + "] not found");
    }
  }
  try {
    util::fs_remove_dir_recursive(dir / "f");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "[" + dir / "f" + "] is not a directory");
  }
  try {
    util::fs_is_dir_empty(missing);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Path [" + missing + "] not found");
  }
  EXPECT_THROW(util::fs_is_dir_empty(dir / "f"), exc::runtime_exc_t);
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  EXPECT_TRUE(util::fs_is_dir_empty(dir / "empty"));
}

// An immutable file deep in the tree cannot be removed; each level adds its line.
TEST(FsRemoveTree, FailureDeepInTheTreeCarriesOneLinePerLevel) {
  temp_dir_t dir;
  const std::string tree = dir / "t";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
  const std::string stuck = tree + "/a/stuck";
  write_file(stuck, "x");
  const int fd = open(stuck.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "the test folder's file system cannot make a file immutable here";
  }
  try {
    util::fs_remove_dir_recursive(tree);
    ADD_FAILURE() << "no exception";
  } catch (const exc::exc_base_t& e) {
    const auto& lines = e.get_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "Failed to remove [" + stuck + "]");
    EXPECT_EQ(lines.back().text, "Failed to remove [" + tree + "/a]");
  }
  flags &= ~FS_IMMUTABLE_FL;
  EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  close(fd);
}

TEST(FsFileNames, RegularFilesWithTheExtensionIgnoringCase) {
  temp_dir_t dir;
  write_file(dir / "a.TXT", "");
  write_file(dir / "b.txt", "");
  write_file(dir / "c.txt.bak", "");
  ASSERT_EQ(mkdir((dir / "d.txt").c_str(), 0755), 0);
  ASSERT_EQ(symlink("b.txt", (dir / "e.txt").c_str()), 0);
  std::vector<std::wstring> names = util::fs_get_filenames_list(dir.path(), std::string("txt"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.TXT", L"b.txt", L"e.txt"}));

  EXPECT_TRUE(util::fs_get_filenames_list(dir / "missing", std::string("txt")).empty());
  EXPECT_TRUE(util::fs_get_filenames_list(dir / "b.txt", std::string("txt")).empty());
  std::vector<util::file_info_t> files;
  EXPECT_THROW(util::addFilesFromDir(L"/", files), std::logic_error);
}

// Names are the system's bytes, read as UTF-8 whatever the process locale: a name with other bytes
// beside the backup files (a download, a file from another system) once failed the whole list, and
// with it the search for a chain in that folder.
TEST(FsFileNames, NamesBeyondAsciiListAndBytesThatAreNotUtf8AreLeftOut) {
  temp_dir_t dir;
  const std::string folder = dir / "Sauvegardes \xc3\xa9t\xc3\xa9";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const char* name : {"plain.ksi", "\xc3\xa9t\xc3\xa9.ksi", "\xe9t\xe9.ksi", "caf\xe9.txt", "\xff\xfe.bak"})
    write_file(folder + "/" + name, "");
  std::vector<std::wstring> names = util::fs_get_filenames_list(folder, std::string("ksi"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"plain.ksi", L"\u00e9t\u00e9.ksi"}));
}

}  // namespace
