// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/startup_replacements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/util/text_conv.h"
#include "tests/logging/log_capture.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/hooks/startup_options.h"
#include "vddk/hooks/dll_check_list.h"
#include "vddk/hooks/hook_kit.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/startup_adaptations.h"
#include "vddk/hooks/win32_hook.h"

namespace disklib::hook::startup {
namespace {

using test::LoadOptions;

void WriteCheckSum(const std::string& path, std::uint32_t checksum) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t lfanew = 0;
  file.seekg(0x3C);
  file.read(reinterpret_cast<char*>(&lfanew), 4);
  file.seekp(lfanew + 4 + 20 + 64);
  file.write(reinterpret_cast<const char*>(&checksum), 4);
}

std::string WindowsPath(const std::string& path) {
  return util::wstr_to_mbstr(std::filesystem::path(path).make_preferred().wstring());
}

std::wstring ModuleFile(HMODULE module) {
  wchar_t file[MAX_PATH] = {};
  ::GetModuleFileNameW(module, file, MAX_PATH);
  return file;
}

bool SamePath(const std::wstring& a, const std::string& b) {
  return ::lstrcmpiW(a.c_str(), util::mbstr_to_wstr(b).c_str()) == 0;
}

int CallExport(HMODULE module, const char* name) {
  // Through void*: a cast from FARPROC to the export's own type would be one between
  // incompatible function types.
  auto* function = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return function ? function() : -1;
}

// What the fake trampolines received.
struct load_call_t {
  std::wstring name;
  DWORD flags = 0;
};
std::vector<load_call_t> g_loads;

HMODULE WINAPI FakeLoadLibraryA(LPCSTR name) {
  g_loads.push_back({util::mbstr_to_wstr(name), 0});
  return nullptr;
}
HMODULE WINAPI FakeLoadLibraryW(LPCWSTR name) {
  g_loads.push_back({name, 0});
  return nullptr;
}
HMODULE WINAPI FakeLoadLibraryExA(LPCSTR name, HANDLE, DWORD flags) {
  g_loads.push_back({util::mbstr_to_wstr(name), flags});
  return nullptr;
}
HMODULE WINAPI FakeLoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) {
  g_loads.push_back({name, flags});
  return nullptr;
}

// The adaptations run once per process; CTest runs every test in a process of its own.
constexpr char kOwnProcess[] = "an earlier test of this process loaded the module";

// The library folder: copies of the companion stand-ins.
class StartupReplacements : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadOptions({});
    m_saved = Real();
    m_folder = WindowsPath(m_dir / "vddk_8_0");
    std::filesystem::create_directories(m_folder);
    for (const char* name : {"diskLibPlugin", "vixDiskLibVim"}) {
      std::filesystem::copy_file(testsupport::standin_path(name), m_folder + "\\" + name + ".dll");
    }
    SetVddkLibFolder(m_folder);
  }
  void TearDown() override {
    Real() = m_saved;
    SetOpenWatchSource(nullptr);
    LoadOptions({});
  }

  testsupport::temp_dir_t m_dir;
  std::string m_folder;
  real_functions_t m_saved;
};

