// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file_security.h"
#include "core/security/files_access.h"
#include "core/util/file_info.h"
#include "core/util/fs_dirs.h"
#include "core/util/fs_free_space.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace fs_helpers_test {

using testsupport::exists;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks the file system helpers against a real temporary folder on Linux: existence tests, short
// stat records, renames, links, folder syncing and the temp folder. Expected errors are compared
// by errno and by the context line added last, so both the cause and the wording are pinned. One
// test installs a process-wide access check that refuses everything and runs the helpers under it.
// Tests that change such shared state, or the HOME variable, must put it back before they end,
// since later tests run in the same process.
std::string What(const std::exception& e) { return e.what(); }
std::wstring W(const std::string& text) { return util::utf8_to_wstr(text); }

// Counts the direct entries of a folder, so a test can tell that nothing was created or removed
// besides what it names.
std::size_t EntryCount(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Refuses every path while it lives.
class RefuseAllPaths {
 public:
  struct refusal_t : security::IFilesAccessPermissions {
    void Check(const std::wstring& path) override {
      throw exc::runtime_exc_t("Access refused: %1", util::wstr_to_utf8(path));
    }
  };
  // Installing the refusal returns the check that was active, which the destructor puts back.
  // Objects of this class must therefore be destroyed in the reverse order of their creation, as
  // scopes do by themselves.
  RefuseAllPaths() : m_previous(security::SetProcessFilesAccessCheck(std::make_shared<refusal_t>())) {}
  ~RefuseAllPaths() { security::SetProcessFilesAccessCheck(m_previous); }

 private:
  std::shared_ptr<security::IFilesAccessPermissions> m_previous;
};

TEST(FsExistence, DanglingLinkCountsOnlyForTheLinkTests) {
  temp_dir_t dir;
  const std::string link = dir / "dangling";
  // The relative target is looked up beside the link, where no such entry exists, so the link
  // dangles.
  ASSERT_EQ(symlink("nowhere", link.c_str()), 0);
  // These tests follow the link and find nothing, while fs_link_exists looks at the link itself.
  EXPECT_FALSE(util::fs_exists(link));
  EXPECT_FALSE(util::fs_exists(W(link)));
  EXPECT_FALSE(util::fs_object_exists(link));
  EXPECT_TRUE(util::fs_link_exists(link));
  util::fs_remove(link);
  EXPECT_FALSE(exists(link));
  util::fs_remove(link);  // a missing path is no error

  write_file(dir / "f", "x");
  EXPECT_TRUE(util::fs_exists(dir / "f"));
  EXPECT_TRUE(util::fs_object_exists(W(dir / "f")));
  EXPECT_TRUE(util::fs_parent_exists(dir / "f"));
  EXPECT_FALSE(util::fs_parent_exists(dir / "missing/f"));
  // A bare name has no folder to look for and gives false; the current folder is not assumed.
  EXPECT_FALSE(util::fs_parent_exists(std::string("no-folder-part")));
  EXPECT_TRUE(util::fs_parent_exists(W(dir / "f")));
}

TEST(FsExistence, ErrorsOtherThanMissingAreThrown) {
  temp_dir_t dir;
  write_file(dir / "f", "x");
  // A regular file stands where a folder is needed, so the system reports ENOTDIR instead of
  // ENOENT. Treating that as "does not exist" would hide a wrong path.
  const std::string under = dir / "f/below";
  try {
    util::fs_object_exists(under);
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOTDIR);
    EXPECT_EQ(e.get_lines().back().text, "Failed to get file system object info: '" + under + "'");
  }
  EXPECT_THROW(util::fs_link_exists(under), posix::errno_exc_t);
}

