// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/dll_check_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace disklib::hook {
namespace {

struct resolve_case_t {
  const char* name;
  const char* expected;  // empty: loaded by the caller's name
};

// The folder's names as the enumeration gives them, in any letter case.
const std::vector<std::wstring> kFolderNames = {L"vixDiskLib.dll", L"LIBCURL.DLL", L"diskLibPlugin.dll"};

TEST(DllCheckList, OnlyTheFileNameOfAListedDllIsSentToTheLibraryFolder) {
  SetCheckListFolder("C:\\vddk\\bin", kFolderNames);
  const resolve_case_t cases[] = {
      {"VIXDISKLIB.DLL", "C:\\vddk\\bin\\vixdisklib.dll"},
      {"libcurl.dll", "C:\\vddk\\bin\\libcurl.dll"},
      {"D:\\other\\DiskLibPlugin.dll", "C:\\vddk\\bin\\disklibplugin.dll"},
      {"D:\\other/sub/libcurl.dll", "C:\\vddk\\bin\\libcurl.dll"},
      {"D:/other\\sub\\libcurl.dll", "C:\\vddk\\bin\\libcurl.dll"},
      {"kernel32.dll", ""},
      {"libcurl", ""},
      {"C:\\vddk\\bin\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveCheckListDll(std::string(c.name)), c.expected) << c.name;
    const std::string expected = c.expected;
    EXPECT_EQ(ResolveCheckListDll(std::wstring(c.name, c.name + std::char_traits<char>::length(c.name))),
              std::wstring(expected.begin(), expected.end()))
        << c.name;
  }
}

TEST(DllCheckList, ANewFolderKeepsTheNamesListedBefore) {
  SetCheckListFolder("C:\\first", kFolderNames);
  SetCheckListFolder("E:\\second", {L"vixDiskLibVim.dll"});
  EXPECT_EQ(ResolveCheckListDll(std::string("libcurl.dll")), "E:\\second\\libcurl.dll");
  EXPECT_EQ(ResolveCheckListDll(std::wstring(L"VixDiskLibVim.DLL")), L"E:\\second\\vixdisklibvim.dll");
}

TEST(DllCheckList, WithoutAFolderEveryNameIsLoadedAsGiven) {
  SetCheckListFolder("", kFolderNames);
  EXPECT_EQ(ResolveCheckListDll(std::string("libcurl.dll")), "");
  EXPECT_EQ(ResolveCheckListDll(std::wstring(L"libcurl.dll")), L"");
}

TEST(DllCheckList, StressResolvingWhileFoldersAndNamesAreAdded) {
  SetCheckListFolder("C:\\a", {L"libcurl.dll"});
  const std::set<std::string> folders = {"C:\\a", "C:\\b"};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string path = ResolveCheckListDll(std::string("LIBCURL.DLL"));
        const auto cut = path.rfind('\\');
        if (cut == std::string::npos || folders.count(path.substr(0, cut)) == 0 ||
            path.substr(cut + 1) != "libcurl.dll") {
          ++wrong;
        }
        ResolveCheckListDll(std::wstring(L"name.dll"));
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    SetCheckListFolder(i % 2 ? "C:\\a" : "C:\\b", {L"name" + std::to_wstring(i) + L".dll"});
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ResolveCheckListDll(std::string("name1999.dll")), "C:\\a\\name1999.dll");
}

}  // namespace
}  // namespace disklib::hook
