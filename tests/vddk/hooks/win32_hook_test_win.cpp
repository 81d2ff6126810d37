// SPDX-License-Identifier: GPL-3.0-or-later
#include <winsock2.h>
#include "core/win/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/win/crash/crash_trigger.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "core/win/temp_redirection.h"
#include "disks/devices/physical_drive.h"
#include "logging/memory_log_file.h"
#include "tests/logging/log_capture.h"
#include "tests/support/standin_path.h"
#include "vddk/hooks/hook_kit.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/win32_hook.h"
#include "vddk/hooks/win32_hook_seam.h"

namespace disklib::hook {
namespace {

namespace kit = disklib::hook::kit;
using habit_t = std::int64_t (*)(const char*, const char*, char*, int*);

// The stand-in library, loaded before the redirection so that its imports
// are among those redirected, and the redirection itself.
class Win32HookTest : public testing::Test {
 protected:
  void SetUp() override {
    m_standin = LoadLibraryW(std::filesystem::path(testsupport::standin_path("vddk")).wstring().c_str());
    ASSERT_NE(m_standin, nullptr);
    // Through void*: a cast from FARPROC to the export's own type would be one between
    // incompatible function types.
    m_habit = reinterpret_cast<habit_t>(reinterpret_cast<void*>(GetProcAddress(m_standin, "standin_vddk_habit")));
    ASSERT_NE(m_habit, nullptr);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    m_hook = std::make_unique<CWin32Hook>();
  }
  void TearDown() override {
    m_hook.reset();
    SetVicPort(443);
    EnableRegRedirection(false);
  }

  std::int64_t Habit(const char* habit, const std::string& arg, std::string* out = nullptr) {
    std::string buffer(256, '\0');
    int size = static_cast<int>(buffer.size());
    const std::int64_t result = m_habit(habit, arg.c_str(), buffer.data(), &size);
    if (out != nullptr) *out = buffer.substr(0, static_cast<std::size_t>(std::min<int>(size, 256)));
    return result;
  }

  HMODULE m_standin = nullptr;
  habit_t m_habit = nullptr;
  std::unique_ptr<CWin32Hook> m_hook;
};

// A listening socket of the program's own on a free loopback port.
class listener_t {
 public:
  listener_t() {
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    listen(m_socket, 4);
    int length = sizeof(at);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length);
    m_port = ntohs(at.sin_port);
  }
  ~listener_t() { closesocket(m_socket); }
  unsigned Port() const { return m_port; }
  // Whether a connection waits to be accepted, within a second.
  bool Accepts() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(m_socket, &ready);
    timeval wait{1, 0};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    const SOCKET accepted = accept(m_socket, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return false;
    closesocket(accepted);
    return true;
  }