TEST_F(StartupReplacements, AListedNameLoadsFromTheLibraryFolderAndAnyOtherAsGiven) {
  Real().LoadLibraryA = &FakeLoadLibraryA;
  Real().LoadLibraryW = &FakeLoadLibraryW;
  Real().LoadLibraryExA = &FakeLoadLibraryExA;
  Real().LoadLibraryExW = &FakeLoadLibraryExW;
  const std::wstring folder = util::mbstr_to_wstr(m_folder);
  struct case_t {
    const char* name;
    DWORD flags;
    std::wstring expected_name;
    DWORD expected_flags;  // of the Ex functions
  };
  const case_t cases[] = {
      {"DISKLIBPLUGIN.DLL", 0, folder + L"\\disklibplugin.dll", 0x8},
      {"C:\\elsewhere\\VixDiskLibVim.dll", 0, folder + L"\\vixdisklibvim.dll", 0x8},
      {"kernel32.dll", 0, L"kernel32.dll", 0},
      {"DiskLibPlugin.dll", 0x800, folder + L"\\disklibplugin.dll", 0x8},
      {"DiskLibPlugin.dll", 0x1F02, folder + L"\\disklibplugin.dll", 0xA},
      {"kernel32.dll", 0x800, L"kernel32.dll", 0x800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.flags);
    const std::wstring wide = util::mbstr_to_wstr(c.name);
    g_loads.clear();
    if (c.flags == 0) {
      EXPECT_EQ(LoadLibraryAReplacement(c.name), nullptr);
      EXPECT_EQ(LoadLibraryWReplacement(wide.c_str()), nullptr);
    }
    EXPECT_EQ(LoadLibraryExAReplacement(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(LoadLibraryExWReplacement(wide.c_str(), nullptr, c.flags), nullptr);
    ASSERT_EQ(g_loads.size(), c.flags == 0 ? 4u : 2u);
    for (std::size_t i = 0; i < g_loads.size(); ++i) {
      EXPECT_EQ(g_loads[i].name, c.expected_name);
      EXPECT_EQ(g_loads[i].flags, i + 2 < g_loads.size() ? 0 : c.expected_flags);
    }
  }
  EXPECT_FALSE(IsDiskLibPluginHandled());
}

TEST_F(StartupReplacements, OnlyTheFirstImageLoadOfDiskLibPluginIsAdapted) {
  if (IsDiskLibPluginHandled()) GTEST_SKIP() << kOwnProcess;
  // As a data file: no adaptation, and the flag stays clear.
  const std::wstring path = util::mbstr_to_wstr(m_folder + "\\diskLibPlugin.dll");
  HMODULE data = LoadLibraryExWReplacement(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(IsDiskLibPluginHandled());
  ::FreeLibrary(data);

  HMODULE first = LoadLibraryWReplacement(L"DISKLIBPLUGIN.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(SamePath(ModuleFile(first), m_folder + "\\disklibplugin.dll")) << util::wstr_to_utf8(ModuleFile(first));
  EXPECT_EQ(CallExport(first, "standin_sata_check"), 1);
  EXPECT_TRUE(IsDiskLibPluginHandled());
  ::FreeLibrary(first);

  // Mapped afresh from the file, and left as it is.
  HMODULE second = LoadLibraryExWReplacement(L"diskLibPlugin.dll", nullptr, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(CallExport(second, "standin_sata_check"), 0);
  ::FreeLibrary(second);
}

TEST_F(StartupReplacements, AVixDiskLibLoadedThroughTheExFunctionsIsNotAdapted) {
  if (IsVixDiskLibHandled()) GTEST_SKIP() << kOwnProcess;
  const std::string path = m_folder + "\\vixDiskLib.dll";
  std::filesystem::copy_file(testsupport::standin_path("diskLibPlugin"), path);
  WriteCheckSum(path, 0x1A6EE2);  // the asynchronous-I/O build
  SetVddkLibFolder(m_folder);
  LoadOptions({{"VddkAioPatchEnabled", 1}});

  HMODULE ex = LoadLibraryExAReplacement(path.c_str(), nullptr, 0);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(CallExport(ex, "standin_aio_check"), 0);
  EXPECT_FALSE(IsVixDiskLibHandled());
  HMODULE plain = LoadLibraryAReplacement(path.c_str());
  EXPECT_EQ(plain, ex);
  EXPECT_EQ(CallExport(plain, "standin_aio_check"), 3);
  EXPECT_TRUE(IsVixDiskLibHandled());
  ::FreeLibrary(plain);
  ::FreeLibrary(ex);
}

int FailingProtect(void*, std::size_t, unsigned long, unsigned long*) {
  ::SetLastError(ERROR_INVALID_ADDRESS);
  return FALSE;
}

TEST_F(StartupReplacements, AFailedAdaptationIsLoggedAndTheModuleStillReturned) {
  if (IsDiskLibPluginHandled()) GTEST_SKIP() << kOwnProcess;
  const auto previous = SetVirtualProtectForTest(&FailingProtect);
  log_capture_t capture;
  HMODULE module = LoadLibraryWReplacement(L"DiskLibPlugin.DLL");
  SetVirtualProtectForTest(previous);
  ASSERT_NE(module, nullptr);
  const std::string log = capture.text();
  EXPECT_NE(log.find("LoadLibraryW hook failed. File name: 'DiskLibPlugin.DLL'"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to update hot-add for SATA."), std::string::npos) << log;
  EXPECT_EQ(CallExport(module, "standin_sata_check"), 0);
  EXPECT_TRUE(IsDiskLibPluginHandled());  // not retried
  ::FreeLibrary(module);
}

TEST_F(StartupReplacements, ThroughTheHookKitTheProgramsOwnLoadsAreRedirected) {
  if (IsVixDiskLibVimHandled()) GTEST_SKIP() << kOwnProcess;
  ASSERT_TRUE(kit::Initialize() == kit::kOk || kit::Initialize() == kit::kAlreadyInitialized);
  void* target = reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW"));
  void* trampoline = nullptr;
  ASSERT_EQ(kit::CreateHook(target, reinterpret_cast<void*>(&LoadLibraryWReplacement), &trampoline), kit::kOk);
  Real().LoadLibraryW = reinterpret_cast<decltype(&::LoadLibraryW)>(trampoline);
  ASSERT_EQ(kit::EnableAllHooks(), kit::kOk);
  HMODULE module = ::LoadLibraryW(L"VIXDISKLIBVIM.DLL");
  EXPECT_EQ(kit::RemoveHook(target), kit::kOk);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(SamePath(ModuleFile(module), m_folder + "\\vixdisklibvim.dll")) << util::wstr_to_utf8(ModuleFile(module));
  EXPECT_TRUE(IsVixDiskLibVimHandled());
  ::FreeLibrary(module);
}

// The open watch the tests set: this thread, started the given time ago.
std::uint32_t g_open_thread = 0;
std::uint32_t g_open_age_ms = 0;
open_watch_t TestOpenWatch() { return {g_open_thread, ::GetTickCount() - g_open_age_ms}; }

std::vector<DWORD> g_wait_timeouts;
DWORD WINAPI FakeMsgWait(DWORD, const HANDLE*, DWORD milliseconds, DWORD, DWORD) {
  g_wait_timeouts.push_back(milliseconds);
  return WAIT_TIMEOUT;
}
int g_boxes = 0;
int WINAPI FakeMessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return ++g_boxes, IDOK; }
int WINAPI FakeMessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) { return ++g_boxes, IDOK; }

TEST_F(StartupReplacements, AnOpenThatRanTooLongStopsWaitingOnlyOnItsThread) {
  LoadOptions({{"VDLOpenTimeoutSec", 1}});
  g_open_thread = ::GetCurrentThreadId();
  g_open_age_ms = 2000;
  SetOpenWatchSource(&TestOpenWatch);
  {
    log_capture_t capture;
    ::SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0), WAIT_FAILED);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(capture.text().find("The VDL_Open operation timed out. Interrupting MsgWaitForMultipleObjectsEx"),
              std::string::npos)
        << capture.text();
  }
  DWORD other = 0;
  std::thread([&] { other = MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));

  Real().MessageBoxA = &FakeMessageBoxA;
  Real().MessageBoxW = &FakeMessageBoxW;
  g_boxes = 0;
  EXPECT_EQ(MessageBoxAReplacement(nullptr, "text", "caption", MB_OK), 0);
  EXPECT_EQ(MessageBoxWReplacement(nullptr, L"text", L"caption", MB_OK), 0);
  EXPECT_EQ(g_boxes, 0);
  std::thread([&] {
    EXPECT_EQ(MessageBoxAReplacement(nullptr, "text", "caption", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxWReplacement(nullptr, L"text", L"caption", MB_OK), IDOK);
  }).join();
  EXPECT_EQ(g_boxes, 2);

  // A young open waits, for the time-out the option gives when it is set.
  g_open_age_ms = 0;
  EXPECT_EQ(MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MessageBoxAReplacement(nullptr, "text", "caption", MB_OK), IDOK);
  Real().MsgWaitForMultipleObjectsEx = &FakeMsgWait;
  g_wait_timeouts.clear();
  LoadOptions({{"VDLOpenTimeoutSec", 1}, {"WaitForMultipleObjectsTimeoutSec", 3}});
  MsgWaitForMultipleObjectsExReplacement(0, nullptr, INFINITE, QS_ALLINPUT, 0);
  std::thread([&] { MsgWaitForMultipleObjectsExReplacement(0, nullptr, INFINITE, QS_ALLINPUT, 0); }).join();
  EXPECT_EQ(g_wait_timeouts, (std::vector<DWORD>{3000, INFINITE}));

  // The watch the hooked interface keeps around an open.
  SetOpenWatchSource(nullptr);
  Real().MsgWaitForMultipleObjectsEx = m_saved.MsgWaitForMultipleObjectsEx;
  SetOpenWatch(::GetCurrentThreadId(), ::GetTickCount() - 2000);
  EXPECT_EQ(MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0), WAIT_FAILED);
  SetOpenWatch(0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetOpenWatchSource(&TestOpenWatch);

  // A limit of more milliseconds than 32 bits hold is not cut down to a few.
  LoadOptions({{"VDLOpenTimeoutSec", 4294968}});  // 4,294,968,000 ms
  g_open_age_ms = 2000;
  EXPECT_EQ(MsgWaitForMultipleObjectsExReplacement(0, nullptr, 10, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(StartupReplacements, TheRedirectionSetPutsTheReplacementsInPlaceWhileItExists) {
  if (IsDiskLibPluginHandled()) GTEST_SKIP() << kOwnProcess;
  LoadOptions({{"VDLOpenTimeoutSec", 1}});
  g_open_thread = ::GetCurrentThreadId();
  g_open_age_ms = 2000;
  SetOpenWatchSource(&TestOpenWatch);
  HMODULE module = nullptr;
  DWORD wait = 0;
  {
    CWin32Hook redirection;
    module = ::LoadLibraryW(L"DISKLIBPLUGIN.DLL");
    wait = ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
  }
  EXPECT_EQ(wait, WAIT_FAILED);
  EXPECT_EQ(::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(SamePath(ModuleFile(module), m_folder + "\\disklibplugin.dll")) << util::wstr_to_utf8(ModuleFile(module));
  EXPECT_EQ(CallExport(module, "standin_sata_check"), 1);
  ::FreeLibrary(module);
}

}  // namespace
}  // namespace disklib::hook::startup