TEST(FsShortStat, MissingLeavesTheRecordAndALinkReportsItself) {
  temp_dir_t dir;
  util::file_short_stat_t record;
  // A marker value, to show that a path that is not there leaves the caller's record untouched.
  record.size = 77;
  EXPECT_FALSE(util::fs_short_stat(W(dir / "missing"), &record));
  EXPECT_EQ(record.size, 77);

  const std::string link = dir / "link";
  ASSERT_EQ(symlink("twelve-chars", link.c_str()), 0);
  util::file_short_stat_t linkRecord;
  ASSERT_TRUE(util::fs_short_stat(W(link), &linkRecord));
  EXPECT_TRUE(linkRecord.is_symlink);
  EXPECT_FALSE(linkRecord.is_regular);
  EXPECT_FALSE(linkRecord.is_other);
  // The size of a symbolic link is the length of its target text, and "twelve-chars" has 12
  // characters. Following the link would have found nothing.
  EXPECT_EQ(linkRecord.size, 12);

  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  util::file_short_stat_t fifoRecord;
  ASSERT_TRUE(util::fs_short_stat(W(fifo), &fifoRecord));
  EXPECT_TRUE(fifoRecord.is_fifo);
  // A fifo sets both flags: is_other covers it in addition to the specific is_fifo. A symbolic
  // link, by contrast, does not set is_other.
  EXPECT_TRUE(fifoRecord.is_other);

  try {
    // The path does not exist either, yet the null record is what gets reported, so the parameter
    // is tested before the lookup can return false.
    util::fs_short_stat(W(dir / "missing"), nullptr);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "util::fs_short_stat(): Incorrect parameter <file_short_stat_t* _stat == nullptr> was given");
  }
}

TEST(FsAccessCheck, ARefusedPathIsNeverTouched) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  {
    // Lives only for this block. The checks after it look at the folder with the previous access
    // check back in place.
    RefuseAllPaths refuse;
    EXPECT_THROW(util::fs_remove(file), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_rename(file, dir / "g"), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_create_symbolic_link(dir / "l", file), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_short_stat(W(file), nullptr), exc::runtime_exc_t)
        << "the check comes before the parameter test";
    EXPECT_THROW(util::fs_copy_file(W(file), W(dir / "copy"), true), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_get_volume_id(file), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_check_free_space(dir.path(), 0), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_get_file_security(file), exc::runtime_exc_t);
    EXPECT_THROW(util::lstat_file_info(file, false), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_create_directory_path(dir / "sub"), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_remove_dir_recursive(dir.path()), exc::runtime_exc_t);
    EXPECT_THROW(util::fs_get_filenames_list(dir.path(), std::string("x")), exc::runtime_exc_t);
    // The mode asked for here is the one looked for after the block, where finding 0777 on the
    // file would mean the refusal came too late.
    EXPECT_THROW(posix::posix_file_security(0, 0, 0777).Apply(file), exc::runtime_exc_t);
    util::file_info_t info;
    info.meta.creation_time = info.meta.access_time = info.meta.modification_time = util::CDateTime(1);
    info.meta.mode.set(777);
    EXPECT_THROW(info.ApplyMeta(file), exc::runtime_exc_t);
    PosixXattrs xattrs;
    xattrs.Add({"user.k", "v"});
    EXPECT_THROW(xattrs.Apply(file), exc::runtime_exc_t);
  }
  EXPECT_EQ(read_file(file), "x");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 0777, 0777u);
  // Only "f" remains, so none of the refused calls created "g", "l", "copy" or "sub".
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(FsFiles, SizeVolumeLinksAndNewFiles) {
  temp_dir_t dir;
  write_file(dir / "a", "12345");
  write_file(dir / "b", "");
  EXPECT_EQ(util::fs_file_size(dir / "a"), 5u);
  EXPECT_THROW(util::fs_file_size(dir / "missing"), std::filesystem::filesystem_error);
  EXPECT_TRUE(util::fs_is_same_volume(dir / "a", dir / "b"));
  // A file and the folder that holds it share a volume as well, so folders are valid arguments.
  EXPECT_TRUE(util::fs_is_same_volume(W(dir / "a"), W(dir.path())));
  try {
    util::fs_get_volume_id(dir / "missing");
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    // The division binds tighter than the additions, so the full path is formed first and then
    // quoted.
    EXPECT_EQ(e.get_lines().back().text, "Problem with getting statistics on file: '" + dir / "missing" + "'");
  }
  EXPECT_GT(util::fs_get_free_space(dir / "a"), 0u);

  // The link path comes first and the target second. The target is stored as given, so "a" is
  // resolved beside the link.
  EXPECT_TRUE(util::fs_create_symbolic_link(dir / "l", "a"));
  EXPECT_EQ(read_file(dir / "l"), "12345");
  EXPECT_THROW(util::fs_create_symbolic_link(dir / "l", "a"), posix::errno_exc_t);
  util::fs_remove_symlink(dir / "l");
  EXPECT_FALSE(exists(dir / "l"));
  try {
    // Removing a link that is already gone is an error here, whereas fs_remove accepts a path that
    // does not exist.
    util::fs_remove_symlink(dir / "l");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Failed to remove symlink: Symlink does not found by path '" + dir / "l" + "'");
  }

  util::fs_create_new_file(W(dir / "a"));
  EXPECT_EQ(read_file(dir / "a"), "12345") << "an existing file keeps its content";
  util::fs_create_new_file(W(dir / "new"));
  EXPECT_TRUE(exists(dir / "new"));
  EXPECT_NE(util::fs_open_always(W(dir / "opened")), nullptr);
  EXPECT_TRUE(exists(dir / "opened"));

  // The empty "b" already exists and is replaced, which is where fs_rename differs from
  // fs_rename_no_replace.
  util::fs_rename(dir / "new", dir / "b");
  EXPECT_FALSE(exists(dir / "new"));
  EXPECT_THROW(util::fs_remove(dir.path()), std::filesystem::filesystem_error) << "a folder with entries";
  EXPECT_THROW(util::fs_get_volume_path_by_path(L"/x"), exc::runtime_exc_t);
}

