// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/fs_helpers.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

// What both builds do alike.
namespace fs_helpers_shared_test {

using testsupport::exists;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks the file helpers whose behaviour is the same on both platforms: copying, replacing by
// rename, and ageing numbered copies of a file. Each file system test builds a small temporary
// folder, runs one helper, and then compares file contents and the number of entries. The entry
// count matters as much as the contents, because it reveals staging files left behind by a copy or
// a move. Failure cases also check that the old files survive.
std::string What(const std::exception& e) { return e.what(); }
std::wstring W(const std::string& text) { return util::utf8_to_wstr(text); }

// Counts direct entries only, without descending into folders; the iterator leaves out "." and
// "..".
std::size_t EntryCount(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(FsCopyFile, ExistingDestinationWithoutOverwriteIsRefused) {
  temp_dir_t dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  try {
    util::fs_copy_file(W(dir / "from"), W(dir / "to"), false);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Destination file already exists");
  }
  // A refused copy must leave both files as they were, not just throw.
  EXPECT_EQ(read_file(dir / "from"), "new");
  EXPECT_EQ(read_file(dir / "to"), "old");

  // With overwrite off, a destination that does not exist yet is still accepted.
  util::fs_copy_file(W(dir / "from"), W(dir / "fresh"), false);
  EXPECT_EQ(read_file(dir / "fresh"), "new");
  util::fs_copy_file(W(dir / "from"), W(dir / "to"), true);
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_EQ(EntryCount(dir.path()), 3u) << "no staging copy is left behind";
}

TEST(FsCopyFile, FailedOverwriteKeepsTheOldDestination) {
  temp_dir_t dir;
  write_file(dir / "to", "old content");
  // Overwriting is allowed here, so the failure comes from the source. The old destination must
  // not be removed or truncated before the source is known to be readable.
  EXPECT_THROW(util::fs_copy_file(W(dir / "missing-source"), W(dir / "to"), true), std::filesystem::filesystem_error);
  EXPECT_EQ(read_file(dir / "to"), "old content");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// The move a whole-file replacement ends with: durable when it returns in
// the Windows build, once the folder is synced in the Linux build.
TEST(FsRenameWriteThrough, ReplacesTheTargetAndAFailedMoveKeepsIt) {
  temp_dir_t dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  util::fs_rename_write_through(W(dir / "from"), W(dir / "to"));
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_FALSE(exists(dir / "from"));
  // The move fails on its absent source, and the target must still hold "new" from the successful
  // move above.
  EXPECT_THROW(util::fs_rename_write_through(W(dir / "missing"), W(dir / "to")), std::filesystem::filesystem_error);
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_NO_THROW(util::fs_sync_folder(W(dir.path())));
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(FsAgedNames, NumberGoesBeforeTheExtensionOrAtTheEnd) {
  struct case_t {
    std::string path, extension;
    int age;
    std::string name;
  };
  // An extension that matches in any case is replaced by the spelling passed in, so "a/b.log" with
  // ".LOG" becomes "a/b.3.LOG". A different extension counts as part of the name and the number
  // goes after it. A trailing dot is not doubled, age 0 gives the path itself, and a dot in a
  // folder name is not taken for an extension.
  const case_t cases[] = {
      {"x.crashlog", ".crashlog", 2, "x.2.crashlog"},
      {"a/b.log", ".LOG", 3, "a/b.3.LOG"},
      {"a/b", ".log", 1, "a/b.1"},
      {"a/b.", ".log", 1, "a/b.1"},
      {"x.txt", ".log", 1, "x.txt.1"},
      {"x.txt", ".log", 0, "x.txt"},
      {"d.v/x", ".log", 4, "d.v/x.4"},
  };
  for (const case_t& c : cases) EXPECT_EQ(util::fs_get_aged_name(c.path, c.extension, c.age), c.name) << c.path;
}

TEST(FsAgeFile, CopiesMoveUpOneAgeAndTheOldestGoes) {
  temp_dir_t dir;
  const std::string file = dir / "x.crashlog";
  write_file(file, "current");
  write_file(dir / "x.1.crashlog", "one");
  write_file(dir / "x.2.crashlog", "two");
  // With a limit of 2, the old "two" goes, "one" moves from age 1 to 2, and the current file
  // becomes age 1. Three files become two, and nothing is left under the original name.
  util::fs_age_file(file, ".crashlog", 2);
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(read_file(dir / "x.1.crashlog"), "current");
  EXPECT_EQ(read_file(dir / "x.2.crashlog"), "one");
  EXPECT_EQ(EntryCount(dir.path()), 2u);

  util::fs_age_file(dir / "x.1.crashlog", ".log", -1);
  EXPECT_EQ(EntryCount(dir.path()), 2u) << "a negative limit does nothing";
  util::fs_age_file(dir / "x.2.crashlog", ".crashlog", 0);
  EXPECT_FALSE(exists(dir / "x.2.crashlog")) << "limit 0 removes the file itself";
}

TEST(FsAgeFile, FailureStopsThePassWithItsLine) {
  temp_dir_t dir;
  const std::string file = dir / "x.log";
  write_file(file, "current");
  // A non-empty folder standing at the oldest age cannot be removed.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "x.1.log"));
  write_file(dir / "x.1.log/inside", "");
  try {
    util::fs_age_file(file, ".log", 1);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The text is searched rather than compared whole, because the underlying error is reported
    // along with this line.
    EXPECT_NE(What(e).find("Cannot age file. File path: [" + file + "]. Extension: [.log]. Ages limit: [1]."),
              std::string::npos)
        << What(e);
  }
  // The oldest copy is dealt with before the current file is moved, so a failure there leaves the
  // current file in place.
  EXPECT_EQ(read_file(file), "current");
}

}  // namespace fs_helpers_shared_test
