// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/io_activity.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"
#include "core/util/path_text.h"

namespace fsys = util::filesys;

namespace {

using wintest::CodeOf;
using wintest::Wide;

std::wstring WinPathW(const testsupport::temp_dir_t& dir, const std::string& name = "") {
  return Wide(wintest::WinPathOf(dir, name));
}

// Runs the action and returns the message lines a user would see, without the trace lines. The
// optional code receives the system error, or -1 for an exception of another kind, and stays
// untouched when nothing is thrown. In that case a marker line is returned, so callers can use
// back() on the result.
std::vector<std::string> UserLinesOf(const std::function<void()>& action, std::int32_t* code = nullptr) {
  try {
    action();
  } catch (const exc::exc_base_t& e) {
    if (code != nullptr) {
      const auto* sys = dynamic_cast<const exc::win_sys_exc_t*>(&e);
      *code = sys != nullptr ? sys->get_code() : -1;
    }
    std::vector<std::string> lines;
    for (const auto& line : e.get_lines()) {
      if (!line.trace) lines.push_back(line.text);
    }
    return lines;
  }
  return {"<no exception>"};
}

TEST(WinFilesys, PathTextTables) {
  // Only a path with a drive and root, or a server with a share, gets the long-path prefix.
  // "C:dir/file", "/rooted/only" and plain relative paths depend on a current folder, so only
  // their slashes are turned. A path that already has the prefix keeps a single one.
  const struct {
    std::wstring path, fixed;
  } fixes[] = {
      {L"C:/dir/file", L"\\\\?\\C:\\dir\\file"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a\\b"},
      {L"dir/file", L"dir\\file"},
      {L"C:dir/file", L"C:dir\\file"},
      {L"/rooted/only", L"\\rooted\\only"},
      {L"//server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"//?/C:/a", L"\\\\?\\C:\\a"},
      {L"\\\\server", L"\\\\server"},
      {L"c:\\", L"\\\\?\\c:\\"},
  };
  for (const auto& c : fixes) {
    EXPECT_EQ(fsys::FixPath(c.path), c.fixed) << util::wstr_to_utf8(c.path);
    // The UTF-8 overload has to agree with the wide one on each row.
    EXPECT_EQ(fsys::FixPath(util::wstr_to_utf8(c.path)), util::wstr_to_utf8(c.fixed));
  }
  // A joint gets exactly one backslash, and a slash at the end of either part is dropped. Slashes
  // inside a part stay as they are: "C:/dir/" and "name/" give "C:/dir\name". An empty part adds
  // no separator.
  const struct {
    std::string a, b, joined;
  } joins[] = {
      {"C:\\dir\\", "name", "C:\\dir\\name"}, {"", "name", "name"},      {"C:\\dir", "", "C:\\dir"},
      {"C:/dir/", "name/", "C:/dir\\name"},   {"\\\\s\\sh", "x", "\\\\s\\sh\\x"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(fsys::JoinPath(c.a, c.b), c.joined);
    EXPECT_EQ(fsys::JoinPath(Wide(c.a), Wide(c.b)), Wide(c.joined));
  }
  // Unlike FixPath, this looks only at the leading text and does not notice an existing prefix.
  // "\\?\C:\x" starts with two backslashes and is treated as a share, so the function must be
  // applied once, to an unprefixed path.
  const struct {
    std::string path, prefixed;
  } prefixes[] = {
      {"C:\\x", "\\\\?\\C:\\x"}, {"\\\\srv\\share", "\\\\?\\UNC\\srv\\share"}, {"\\\\?\\C:\\x", "\\\\?\\UNC\\?\\C:\\x"},
      {"rel", "\\\\?\\rel"},
  };
  for (const auto& c : prefixes) EXPECT_EQ(fsys::AddLongPathPrefix(c.path), c.prefixed);
  // The dot is added only when the extension lacks one, and an empty extension adds nothing.
  const struct {
    std::wstring path, ext, result;
  } extensions[] = {{L"C:\\f", L"txt", L"C:\\f.txt"}, {L"C:\\f", L".txt", L"C:\\f.txt"}, {L"C:\\f", L"", L"C:\\f"}};
  for (const auto& c : extensions) EXPECT_EQ(fsys::AddExtension(c.path, c.ext), c.result);
  // The folder keeps its closing separator. With no separator, or only leading ones as in "/top"
  // and "\\x", the whole path comes back as the folder, while the name is still cut out.
  const struct {
    std::string path, folder, name;
  } splits[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt"}, {"b.txt", "b.txt", "b.txt"}, {"\\\\x", "\\\\x", "x"},
      {"\\\\srv\\share", "\\\\srv\\", "share"}, {"/top", "/top", "top"},
  };
  for (const auto& c : splits) {
    EXPECT_EQ(fsys::GetFolderPath(c.path), c.folder) << c.path;
    EXPECT_EQ(fsys::GetFileName(c.path), c.name) << c.path;
  }
  EXPECT_TRUE(fsys::IsShareRoot(L"\\\\srv\\share\\"));
  EXPECT_FALSE(fsys::IsShareRoot(L"\\\\srv\\share\\x"));
  EXPECT_FALSE(fsys::IsShareRoot(L"C:\\a\\b"));
  // The stale entry shows that the output is replaced, not appended to. Doubled and closing
  // separators produce no empty components.
  std::vector<std::wstring> parts{L"stale"};
  fsys::SplitPathComponents(L"\\\\srv//share\\x/", parts);
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"srv", L"share", L"x"}));
}

TEST(WinFilesys, ExistenceOfLongPathsFilesAndFolders) {
  testsupport::temp_dir_t dir;
  // Past the classic limit of 260 characters: a folder chain, then a file.
  std::wstring folder = WinPathW(dir);
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(40, L'd');
    // CreateDirectoryW makes one level at a time, so each is created as the path grows by 41
    // characters. The prefix is needed once the path passes the classic limit.
    ASSERT_TRUE(CreateDirectoryW(fsys::AddLongPathPrefix(folder).c_str(), nullptr)) << GetLastError();
  }
  const std::wstring file = folder + L"\\" + std::wstring(45, L'f');
  // The folder has at least 300 characters; a separator and 45 more make at least 346.
  ASSERT_GT(file.size(), 340u);
  const HANDLE made = CreateFileW(fsys::AddLongPathPrefix(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  EXPECT_TRUE(fsys::FileExists(file));
  EXPECT_TRUE(fsys::FileExists(fsys::FixPath(file)));
  EXPECT_FALSE(fsys::FileExists(file + L"x"));
  EXPECT_TRUE(fsys::FolderExists(WinPathW(dir)));
  EXPECT_TRUE(fsys::FolderExists(WinPathW(dir) + L"\\"));
  EXPECT_FALSE(fsys::FolderExists(WinPathW(dir, "none")));
  testsupport::write_file(dir / "plain", "x");
  // A plain file also counts as existing here, so a true result does not prove that the path is a
  // folder.
  EXPECT_TRUE(fsys::FolderExists(WinPathW(dir, "plain")));
  EXPECT_TRUE(fsys::FileExists(util::wstr_to_utf8(WinPathW(dir, "plain"))));
  // Removing the first level takes the whole chain below it, including the parts past the limit.
  fsys::RemoveFolderTree(WinPathW(dir, std::string(40, 'd')));
  EXPECT_FALSE(fsys::FolderExists(WinPathW(dir, std::string(40, 'd'))));
}

TEST(WinFilesys, CreateDirectoriesMakesParentsAndRefusesShareRoots) {
  testsupport::temp_dir_t dir;
  const std::wstring deep = WinPathW(dir, "a/b/c");
  fsys::CreateDirectories(deep);
  EXPECT_TRUE(fsys::FolderExists(deep));
  // Creating folders that already exist is no error, and neither is a closing separator.
  fsys::CreateDirectories(deep + L"\\");
  EXPECT_EQ(fsys::CreateFolder(WinPathW(dir, "a"), L"b"), WinPathW(dir, "a\\b"));
  // The reason comes first and the failed operation last, which is why other tests look at back()
  // for the operation's own message.
  EXPECT_EQ(UserLinesOf([] { fsys::CreateDirectories(L"\\\\server\\share"); }),
            (std::vector<std::string>{"Invalid folder path: [\\\\server\\share].",
                                      "Cannot create folder. Folder path: [\\\\server\\share]."}));
}

TEST(WinFilesys, RemoveEmptyFolderRetriesAFolderThatStaysNotEmpty) {
  testsupport::temp_dir_t dir;
  fsys::CreateDirectories(WinPathW(dir, "full"));
  testsupport::write_file(dir / "full/x", "x");
  std::vector<unsigned> pauses;
  // The sleep hook takes a captureless lambda, which can use a static but not a local. The static
  // therefore points at this run's list.
  static std::vector<unsigned>* record = nullptr;
  record = &pauses;
  const auto previous = fsys::set_remove_retry_sleep([](unsigned ms) { record->push_back(ms); });
  test::core_log_capture_t log;
  std::int32_t code = 0;
  const auto lines = UserLinesOf([&] { fsys::RemoveEmptyFolder(WinPathW(dir, "full"), false); }, &code);
  // The real sleep is put back before the checks, since a failing ASSERT leaves the function at
  // once.
  fsys::set_remove_retry_sleep(previous);
  EXPECT_EQ(code, ERROR_DIR_NOT_EMPTY);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to delete existing empty subfolder: [" + util::wstr_to_utf8(WinPathW(dir, "full")) + "].");
  // Three retries, numbered 0 to 2, each follow a pause of 100 ms. The hook only records them, so
  // the test does not wait.
  EXPECT_EQ(pauses, (std::vector<unsigned>{100, 100, 100}));
  const std::string path = util::wstr_to_utf8(WinPathW(dir, "full"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Retrying remove directory '" + path + "'. Retry number: '0'.",
                             "Retrying remove directory '" + path + "'. Retry number: '1'.",
                             "Retrying remove directory '" + path + "'. Retry number: '2'.",
                         }));
  // Another error is thrown at once.
  code = 0;
  UserLinesOf([&] { fsys::RemoveEmptyFolder(WinPathW(dir, "gone"), false); }, &code);
  // Either code means that the folder is missing; which one comes back is left to the system.
  EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
}

TEST(WinFilesys, DeleteFileClearsReadOnlyOnlyWhenAsked) {
  testsupport::temp_dir_t dir;
  const std::wstring file = WinPathW(dir, "ro");
  testsupport::write_file(dir / "ro", "x");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  std::int32_t code = 0;
  // Without the second argument the read-only attribute stays and the system refuses the delete.
  // With it, as below, the same file goes.
  EXPECT_EQ(UserLinesOf([&] { fsys::DeleteFile(file, false, false); }, &code).back(),
            "Failed to delete file: [" + util::wstr_to_utf8(file) + "].");
  EXPECT_EQ(code, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fsys::FileExists(file));
  fsys::DeleteFile(file, true, false);
  EXPECT_FALSE(fsys::FileExists(file));
}

TEST(WinFilesys, ListingTreeRemovalAndFolderClearing) {
  testsupport::temp_dir_t dir;
  fsys::CreateDirectories(WinPathW(dir, "t/s1/s2"));
  testsupport::write_file(dir / "t/f1", "1");
  testsupport::write_file(dir / "t/s1/f2", "2");
  std::vector<std::wstring> folders;
  std::vector<std::wstring> files;
  fsys::ListFolder(WinPathW(dir, "t\\*"), folders, files);
  // The listing takes a pattern and returns full paths of direct children only: s2 and f2 lie
  // deeper and do not appear, nor do the "." and ".." entries.
  EXPECT_EQ(folders, (std::vector<std::wstring>{WinPathW(dir, "t\\s1")}));
  EXPECT_EQ(files, (std::vector<std::wstring>{WinPathW(dir, "t\\f1")}));
  fsys::ClearFolder(WinPathW(dir, "t"));
  // Clearing removes the content at all depths but keeps the folder itself, in contrast to the
  // tree removal below.
  EXPECT_TRUE(fsys::FolderExists(WinPathW(dir, "t")));
  folders.clear();
  files.clear();
  fsys::ListFolder(WinPathW(dir, "t\\*"), folders, files);
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(files.empty());
  fsys::RemoveFolderTree(WinPathW(dir, "t"));
  EXPECT_FALSE(fsys::FolderExists(WinPathW(dir, "t")));
}

TEST(WinFilesys, CurrentTempAndProfileFolders) {
  testsupport::temp_dir_t dir;
  const std::string before = fsys::GetCurrentDirectory();
  fsys::SetCurrentDirectory(dir.path());
  EXPECT_TRUE(fsys::FolderExists(Wide(fsys::GetCurrentDirectory())));
  // The system may report the folder in another letter case than the one it was set with, so an
  // exact match is not required.
  EXPECT_TRUE(util::fs_paths_equal_ignore_case(Wide(fsys::GetCurrentDirectory()), WinPathW(dir)) ||
              fsys::GetCurrentDirectory() == util::wstr_to_utf8(WinPathW(dir)));
  // The current folder belongs to the whole process. It is restored before the temporary folder is
  // removed, because Windows does not delete a folder that is in use as the current one.
  fsys::SetCurrentDirectory(before);
  EXPECT_EQ(UserLinesOf([&] { fsys::SetCurrentDirectory(dir / "none"); }).back(),
            "SetCurrentDirectory(" + dir / "none" + ") function call failed.");
  const std::wstring temp = fsys::GetTempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_TRUE(fsys::FolderExists(temp));
  EXPECT_FALSE(fsys::GetAllUsersProfile().empty());
  // A percent sign left in the result would mean an environment variable that was not expanded.
  EXPECT_EQ(fsys::GetAllUsersProfile().find(L'%'), std::wstring::npos);
}

TEST(WinFilesys, FileTimeToTextPadsOnlyTheClock) {
  SYSTEMTIME parts{};
  parts.wYear = 2024;
  parts.wMonth = 5;
  parts.wDay = 9;
  parts.wHour = 7;
  parts.wMinute = 4;
  parts.wSecond = 9;
  FILETIME time{};
  ASSERT_TRUE(SystemTimeToFileTime(&parts, &time));
  // Day comes before month, both without padding, while hour, minute and second have two digits.
  // The hour stays 7, so no time zone shift is applied.
  EXPECT_EQ(util::FileTimeToText(time), "9/5/2024 07:04:09");
}

TEST(WinIoActivity, FinishedThreadsArePurgedAndUnmatchedLeavesIgnored) {
  win::io_activity_registry_t registry;
  win::io_activity_registry_t::entry_t entry;
  // A leave from a thread that never entered must not create an entry.
  registry.Leave();
  EXPECT_EQ(registry.GetEntryCount(), 0u);
  registry.Enter();
  registry.Enter();
  ASSERT_TRUE(registry.GetEntry(GetCurrentThreadId(), entry));
  EXPECT_EQ(entry.depth, 2u);
  registry.Leave();
  registry.Leave();
  // One leave too many: the depth is unsigned and has to stay at 0 instead of wrapping, and the
  // thread must not be counted as finished twice.
  registry.Leave();
  ASSERT_TRUE(registry.GetEntry(GetCurrentThreadId(), entry));
  EXPECT_EQ(entry.depth, 0u);
  EXPECT_EQ(registry.GetFinishedCount(), 1u);
  // Entering again takes the entry off the finished count.
  registry.Enter();
  EXPECT_EQ(registry.GetFinishedCount(), 0u);
  // The main thread is finished again and is the first of the 65.
  registry.Leave();

  // 64 more threads, all alive until the last has left (so no id is
  // reused): the 65th finished entry purges every finished one.
  std::mutex lock;
  std::condition_variable allLeft;
  int left = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&] {
      registry.Enter();
      registry.Leave();
      // Counting under the lock, then waiting, holds each thread alive until all 64 have left. A
      // thread that ended early could pass its id to a later one, which would re-enter the old
      // entry and leave the total short of 65.
      std::unique_lock<std::mutex> guard(lock);
      ++left;
      allLeft.notify_all();
      // The wait releases the lock so the others can count themselves. The bound keeps a failure
      // from hanging the test.
      allLeft.wait_for(guard, testsupport::seconds_bound(10), [&] { return left == 64; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(left, 64);
  // Zero entries means the purge took the main thread's entry along with the 64 others.
  EXPECT_EQ(registry.GetEntryCount(), 0u);
  EXPECT_EQ(registry.GetFinishedCount(), 0u);
}

}  // namespace