// What appears at the new path after the caller looked is never replaced (a storage file made
// there by another process would be lost).
TEST(FsRenameNoReplace, WhatIsAtTheNewPathStaysAndTheFileKeepsItsName) {
  temp_dir_t dir;
  const std::string path = dir / "a";
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } targets[] = {
      {"file", [](const std::string& at) { write_file(at, "newer"); }},
      {"empty file", [](const std::string& at) { write_file(at, ""); }},
      {"folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
      {"dangling link", [](const std::string& at) { ASSERT_EQ(::symlink("missing", at.c_str()), 0); }},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    // Each kind of target gets its own name, so what earlier rounds left in the folder does not
    // interfere.
    const std::string other = dir / (std::string("b-") + target.name);
    write_file(path, "a");
    target.make(other);
    // A taken name is an expected outcome and is returned as false; other failures throw, as the
    // last line of this test shows.
    EXPECT_FALSE(util::fs_rename_no_replace(path, other));
    EXPECT_EQ(read_file(path), "a");
    // This test follows links, so the dangling link goes to the other branch together with the
    // folder. Both files hold something other than "a", so reading "a" would mean the target had
    // been replaced.
    if (std::filesystem::is_regular_file(other)) {
      EXPECT_NE(read_file(other), "a");
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(other) || std::filesystem::is_symlink(other));
    }
  }
  EXPECT_TRUE(util::fs_rename_no_replace(path, dir / "c"));
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_file(dir / "c"), "a");
  // The file was moved to "c" just above, so now the source is what is absent, and that throws.
  EXPECT_THROW(util::fs_rename_no_replace(path, dir / "d"), posix::errno_exc_t);
}

TEST(FsSyncFolder, AFolderThatCannotBeOpenedFailsWithItsPath) {
  temp_dir_t dir;
  write_file(dir / "file", "x");
  // The second case is a regular file: it exists, but it cannot be opened as a folder and gives
  // ENOTDIR.
  const std::pair<std::string, int> cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    try {
      util::fs_sync_folder(util::utf8_to_wstr(path));
      // Unlike FAIL, this records the failure without leaving the function, so the remaining case
      // still runs.
      ADD_FAILURE() << "no exception";
    } catch (const posix::errno_exc_t& e) {
      EXPECT_EQ(e.get_errno(), error);
      EXPECT_EQ(e.get_lines().back().text, "Failed to sync folder [" + path + "].");
    }
  }
  EXPECT_NO_THROW(util::fs_sync_folder(util::utf8_to_wstr(dir.path())));
}

TEST(FsTempFolder, HomeTmpIsCreatedOnceAndFoundAgain) {
  temp_dir_t dir;
  const char* oldHome = std::getenv("HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // oldHome is only compared with null.
  const std::string saved = oldHome != nullptr ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(util::fs_get_temp_folder(), W(dir / "tmp/"));
  // The first call creates the folder and the second finds it there, so an existing folder must
  // not count as a failure. The trailing slash is part of the result.
  EXPECT_EQ(util::fs_get_temp_folder(), W(dir / "tmp/"));
  struct stat info {};
  ASSERT_EQ(stat((dir / "tmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  unsetenv("HOME");
  EXPECT_THROW(util::fs_get_temp_folder(), exc::runtime_exc_t);
  // When HOME was not set at the start, the unsetenv above has already restored that state.
  if (oldHome != nullptr) setenv("HOME", saved.c_str(), 1);
}

}  // namespace fs_helpers_test
