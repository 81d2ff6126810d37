// SPDX-License-Identifier: GPL-3.0-or-later
// The process environment of the calls into libraries bound at run time:
// the private temporary folder and its path rewrite, the clean-up of left
// folders, an empty standard input, the development kit's folder name and
// the random texts.
#include "core/win/temp_redirection.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "core/win/windows_api.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The private folder's path is the base folder, KolvaBackup, and KolvaAgent- with the number
// given: C:\T and 10 give C:\T\KolvaBackup\KolvaAgent-10.
TEST(TempRedirection, PathsIntoTheProcessFolderMoveIntoTheTaggedFolderOnce) {
  win::temp_redirection_t redirection(L"C:\\T", 10);
  EXPECT_EQ(redirection.GetProcessFolderName(), L"KolvaAgent-10");
  EXPECT_EQ(redirection.GetRedirectedFolder(), L"C:\\T\\KolvaBackup\\KolvaAgent-10");
  const std::wstring path = L"C:\\T\\KolvaBackup\\KolvaAgent-10\\vmware-SYSTEM\\a.tmp";
  std::wstring untagged = path;
  EXPECT_FALSE(redirection.RedirectPath(untagged)) << "an empty tag rewrites nothing";
  EXPECT_EQ(untagged, path);

  // With tag x, the rewrite puts a folder x.533am right behind the process folder and leaves the
  // rest of the path, vmware-SYSTEM\a.tmp, as it was.
  redirection.SetTag(L"x");
  std::wstring rewritten = path;
  EXPECT_TRUE(redirection.RedirectPath(rewritten));
  EXPECT_EQ(rewritten, L"C:\\T\\KolvaBackup\\KolvaAgent-10\\x.533am\\vmware-SYSTEM\\a.tmp");
  // A rewritten path still begins with the process folder, so a bare prefix match would put the
  // tag in a second time. The call has to return false and leave the text alone.
  std::wstring again = rewritten;
  EXPECT_FALSE(redirection.RedirectPath(again));
  EXPECT_EQ(again, rewritten);
  std::wstring elsewhere = L"C:\\T\\other\\a.tmp";
  EXPECT_FALSE(redirection.RedirectPath(elsewhere));
  EXPECT_EQ(elsewhere, L"C:\\T\\other\\a.tmp");
}

TEST(TempRedirection, CleaningEmptiesMatchingFoldersAndKeepsThem) {
  const testsupport::temp_dir_t dir;
  win::temp_redirection_t redirection(util::utf8_to_wstr(dir.path()), 77);
  const fs::path root = fs::path(redirection.GetRedirectedFolder());
  // The tree holds one folder to be emptied at the top level, one with a name that does not match,
  // a file whose name does match, and a matching folder one level deeper under the tag folder.
  fs::create_directories(root / "vmware-a" / "sub");
  std::ofstream(root / "vmware-a" / "f.txt") << "f";
  std::ofstream(root / "vmware-a" / "sub" / "g.txt") << "g";
  fs::create_directories(root / "other");
  std::ofstream(root / "other" / "h.txt") << "h";
  std::ofstream(root / "vmware-file.txt") << "a file, not a folder";
  fs::create_directories(root / "x.533am" / "vmware-b");
  std::ofstream(root / "x.533am" / "vmware-b" / "i.txt") << "i";

  // An empty tag searches directly under the process folder. The matching folder itself stays, but
  // its file and its subfolder go, and the search does not descend into x.533am.
  redirection.CleanFolders(L"vmware-*", L"");
  EXPECT_TRUE(fs::is_directory(root / "vmware-a"));
  EXPECT_TRUE(fs::is_empty(root / "vmware-a"));
  EXPECT_TRUE(fs::exists(root / "other" / "h.txt"));
  EXPECT_TRUE(fs::exists(root / "vmware-file.txt"));
  EXPECT_TRUE(fs::exists(root / "x.533am" / "vmware-b" / "i.txt"));

  // With tag x the search starts in x.533am instead, so vmware-b, which the first call left alone,
  // is emptied now.
  redirection.CleanFolders(L"vmware-*", L"x");
  EXPECT_TRUE(fs::is_directory(root / "x.533am" / "vmware-b"));
  EXPECT_TRUE(fs::is_empty(root / "x.533am" / "vmware-b"));
  // A folder that is not there has nothing to clean.
  EXPECT_NO_THROW(redirection.CleanFolders(L"vmware-*", L"absent"));
}