 private:
  SOCKET m_socket = INVALID_SOCKET;
  unsigned m_port = 0;
};

TEST_F(Win32HookTest, TheLibrarysTemporaryFileLandsInTheConnectionsTaggedFolder) {
  // As a connection prepares its folders: the tag first, then the folder.
  win::temp_redirection_t& manager = win::GetTempRedirectionManager();
  manager.SetTag(L"conn-a");
  const std::filesystem::path root(manager.GetRedirectedFolder());
  const std::filesystem::path tagged = root / L"conn-a.533am";
  std::filesystem::create_directories(tagged);
  ASSERT_TRUE(std::filesystem::is_directory(tagged));
  ASSERT_EQ(Habit("temp_file", "habit.tmp"), 0);
  EXPECT_TRUE(std::filesystem::exists(tagged / "habit.tmp"));
  manager.SetTag(L"");
  EXPECT_FALSE(std::filesystem::exists(root / "habit.tmp"));
}

TEST_F(Win32HookTest, UuidHostIsTheFixedIdentifierWhileRegistryRedirectionIsOnWithAFullBuffer) {
  // The real value, set without the redirection.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVolatileKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const char real[] = "real host";
  ASSERT_EQ(RegSetValueExA(key, "UUIDHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(real), sizeof(real)), 0);

  std::string out;
  EnableRegRedirection(true);
  ASSERT_EQ(Habit("uuid_host", "48", &out), 0);
  EXPECT_EQ(out, std::string(kHostIdentifier, 48));
  ASSERT_EQ(Habit("uuid_host", "47", &out), 0);
  EXPECT_EQ(out, std::string(real, sizeof(real))) << "a 47-byte buffer goes to the real registry";
  EnableRegRedirection(false);
  ASSERT_EQ(Habit("uuid_host", "48", &out), 0);
  EXPECT_EQ(out, std::string(real, sizeof(real)));

  seam::Real().RegCloseKey(key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kVolatileKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VMware, Inc.");
}

TEST_F(Win32HookTest, AnAbsentVolatileKeyIsCreatedWhileRegistryRedirectionIsOn) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kVolatileKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VMware, Inc.");
  HKEY key = nullptr;
  EnableRegRedirection(true);
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\VMware, Inc.\\volatile", 0, KEY_READ, &key), 0)
      << "another letter case is left alone";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VMware, Inc.\\volatile", 0, KEY_READ, &key), 0);
  EXPECT_TRUE(HasRegistryKey(key));
  RegCloseKey(key);
  EXPECT_FALSE(HasRegistryKey(key));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kVolatileKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VMware, Inc.");
}

TEST_F(Win32HookTest, TheLibrarysStandardOutputLinesReachTheLogButNoiseDoesNot) {
  log_capture_t capture;
  Habit("std_lines", "standin progress line 41\nstandin SSL_VerifyX509 chatter\n");
  const std::string text = capture.text();
  EXPECT_THAT(text, testing::HasSubstr("standin progress line 41"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("SSL_VerifyX509")));
}

// A log that also shows its records on standard output, as a console does.
class echoing_log_file_t : public logging::receiver::memory_log_file_t {
 public:
  void write(const std::string& text) override {
    memory_log_file_t::write(text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
};

TEST_F(Win32HookTest, ALogShownOnStandardOutputIsNotCopiedIntoItselfAgain) {
  const auto echoing = std::make_shared<echoing_log_file_t>();
  const auto previous = logging::get_process_log()->get_receiver();
  logging::get_process_log()->set_receiver(echoing);
  Habit("std_lines", "standin echoed line 7\n");
  logging::get_process_log()->set_receiver(previous);
  const std::string text = echoing->get_text();
  std::size_t count = 0;
  for (std::size_t at = text.find("standin echoed line 7"); at != std::string::npos;
       at = text.find("standin echoed line 7", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << "once from standard output, once from standard error:\n" << text;
}

TEST_F(Win32HookTest, TheProgramsSocketsStillWorkAfterTheLibrarysTwoCleanups) {
  listener_t listener;
  ASSERT_EQ(Habit("wsacleanup", ""), 0);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(listener.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << WSAGetLastError();
  EXPECT_TRUE(listener.Accepts());
  closesocket(s);
}

TEST_F(Win32HookTest, AConnectionToPort443ArrivesAtTheVicPortAndOthersAreUntouched) {
  listener_t vic;
  listener_t other;
  SetVicPort(vic.Port());
  EXPECT_EQ(Habit("connect", "443"), 0);
  EXPECT_TRUE(vic.Accepts());
  EXPECT_EQ(Habit("connect", std::to_string(other.Port())), 0);
  EXPECT_TRUE(other.Accepts());
  EXPECT_FALSE(vic.Accepts());

  m_hook.reset();
  EXPECT_NE(Habit("connect", "443"), 0) << "without the redirection port 443 stays port 443";
}

TEST_F(Win32HookTest, AForeignExceptionFilterLeavesTheProgramsFilterInstalled) {
  const LPTOP_LEVEL_EXCEPTION_FILTER before = seam::Real().SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(&crash::win32::TopLevelExceptionFilter);
  std::string previous;
  ASSERT_EQ(Habit("filter", "", &previous), 0);
  ASSERT_EQ(previous.size(), sizeof(void*));
  LPTOP_LEVEL_EXCEPTION_FILTER given = nullptr;
  std::memcpy(&given, previous.data(), sizeof(given));
  EXPECT_EQ(given, &crash::win32::TopLevelExceptionFilter);
  EXPECT_EQ(seam::Real().SetUnhandledExceptionFilter(before), &crash::win32::TopLevelExceptionFilter);
}

TEST_F(Win32HookTest, AWidenedUtf8TemporaryPathIsOpenedUnderItsDecodedName) {
  win::temp_redirection_t& manager = win::GetTempRedirectionManager();
  const std::filesystem::path folder = std::filesystem::path(manager.GetRedirectedFolder()) / L"vmware-J\u00f6rg";
  std::filesystem::create_directories(folder);
  const std::string utf8 = util::fs_path_to_utf8(folder / "f.lck");
  std::wstring widened;
  for (const unsigned char c : utf8) widened.push_back(static_cast<wchar_t>(c));
  HANDLE file = CreateFileW(widened.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError() << " " << utf8;
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(folder / "f.lck"));

  std::wstring withWide = widened + L"\u0416";
  std::wstring fixed = withWide;
  EXPECT_FALSE(FixUtf8TempPath(fixed));
  EXPECT_EQ(fixed, withWide);
  std::wstring invalid = widened + L"\u00c3(";
  fixed = invalid;
  EXPECT_FALSE(FixUtf8TempPath(fixed)) << "invalid UTF-8 is left alone";
  EXPECT_EQ(fixed, invalid);
}

TEST_F(Win32HookTest, TempPathsMoveIntoTheTaggedFolderInBothForms) {
  win::temp_redirection_t& manager = win::GetTempRedirectionManager();
  const std::wstring folder = manager.GetRedirectedFolder();
  manager.SetTag(L"conn-b");
  EXPECT_EQ(RedirectTempPath((folder + L"\\x.tmp").c_str()), folder + L"\\conn-b.533am\\x.tmp");
  const std::string narrow = util::wstr_to_utf8(folder);
  EXPECT_EQ(RedirectTempPath((narrow + "\\x.tmp").c_str()), narrow + "\\conn-b.533am\\x.tmp");
  EXPECT_EQ(RedirectTempPath(L"C:\\elsewhere\\x.tmp"), L"C:\\elsewhere\\x.tmp");
  EXPECT_EQ(RedirectTempPath(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(RedirectTempPath(static_cast<const char*>(nullptr)), "");
  manager.SetTag(L"");
}

TEST_F(Win32HookTest, AHookedSetCanBeInstalledAgainAfterItWasRemoved) {
  {
    log_capture_t capture;
    m_hook.reset();
    EXPECT_THAT(capture.text(), testing::HasSubstr("Uninstalling redirection adapters"));
    EXPECT_THAT(capture.text(), testing::Not(testing::HasSubstr("CWin32Hook::~CWin32Hook")));
  }
  for (const auto& [module, function] : {std::pair<const char*, const char*>{"kernel32.dll", "CreateFileA"},
                                         {"ws2_32.dll", "WSACleanup"}, {"Advapi32.dll", "GetUserNameW"}}) {
    void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), function));
    EXPECT_EQ(kit::RemoveHook(target), kit::kNotCreated) << function << " was left hooked";
  }
  EXPECT_EQ(Habit("wsacleanup", ""), 0);
  m_hook = std::make_unique<CWin32Hook>();
  SetVicPort(1);
  listener_t vic;
  SetVicPort(vic.Port());
  EXPECT_EQ(Habit("connect", "443"), 0);
  EXPECT_TRUE(vic.Accepts());
}

LANGID WINAPI Unused() { return 0; }

TEST(Win32HookInstall, AFailedInstallationNamesTheRowAndLeavesNoHookInPlace) {
  disklib::hook::kit::Initialize();
  void* connect = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ws2_32.dll"), "connect"));
  ASSERT_NE(connect, nullptr);
  void* trampoline = nullptr;
  ASSERT_EQ(kit::CreateHook(connect, reinterpret_cast<void*>(&Unused), &trampoline), kit::kOk);
  log_capture_t capture;
  try {
    CWin32Hook hook;
    FAIL() << "installed over a hook of its own";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_THAT(text, testing::HasSubstr("Failed to install WinAPI redirection"));
    EXPECT_THAT(text, testing::HasSubstr("Failed to initialize the hook. Module: 'ws2_32.dll', function: 'connect'."));
    EXPECT_THAT(text, testing::HasSubstr("The hook for the specified target function is already created."));
  }
  EXPECT_THAT(capture.text(), testing::HasSubstr("Installing WinAPI redirection Failed."));
  void* createFile = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileA"));
  EXPECT_EQ(kit::RemoveHook(createFile), kit::kNotCreated) << "the rows before it are removed";
  EXPECT_EQ(kit::RemoveHook(connect), kit::kOk);
}

// The cases the system does not produce on request, through fake trampolines.
class Win32HookSeamTest : public testing::Test {
 protected:
  void SetUp() override { m_saved = seam::Real(); }
  void TearDown() override {
    seam::Real() = m_saved;
    SetPrepareForAccess(false);
    SetOpenActive(false);
    SetLibraryCreation(false);
  }
  seam::real_functions_t m_saved;
};

int g_counterReads = 0;
BOOL WINAPI EqualCounter(LARGE_INTEGER* value) {
  ++g_counterReads;
  value->QuadPart = 1000;
  return TRUE;
}

TEST_F(Win32HookSeamTest, EqualCounterReadingsDuringPrepareForAccessAreReadAgainAtMostTenTimes) {
  seam::Real().QueryPerformanceCounter = &EqualCounter;
  LARGE_INTEGER value{};
  g_counterReads = 0;
  SetPrepareForAccess(true);
  EXPECT_TRUE(seam::QueryPerformanceCounter(&value));
  EXPECT_EQ(g_counterReads, 1) << "the first reading is above the last one (0)";
  g_counterReads = 0;
  EXPECT_TRUE(seam::QueryPerformanceCounter(&value));
  EXPECT_EQ(g_counterReads, 11);
  SetPrepareForAccess(false);
  g_counterReads = 0;
  EXPECT_TRUE(seam::QueryPerformanceCounter(&value));
  EXPECT_EQ(g_counterReads, 1);
}

int g_lockCalls = 0;
BOOL WINAPI RefusedLock(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  ++g_lockCalls;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(Win32HookSeamTest, AVolumeLockRefusedWithAccessDeniedIsRetriedOnlyDuringTheOpen) {
  seam::Real().DeviceIoControl = &RefusedLock;
  DWORD returned = 0;
  g_lockCalls = 0;
  EXPECT_FALSE(seam::DeviceIoControl(nullptr, 0x90018, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(g_lockCalls, 1);
  SetOpenActive(true);
  g_lockCalls = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(seam::DeviceIoControl(nullptr, 0x90018, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(g_lockCalls, 11);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  g_lockCalls = 0;
  EXPECT_FALSE(seam::DeviceIoControl(nullptr, 0x90020, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(g_lockCalls, 1) << "another control code is not retried";
}

HANDLE WINAPI FakeOpen(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  return reinterpret_cast<HANDLE>(0x4242);
}
HANDLE WINAPI FakeOpenA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  return reinterpret_cast<HANDLE>(0x4343);
}
BOOL WINAPI FakeRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return TRUE; }
BOOL WINAPI FakeClose(HANDLE) { return TRUE; }

TEST_F(Win32HookSeamTest, APhysicalDriveHandleIsKnownFromItsOpenUntilItsClose) {
  seam::Real().CreateFileW = &FakeOpen;
  seam::Real().CreateFileA = &FakeOpenA;
  seam::Real().ReadFile = &FakeRead;
  seam::Real().CloseHandle = &FakeClose;
  const HANDLE drive = seam::CreateFileW(L"\\\\.\\PhysicalDrive3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD read = 0;
  char byte = 0;
  seam::ReadFile(drive, &byte, 1, &read, nullptr);
  EXPECT_EQ(win_dev::drive_handles::GetCurrentDevicePath(), "\\\\.\\PhysicalDrive3");
  seam::CloseHandle(drive);
  seam::ReadFile(drive, &byte, 1, &read, nullptr);
  EXPECT_EQ(win_dev::drive_handles::GetCurrentDevicePath(), "");

  const HANDLE plain = seam::CreateFileA("C:\\disk.img", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  seam::ReadFile(plain, &byte, 1, &read, nullptr);
  EXPECT_EQ(win_dev::drive_handles::GetCurrentDevicePath(), "");
}

BOOL WINAPI WideUserName(LPWSTR buffer, LPDWORD size) {
  const wchar_t name[] = L"J\u00f6rg\u0416";
  std::memcpy(buffer, name, sizeof(name));
  *size = 6;
  return TRUE;
}

TEST_F(Win32HookSeamTest, UserNamesLoseCharactersAbove255WhileTheLibraryIsCreated) {
  seam::Real().GetUserNameW = &WideUserName;
  wchar_t buffer[16] = {};
  DWORD size = 16;
  ASSERT_TRUE(seam::GetUserNameW(buffer, &size));
  EXPECT_EQ(std::wstring(buffer), L"J\u00f6rg\u0416");
  SetLibraryCreation(true);
  size = 16;
  ASSERT_TRUE(seam::GetUserNameW(buffer, &size));
  EXPECT_EQ(std::wstring(buffer), L"J\u00f6rg_");
}

}  // namespace
}  // namespace disklib::hook
