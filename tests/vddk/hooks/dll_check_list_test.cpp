// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/dll_check_list.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace disklib::hook