TEST(TempRedirection, TheManagerPointsTheSystemsTemporaryFolderAtThePrivateOne) {
  // Read before the manager is asked for, because making the manager changes what GetTempPathW
  // answers. If the process had made it earlier, this would already be the private folder and the
  // expected path would be wrong.
  wchar_t before[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, before), 0u);
  const win::temp_redirection_t& manager = win::GetTempRedirectionManager();
  EXPECT_EQ(&manager, &win::GetTempRedirectionManager());
  // GetTempPathW ends its answer with a backslash, so KolvaBackup follows without a separator.
  const std::wstring expected = std::wstring(before) + L"KolvaBackup\\KolvaAgent-" + std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(manager.GetRedirectedFolder(), expected);
  wchar_t after[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, after), 0u);
  EXPECT_EQ(std::wstring(after), expected + L"\\");
  char narrow[MAX_PATH + 1] = {};
  // GetTempPathW looks at TMP first. The variable holds the folder without the closing backslash
  // that the system call adds.
  ASSERT_NE(GetEnvironmentVariableA("TMP", narrow, sizeof(narrow)), 0u);
  EXPECT_EQ(util::utf8_to_wstr(narrow), expected);
}

TEST(StdinImpersonation, AnEmptyPipeEndsAtOnceAndRevertBringsTheOldHandleBackOpen) {
  const HANDLE before = GetStdHandle(STD_INPUT_HANDLE);
  {
    const auto impersonation = win::win_stdin_impersonation_t::CreateWithEmptyPipe();
    const HANDLE pipe = GetStdHandle(STD_INPUT_HANDLE);
    EXPECT_NE(pipe, before);
    char byte = 0;
    // Starts at 1, so that a zero afterwards can only have come from ReadFile.
    DWORD read = 1;
    const BOOL ok = ReadFile(pipe, &byte, 1, &read, nullptr);
    // A pipe whose write end is closed fails the read with a broken pipe, which is its end of
    // file. With the write end still open and no data, ReadFile would wait instead.
    EXPECT_TRUE(!ok || read == 0) << "a byte came from the empty pipe";
    impersonation->Revert();
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), before);
    // The pipe's end is closed with its holder.
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(pipe, &flags));
  }
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), before);
  DWORD flags = 0;
  // A process may have no standard input at all, and then there is no handle to look at.
  if (before != nullptr && before != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(GetHandleInformation(before, &flags));
  }

  {
    // Destroyed without Revert: reverted all the same.
    const auto impersonation = win::win_stdin_impersonation_t::CreateWithEmptyPipe();
  }
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), before);
}

TEST(VmwareTempFolder, TheUsersNameWithWideCharactersReplacedOrSystem) {
  EXPECT_EQ(win::MakeVmwareTempFolderName(true, std::wstring(L"bob")), L"vmware-bob");
  EXPECT_EQ(win::MakeVmwareTempFolderName(true, std::wstring(L"b\u00e9b")), L"vmware-b\u00e9b");
  // U+00E9 is kept above, while U+0100 and U+4E2D become one underscore each.
  EXPECT_EQ(win::MakeVmwareTempFolderName(true, std::wstring(L"b\u0100b\u4e2d")), L"vmware-b_b_");
  EXPECT_EQ(win::MakeVmwareTempFolderName(false, std::wstring(L"bob")), L"vmware-SYSTEM");
  EXPECT_EQ(win::MakeVmwareTempFolderName(true, std::nullopt), L"vmware-SYSTEM");
  // The first call decides for the process.
  EXPECT_EQ(win::GetVmwareTempFolderName(false), L"vmware-SYSTEM");
  // The order of the two calls matters: the first asks with false, so true still gets the SYSTEM
  // name here.
  EXPECT_EQ(win::GetVmwareTempFolderName(true), L"vmware-SYSTEM");
}

TEST(RandomAlnumText, ThirtyTwoCharactersOfTheAlphabet) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    const std::string text = util::RandomAlnumText();
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
    texts.insert(text);
  }
  // A set drops duplicates, so twenty entries mean that no text came twice.
  EXPECT_EQ(texts.size(), 20u);
}

}  // namespace
