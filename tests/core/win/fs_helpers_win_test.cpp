// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/fs_helpers.h"
#include "core/win/filesys.h"
#include "core/win/impersonation.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;
using wintest::CodeOf;
using wintest::Wide;

// Returns the system code of a filesystem_error, or -1 when the action throws nothing. Other
// exception types are not caught and fail the test.
int FsCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::filesystem::filesystem_error& e) {
    return e.code().value();
  }
  return -1;
}

TEST(FsHelpersWin, ObjectsOnWinesOwnFiles) {
  temp_dir_t dir;
  write_file(dir / "a", "12345");
  std::filesystem::create_directory(dir / "sub");

  EXPECT_TRUE(util::fs_exists(dir / "a"));
  EXPECT_TRUE(util::fs_exists(Wide(wintest::WinPathOf(dir, "sub"))));
  EXPECT_FALSE(util::fs_exists(dir / "missing"));
  // A missing parent folder is an ordinary "no", not an error to throw.
  EXPECT_FALSE(util::fs_exists(dir / "missing/below"));
  EXPECT_TRUE(util::fs_object_exists(dir / "sub"));
  EXPECT_FALSE(util::fs_link_exists(dir / "missing"));
  EXPECT_EQ(util::fs_file_size(dir / "a"), 5u);
  EXPECT_EQ(FsCodeOf([&] { util::fs_file_size(dir / "missing"); }), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(FsCodeOf([&] { util::fs_file_size(dir / "sub"); }), -1) << "a folder has no file size";
  EXPECT_GT(util::fs_get_free_space(dir / "a"), 0u);

  util::file_short_stat_t record;
  ASSERT_TRUE(util::fs_short_stat(Wide(dir / "a"), &record));
  EXPECT_TRUE(record.is_regular);
  EXPECT_EQ(record.size, 5);
  util::file_short_stat_t folder;
  ASSERT_TRUE(util::fs_short_stat(Wide(dir / "sub"), &folder));
  EXPECT_TRUE(folder.is_directory);
  EXPECT_FALSE(folder.is_regular);
  // The value 77 is a marker: a failed stat must leave the caller's record as it was.
  record.size = 77;
  EXPECT_FALSE(util::fs_short_stat(Wide(dir / "missing"), &record));
  EXPECT_EQ(record.size, 77);

  EXPECT_TRUE(util::fs_is_same_volume(dir / "a", dir / "sub"));
  EXPECT_EQ(CodeOf([&] { util::fs_get_volume_id(dir / "missing"); }), ERROR_FILE_NOT_FOUND);
  const std::string text = testsupport::what_of([&] { util::fs_get_volume_id(dir / "missing"); });
  EXPECT_NE(text.find("Problem with getting statistics on file: '" + dir / "missing" + "'"), std::string::npos) << text;

  // Creating a file that exists neither fails nor truncates it.
  util::fs_create_new_file(Wide(dir / "a"));
  EXPECT_EQ(read_file(dir / "a"), "12345") << "an existing file keeps its content";
  util::fs_create_new_file(Wide(dir / "new"));
  EXPECT_EQ(util::fs_file_size(dir / "new"), 0u);
  EXPECT_NE(util::fs_open_always(Wide(dir / "opened")), nullptr);
  EXPECT_TRUE(util::fs_exists(dir / "opened"));

  util::fs_rename(dir / "new", dir / "a");
  // The moved file was empty, so empty content proves that the old "12345" was replaced.
  EXPECT_EQ(read_file(dir / "a"), "") << "rename replaces an existing file";
  EXPECT_FALSE(util::fs_exists(dir / "new"));

  write_file(dir / "b", "b");
  write_file(dir / "sub/inside", "x");
  // An occupied target, file or folder, gives false and leaves the source in place. A missing
  // source is a real failure and throws, as the last rename to "d" shows: "b" has become "c" by
  // then.
  EXPECT_FALSE(util::fs_rename_no_replace(dir / "b", dir / "a"));
  EXPECT_FALSE(util::fs_rename_no_replace(dir / "b", dir / "sub"));
  EXPECT_EQ(read_file(dir / "b"), "b");
  EXPECT_TRUE(util::fs_rename_no_replace(dir / "b", dir / "c"));
  EXPECT_EQ(read_file(dir / "c"), "b");
  EXPECT_EQ(CodeOf([&] { util::fs_rename_no_replace(dir / "b", dir / "d"); }), ERROR_FILE_NOT_FOUND);

  util::fs_remove(dir / "missing");  // a missing path is no error
  // Removal is not recursive. The folder has to be emptied first, after which the same call
  // removes it.
  EXPECT_EQ(FsCodeOf([&] { util::fs_remove(dir / "sub"); }), ERROR_DIR_NOT_EMPTY);
  util::fs_remove(dir / "sub/inside");
  util::fs_remove(Wide(dir / "sub"));
  EXPECT_FALSE(util::fs_exists(dir / "sub"));
}

// One call as the system would have received it. The strings are copies, because the recorder gets
// references that may not outlive the call.
struct link_call_t {
  std::wstring link, target;
  unsigned long flags;
};
std::vector<link_call_t> g_linkCalls;
// Zero lets the recorder succeed; another value becomes the last error of a failed call.
DWORD g_linkError = 0;

// Records the call before choosing the result, so refused calls are counted too. It fails the way
// the system does, with false and the reason in the last-error value.
bool RecordLink(const std::wstring& link, const std::wstring& target, unsigned long flags) {
  g_linkCalls.push_back({link, target, flags});
  if (g_linkError == 0) return true;
  SetLastError(g_linkError);
  return false;
}

// Wine makes no links (its CreateSymbolicLinkW answers success and does
// nothing): what the helpers hand the system runs over the seam.
TEST(FsHelpersWin, SymbolicLinksTempFolderAndVolumeRoot) {
  temp_dir_t dir;
  write_file(dir / "a", "12345");
  std::filesystem::create_directory(dir / "sub");
  // The recorder's state is global, so calls left from an earlier run are dropped first.
  g_linkCalls.clear();
  const auto previous = util::set_create_symlink_call(&RecordLink);
  // The three targets are a relative file, a relative folder and an absolute folder.
  EXPECT_TRUE(util::fs_create_symbolic_link(dir / "l", "a"));
  EXPECT_TRUE(util::fs_create_symbolic_link(dir / "ls", "sub"));
  EXPECT_TRUE(util::fs_create_symbolic_link(dir / "la", wintest::WinPathOf(dir, "sub")));
  g_linkError = ERROR_PRIVILEGE_NOT_HELD;
  EXPECT_EQ(CodeOf([&] { util::fs_create_symbolic_link(dir / "l2", "a"); }), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_NE(testsupport::what_of([&] { util::fs_create_symbolic_link(dir / "l2", "a"); })
                .find("Failed to create symbolic link."),
            std::string::npos);
  // Error and seam are both reset before the checks, so a failing ASSERT cannot leave the recorder
  // installed for later tests.
  g_linkError = 0;
  util::set_create_symlink_call(previous);
  // Three accepted calls and two refused ones. The count is asserted because the lines below index
  // into the list.
  ASSERT_EQ(g_linkCalls.size(), 5u);
  // The link in its long-path form; the target as given, a folder's marked as one (relative ones
  // are read from the link's folder).
  EXPECT_EQ(g_linkCalls[0].link, L"\\\\?\\" + Wide(wintest::WinPathOf(dir, "l")));
  EXPECT_EQ(g_linkCalls[0].target, L"a");
  EXPECT_EQ(g_linkCalls[0].flags, 0u);
  EXPECT_EQ(g_linkCalls[1].flags, static_cast<unsigned long>(SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(g_linkCalls[2].flags, static_cast<unsigned long>(SYMBOLIC_LINK_FLAG_DIRECTORY));
  // The recorder made no link, so there is nothing at this path to remove and the helper has to
  // say so.
  EXPECT_EQ(testsupport::what_of([&] { util::fs_remove_symlink(dir / "l"); }),
            "Failed to remove symlink: Symlink does not found by path '" + dir / "l" + "'");

  const std::wstring temp = util::fs_get_temp_folder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_TRUE(util::filesys::FolderExists(temp));
  // This holds as long as the temporary folder is on drive C; the answer is the volume's root with
  // its backslash, not the folder of the file.
  EXPECT_EQ(util::fs_get_volume_path_by_path(Wide(dir / "a")), L"C:\\");
  EXPECT_EQ(read_file(dir / "a"), "12345");
}

// Linux removes a read-only file; here the system refuses and the file stays.
TEST(FsHelpersWin, ReadOnlyFilesAreRefusedAndKept) {
  temp_dir_t dir;
  write_file(dir / "ro", "kept");
  ASSERT_TRUE(SetFileAttributesW(Wide(dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FsCodeOf([&] { util::fs_remove(dir / "ro"); }), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(dir / "ro"), "kept");
  // The second argument clears the read-only attribute, so the file does not stand in the way when
  // the temporary folder is removed.
  util::filesys::DeleteFile(Wide(dir / "ro"), true, false);
}

TEST(FsHelpersWin, PathsOverTheClassicLimit) {
  temp_dir_t dir;
  std::string folder = dir.path();
  while (folder.size() < 300) folder += "/" + std::string(40, 'd');
  // The path mixes the slashes of the added levels with the length over the limit, so the helpers
  // have to convert it before they can use the prefix.
  util::filesys::CreateDirectories(Wide(folder));
  const std::string file = folder + "/file.log";
  ASSERT_GT(file.size(), 260u);

  util::fs_create_new_file(Wide(file));
  EXPECT_TRUE(util::fs_exists(file));
  EXPECT_TRUE(util::fs_object_exists(Wide(file)));
  EXPECT_EQ(util::fs_file_size(file), 0u);
  EXPECT_TRUE(util::fs_is_same_volume(file, dir.path()));
  util::fs_copy_file(Wide(file), Wide(folder + "/copy.log"), false);
  // Ageing puts the number before the extension: "file.log" becomes "file.1.log" and its old name
  // is free again. The rename below depends on that, as it refuses an occupied target.
  util::fs_age_file(file, ".log", 2);
  EXPECT_FALSE(util::fs_exists(file));
  EXPECT_TRUE(util::fs_exists(folder + "/file.1.log"));
  EXPECT_TRUE(util::fs_rename_no_replace(folder + "/file.1.log", file));
  util::fs_remove(file);
  util::fs_remove(Wide(folder + "/copy.log"));
  EXPECT_FALSE(util::fs_exists(file));
}

// Each operation looks up the context of the share that holds its path, and acts under it.
TEST(FsHelpersWin, OperationsOnAShareHoldItsSession) {
  const auto mngr = std::make_shared<win::CImpersonationContextMngr>();
  // The manager is shared by the whole process; the former one is kept and put back at the end.
  const auto previous = win::SetImpersonationContextMngr(mngr);
  HANDLE own = nullptr;
  // The process's own token stands for the share's logon, so acting under it changes no rights and
  // the test needs no account.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &own));
  auto context = std::make_shared<win::SImpersonationContext>();
  context->kind = win::SImpersonationContext::enLogonToken;
  context->token = win::make_shared_handle(own);
  // The context is stored under the share's root, while the operations use a path below it. The
  // lookup has to get from "\\server\share\x" to "\\server\share".
  mngr->AddContext(L"\\\\server\\share", context);

  const std::string path = "\\\\server\\share\\x";
  // One row for each helper. The narrow and wide forms of the existence check are listed apart,
  // since each must do the lookup itself or pass through code that does.
  const struct {
    const char* name;
    std::function<void()> run;
  } operations[] = {
      {"exists", [&] { util::fs_exists(path); }},
      {"exists wide", [&] { util::fs_exists(Wide(path)); }},
      {"object exists", [&] { util::fs_object_exists(path); }},
      {"short stat", [&] {
         util::file_short_stat_t record;
         util::fs_short_stat(Wide(path), &record);
       }},
      {"remove", [&] { util::fs_remove(path); }},
      {"rename", [&] { util::fs_rename(path, path + "2"); }},
      {"copy", [&] { util::fs_copy_file(Wide(path), Wide(path + "2"), true); }},
      {"file size", [&] { util::fs_file_size(path); }},
      {"free space", [&] { util::fs_get_free_space(path); }},
      {"new file", [&] { util::fs_create_new_file(Wide(path)); }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    // A fresh capture for each operation keeps a line logged by an earlier one from satisfying
    // this check.
    test::core_log_capture_t log;
    try {
      operation.run();
    } catch (const std::exception&) {
      // Wine reaches no share: what counts is the session the operation held.
    }
    bool found = false;
    // The whole line must match, including the share's name, so a context found for another share
    // would not count.
    for (const auto& line : log.lines()) found = found || line == "Found impersonation context for share [\\\\server\\share].";
    EXPECT_TRUE(found);
  }
  win::SetImpersonationContextMngr(previous);
}

}  // namespace
