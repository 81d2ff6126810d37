// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_fs_search.h"

#include <algorithm>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::what_of;

std::wstring Backslashed(const std::string& path) {
  std::wstring wide = util::utf8_to_wstr(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

void WriteSmallFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, nullptr);
  CloseHandle(file);
}

std::set<std::wstring> Names(win_fs_search& search) {
  std::set<std::wstring> names;
  for (; search.IsValid(); search.Next()) {
    EXPECT_EQ(search.GetError(), 0u);
    names.insert(search.GetName());
  }
  return names;
}

TEST(WinFsSearch, ListsTheMatchesWithEveryFlagSet) {
  const testsupport::temp_dir_t dir;
  for (const char* name : {"a.txt", "b.txt", "c.bin"}) testsupport::write_file(dir / name, "x");
  const std::wstring mask = Backslashed(dir / "*.txt");
  for (std::uint32_t flags : {0u, 1u, 2u, 4u, 6u}) {
    win_fs_search search(mask, flags);
    EXPECT_EQ(Names(search), (std::set<std::wstring>{L"a.txt", L"b.txt"})) << flags;
    // At the end the listing is closed and stays so.
    search.Next();
    EXPECT_FALSE(search.IsValid());
  }
}

TEST(WinFsSearch, BadFlagsThrowAndMissingFoldersAreEmptyListings) {
  const testsupport::temp_dir_t dir;
  for (std::uint32_t flags : {3u, 5u, 7u}) {
    EXPECT_EQ(what_of([&] { win_fs_search search(Backslashed(dir / "*"), flags); }),
              "win_fs_search: utf8-compatible flag cannot be combined with anything else.")
        << flags;
  }
  test::core_log_capture_t log;
  for (const char* mask : {"absent\\*", "absent\\deeper\\*", "*.none"}) {
    win_fs_search search(Backslashed(dir / mask), 0);
    EXPECT_FALSE(search.IsValid()) << mask;
    EXPECT_EQ(search.GetError(), 0u) << mask;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(WinFsSearch, MasksInLongFoldersGetTheLongPathPrefix) {
  const testsupport::temp_dir_t dir;
  std::wstring folder = Backslashed(dir.path());
  while (folder.size() <= 300) folder += L"\\" + std::wstring(60, L'd');
  util::filesys::CreateDirectories(util::filesys::AddLongPathPrefix(folder));
  WriteSmallFile(util::filesys::AddLongPathPrefix(folder + L"\\deep.txt"));

  win_fs_search search(folder + L"\\*.txt", 0);
  EXPECT_EQ(search.GetMask().compare(0, 4, L"\\\\?\\"), 0);
  EXPECT_EQ(Names(search), std::set<std::wstring>{L"deep.txt"});
  // A short mask is used as given.
  EXPECT_EQ(win_fs_search(Backslashed(dir / "*"), 0).GetMask(), Backslashed(dir / "*"));
}

TEST(WinPathHelpers, RenamesMoveOnlyFromAnExistingSourceToAFreeTarget) {
  const testsupport::temp_dir_t dir;
  const std::string source = dir / "source.txt";
  const std::string target = dir / "target.txt";
  // Onto itself: nothing, even for a path that does not exist.
  win::RenameFile(source, source);
  EXPECT_EQ(what_of([&] { win::RenameFile(source, target); }),
            "Can't rename file from [" + source + "] to [" + target + "]: Source path is not exist.");
  testsupport::write_file(source, "content");
  testsupport::write_file(target, "other");
  EXPECT_EQ(what_of([&] { win::RenameFile(source, target); }),
            "Can't rename file from [" + source + "] to [" + target + "]: Target path currently exist.");
  const std::string moved = dir / "moved.txt";
  win::RenameFile(source, moved);
  EXPECT_FALSE(win::PathExists(source));
  EXPECT_EQ(testsupport::read_file(moved), "content");
  EXPECT_EQ(what_of([] { win::PathExists(""); }),
            "Path is not set.\nChecking for the existence of the path [] failed.");
}

TEST(WinPathHelpers, AttributeFilterAndLastNames) {
  const std::pair<std::uint32_t, std::uint32_t> attributes[] = {
      {0xFFFFFFFFu, 0x31A7u}, {0x10u, 0u},      {0x400u, 0u},     {0x800u, 0u},     {0x1u, 0x1u},
      {0x2u, 0x2u},           {0x4u, 0x4u},     {0x20u, 0x20u},   {0x80u, 0x80u},   {0x100u, 0x100u},
      {0x1000u, 0x1000u},     {0x2000u, 0x2000u}, {0x4000u, 0u},  {0x10031u, 0x21u},
  };
  for (const auto& [in, out] : attributes) EXPECT_EQ(win::FilterFileAttributes(in), out) << in;

  const std::pair<const char*, const char*> names[] = {
      {"C:\\a\\b.log", "b.log"}, {"b.log", "b.log"}, {"C:\\a\\", ""}, {"a/b/c", "a/b/c"}, {"", ""}};
  for (const auto& [path, name] : names) EXPECT_EQ(win::GetNameAfterLastBackslash(path), name) << path;
}

}  // namespace
