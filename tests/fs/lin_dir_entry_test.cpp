// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/lin_dir_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/posix/errno_exc.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::lindir::SLinDirEntryInfo;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

std::string Sh(const std::string& command) {
  int status = -1;
  const std::string out = run(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << ": " << out;
  return out;
}

SLinDirEntryInfo Describe(const std::string& dir, const std::string& name) {
  struct stat info {};
  EXPECT_EQ(lstat((dir + "/" + name).c_str(), &info), 0) << name;
  SLinDirEntryInfo entry;
  fslib::lindir::FillEntryInfo(entry, name, dir, info);
  return entry;
}

// The system's "ls -l" is the oracle: its mode column less the type letter,
// with "+" where it shows one.
TEST(LinDirEntryTest, PermissionTextEqualsWhatStatAndLsShow) {
  temp_dir_t dir;
  for (const mode_t mode : {0644, 04755, 02755, 01777, 04644, 01666, 0, 07777, 0640}) {
    const std::string path = dir / "f";
    write_file(path, "x");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::string expected = Sh("stat -c %A '" + path + "'");
    expected = expected.substr(1, 9);
    EXPECT_EQ(fslib::lindir::FormatPermissions(mode, false), expected) << std::oct << mode;
    EXPECT_EQ(Describe(dir.path(), "f").modeText, expected) << std::oct << mode;

    Sh("setfacl -m u:1001:r '" + path + "'");
    const std::string ls = Sh("ls -ld '" + path + "'");
    EXPECT_EQ(ls[10], '+') << ls;
    EXPECT_EQ(Describe(dir.path(), "f").modeText, ls.substr(1, 10)) << std::oct << mode;
    unlink(path.c_str());
  }
}

TEST(LinDirEntryTest, SplitPathSeparatesTheLastComponent) {
  struct case_t {
    const char* path;
    const char* name;
    const char* dir;
  } cases[] = {
      {"/a/b", "b", "/a/"}, {"/a/b/", "b", "/a/"}, {"/", "", "/"},  {"b", "b", ""},
      {"", "", ""},         {"a//b", "b", "a//"},  {"//", "", "/"}, {"a/", "a", ""},
  };
  for (const case_t& c : cases) {
    std::string name;
    std::string dir;
    fslib::lindir::SplitPath(c.path, name, dir);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
  }
}

TEST(LinDirEntryTest, EntryTypesLinksAndSubFoldersAreDescribed) {
  temp_dir_t dir;
  write_file(dir / "file", "12345");
  mkdir((dir / "empty").c_str(), 0755);
  mkdir((dir / "parent").c_str(), 0755);
  mkdir((dir / "parent/child").c_str(), 0755);
  ASSERT_EQ(symlink("parent", (dir / "rel-link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "abs-link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  const SLinDirEntryInfo file = Describe(dir.path(), "file");
  EXPECT_TRUE(file.isRegular);
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.dir, dir.path() + "/");
  EXPECT_EQ(file.userName, "root");

  EXPECT_FALSE(Describe(dir.path(), "empty").hasSubDirs);
  const SLinDirEntryInfo parent = Describe(dir.path(), "parent");
  EXPECT_TRUE(parent.isDirectory);
  EXPECT_TRUE(parent.hasSubDirs);

  const SLinDirEntryInfo relLink = Describe(dir.path(), "rel-link");
  EXPECT_TRUE(relLink.isLink);
  EXPECT_FALSE(relLink.isRegular);
  EXPECT_TRUE(relLink.isDirectory);
  EXPECT_TRUE(relLink.hasSubDirs);
  EXPECT_EQ(relLink.linkTarget, "parent");
  EXPECT_EQ(relLink.modeText, "lrwxrwxrwx");

  const SLinDirEntryInfo absLink = Describe(dir.path(), "abs-link");
  EXPECT_EQ(absLink.linkTarget, dir / "file");
  EXPECT_FALSE(absLink.isDirectory);

  const SLinDirEntryInfo dangling = Describe(dir.path(), "dangling");
  EXPECT_TRUE(dangling.isLink);
  EXPECT_FALSE(dangling.isDirectory);

  EXPECT_TRUE(Describe(dir.path(), "fifo").isFifo);
}

TEST(LinDirEntryTest, OwnerNamesAreLeftEmptyForReservedAndUnknownIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs chown";
  temp_dir_t dir;
  for (const std::uint32_t id : {61184u, 65519u, 4000123u}) {
    write_file(dir / "f", "x");
    ASSERT_EQ(lchown((dir / "f").c_str(), id, 0), 0);
    const SLinDirEntryInfo entry = Describe(dir.path(), "f");
    EXPECT_EQ(entry.uid, id);
    EXPECT_EQ(entry.userName, "");
    EXPECT_EQ(entry.groupName, id == 4000123u ? "root" : "") << id;
  }
}

TEST(LinDirEntryTest, DirectoriesOnlyProbeStopsAfter1002Entries) {
  temp_dir_t dir;
  const std::wstring wide(dir.path().begin(), dir.path().end());
  EXPECT_TRUE(fslib::lindir::IsDirEmpty(wide, true));
  EXPECT_TRUE(fslib::lindir::IsDirEmpty(wide, false));
  for (int i = 0; i < 1000; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  EXPECT_TRUE(fslib::lindir::IsDirEmpty(wide, true));
  EXPECT_FALSE(fslib::lindir::IsDirEmpty(wide, false));
  write_file(dir / "one-more", "");
  EXPECT_FALSE(fslib::lindir::IsDirEmpty(wide, true));
  EXPECT_THROW(fslib::lindir::IsDirEmpty(L"/nonexistent-extract-dir", true), posix::errno_exc_t);
}

TEST(LinDirEntryTest, LenientWideConversionRepairsInvalidUtf8) {
  EXPECT_EQ(fslib::lindir::ToWideLenient("abc"), L"abc");
  EXPECT_EQ(fslib::lindir::ToWideLenient(std::string("a\xff"
                                                     "b",
                                                     3)),
            L"a\xFFFD"
            L"b");
}

}  // namespace
