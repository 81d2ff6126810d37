// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/win32_hook.h"

#include "vddk/hooks/win32_hook_seam.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_path_name.h"
#include "core/win/crash/crash_trigger.h"
#include "core/win/temp_redirection.h"
#include "disks/devices/physical_drive.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "vddk/hooks/api_hook.h"
#include "vddk/hooks/hook_kit.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/startup_replacements.h"
#include "vddk/hooks/stdout_socket.h"

namespace disklib::hook {
namespace {

seam::real_functions_t g_real;
// Captured at construction: a later change of the standard handles is not seen.
HANDLE g_stdout = nullptr;
HANDLE g_stderr = nullptr;
std::int64_t g_lastCounter = 0;
// The redirection's own work (the temporary-folder manager, the log lines
// of the standard-output copy) calls replaced functions again on the same
// thread; those inner calls go straight through.
thread_local bool t_inRedirection = false;
thread_local bool t_inStdoutCopy = false;


std::optional<std::wstring> AnsiToWide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n) != n) return std::nullopt;
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

std::optional<std::string> WideToAnsi(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), n, nullptr, nullptr) != n) return std::nullopt;
  narrow.resize(static_cast<std::size_t>(n - 1));
  return narrow;
}

class redirection_scope_t {
 public:
  redirection_scope_t() { t_inRedirection = true; }
  ~redirection_scope_t() { t_inRedirection = false; }
};

// The redirected path, or nothing when the caller's path stands: it needs
// no change, or the redirection itself failed (a replacement must never
// throw into the library; the real function then gets the caller's path).
std::optional<std::wstring> Redirected(const wchar_t* path) {
  if (path == nullptr || t_inRedirection) return std::nullopt;
  try {
    redirection_scope_t scope;
    std::wstring copy(path);
    if (!win::GetTempRedirectionManager().RedirectPath(copy)) return std::nullopt;
    return copy;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> Redirected(const char* path) {
  if (path == nullptr || t_inRedirection) return std::nullopt;
  try {
    const std::optional<std::wstring> wide = AnsiToWide(path);
    if (!wide) return std::nullopt;
    const std::optional<std::wstring> moved = Redirected(wide->c_str());
    if (!moved) return std::nullopt;
    return WideToAnsi(*moved);
  } catch (...) {
    return std::nullopt;
  }
}

template <class C>
const C* PathOf(const std::optional<std::basic_string<C>>& redirected, const C* path) {
  return redirected ? redirected->c_str() : path;
}

void RegisterDevice(HANDLE handle, const std::string& path) {
  if (!MayBeDevicePath(path)) return;
  try {
    win_dev::drive_handles::Register(reinterpret_cast<std::uintptr_t>(handle), path);
  } catch (...) {
    // The handle then reads without its drive being known, as before.
  }
}

void CopyStandardStream(HANDLE file, const void* bytes, DWORD length) {
  if (bytes == nullptr || length == 0 || t_inStdoutCopy) return;
  if (file == nullptr || file == INVALID_HANDLE_VALUE || (file != g_stdout && file != g_stderr)) return;
  t_inStdoutCopy = true;
  try {
    CSocketForStdout::Instance()->Write(bytes, length);
  } catch (const std::exception&) {
  }
  t_inStdoutCopy = false;
}

void ReleaseHooks(std::vector<std::shared_ptr<APIHook>>& hooks) {
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->reset();
}

}  // namespace

namespace seam {

real_functions_t& Real() { return g_real; }

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
  const HANDLE handle = g_real.CreateFileA(path, access, share, security, disposition, flags, templateFile);
  if (handle != INVALID_HANDLE_VALUE && path != nullptr && MayBeDevicePath(std::string(path))) {
    RegisterDevice(handle, path);
  }
  return handle;
}

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
  std::optional<std::wstring> redirected;
  std::optional<std::wstring> fixed;
  if (path != nullptr && !t_inRedirection) {
    try {
      redirected = Redirected(path);
      std::wstring candidate = redirected ? *redirected : std::wstring(path);
      if (FixUtf8TempPath(candidate)) fixed = std::move(candidate);
    } catch (...) {
      redirected.reset();
      fixed.reset();
    }
  }
  if (fixed) return g_real.CreateFileW(fixed->c_str(), access, share, security, disposition, flags, templateFile);
  const wchar_t* used = PathOf(redirected, path);
  const HANDLE handle = g_real.CreateFileW(used, access, share, security, disposition, flags, templateFile);
  if (handle != INVALID_HANDLE_VALUE && used != nullptr && used[0] == L'\\' && used[1] == L'\\') {
    if (const std::optional<std::string> narrow = WideToAnsi(used)) RegisterDevice(handle, *narrow);
  }
  return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped) {
  try {
    win_dev::drive_handles::Lookup(reinterpret_cast<std::uintptr_t>(file));
  } catch (...) {
  }
  return g_real.ReadFile(file, buffer, length, read, overlapped);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
  CopyStandardStream(file, buffer, length);
  return g_real.WriteFile(file, buffer, length, written, overlapped);
}

BOOL WINAPI WriteFileEx(HANDLE file, LPCVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  CopyStandardStream(file, buffer, length);
  return g_real.WriteFileEx(file, buffer, length, overlapped, completion);
}

BOOL WINAPI DeleteFileA(LPCSTR path) { return g_real.DeleteFileA(PathOf(Redirected(path), path)); }
BOOL WINAPI DeleteFileW(LPCWSTR path) { return g_real.DeleteFileW(PathOf(Redirected(path), path)); }

HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
  return g_real.FindFirstFileA(PathOf(Redirected(path), path), data);
}
HANDLE WINAPI FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) {
  return g_real.FindFirstFileW(PathOf(Redirected(path), path), data);
}

HANDLE WINAPI FindFirstFileExA(LPCSTR path, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                               LPVOID filter, DWORD flags) {
  return g_real.FindFirstFileExA(PathOf(Redirected(path), path), level, data, op, filter, flags);
}
HANDLE WINAPI FindFirstFileExW(LPCWSTR path, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                               LPVOID filter, DWORD flags) {
  return g_real.FindFirstFileExW(PathOf(Redirected(path), path), level, data, op, filter, flags);
}

BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
  return g_real.MoveFileA(PathOf(Redirected(from), from), PathOf(Redirected(to), to));
}
BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to) {
  return g_real.MoveFileW(PathOf(Redirected(from), from), PathOf(Redirected(to), to));
}
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  return g_real.MoveFileExA(PathOf(Redirected(from), from), PathOf(Redirected(to), to), flags);
}
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return g_real.MoveFileExW(PathOf(Redirected(from), from), PathOf(Redirected(to), to), flags);
}

DWORD WINAPI GetFileAttributesA(LPCSTR path) { return g_real.GetFileAttributesA(PathOf(Redirected(path), path)); }
DWORD WINAPI GetFileAttributesW(LPCWSTR path) { return g_real.GetFileAttributesW(PathOf(Redirected(path), path)); }
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes) {
  return g_real.SetFileAttributesA(PathOf(Redirected(path), path), attributes);
}
BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  return g_real.SetFileAttributesW(PathOf(Redirected(path), path), attributes);
}
BOOL WINAPI GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return g_real.GetFileAttributesExA(PathOf(Redirected(path), path), level, info);
}
BOOL WINAPI GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return g_real.GetFileAttributesExW(PathOf(Redirected(path), path), level, info);
}

DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  return g_real.GetFullPathNameA(PathOf(Redirected(path), path), size, buffer, filePart);
}
DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  return g_real.GetFullPathNameW(PathOf(Redirected(path), path), size, buffer, filePart);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  try {
    win_dev::drive_handles::Forget(reinterpret_cast<std::uintptr_t>(handle));
  } catch (...) {
  }
  return g_real.CloseHandle(handle);
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  return g_real.CreateDirectoryA(PathOf(Redirected(path), path), security);
}
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return g_real.CreateDirectoryW(PathOf(Redirected(path), path), security);
}
BOOL WINAPI RemoveDirectoryA(LPCSTR path) { return g_real.RemoveDirectoryA(PathOf(Redirected(path), path)); }
BOOL WINAPI RemoveDirectoryW(LPCWSTR path) { return g_real.RemoveDirectoryW(PathOf(Redirected(path), path)); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* value) {
  if (!IsPrepareForAccess()) return g_real.QueryPerformanceCounter(value);
  auto read = [](std::int64_t* out) {
    return g_real.QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(out)) != FALSE;
  };
  std::int64_t* out = value != nullptr ? &value->QuadPart : nullptr;
  return ReadGrowingCounter(out, g_lastCounter, true, read, [] { Sleep(1); }) ? TRUE : FALSE;
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize, LPVOID output,
                            DWORD outputSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  auto call = [&](std::uint32_t& error) {
    const BOOL ok = g_real.DeviceIoControl(device, code, input, inputSize, output, outputSize, returned, overlapped);
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
  };
  if (code != kLockVolumeCode) {
    return g_real.DeviceIoControl(device, code, input, inputSize, output, outputSize, returned, overlapped);
  }
  bool ignoreLocked = false;
  try {
    ignoreLocked = CAgentOptions::Instance().IsHotAddIgnoreLockedVolumes();
  } catch (...) {
  }
  return LockVolumeWithRetry(code, IsOpenActive(), ignoreLocked, call, [] { Sleep(100); }) ? TRUE : FALSE;
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  // The libraries never displace the program's crash handling.
  if (filter == &crash::win32::TopLevelExceptionFilter) return g_real.SetUnhandledExceptionFilter(filter);
  return &crash::win32::TopLevelExceptionFilter;
}

int WSAAPI connect(SOCKET s, const sockaddr* name, int length) {
  std::optional<std::string> moved;
  try {
    moved = SubstituteVicPort(name, length, GetVicPort());
  } catch (...) {
  }
  if (moved) return g_real.connect(s, reinterpret_cast<const sockaddr*>(moved->data()), 16);
  return g_real.connect(s, name, length);
}

int WSAAPI WSAStartup(WORD version, LPWSADATA data) {
  g_real.WSAStartup(version, data);
  return 0;
}

// Winsock stays usable for the rest of the process.
int WSAAPI WSACleanup() { return 0; }

template <class C, class OpenFn, class CreateFn>
LSTATUS OpenVolatileKey(HKEY key, const C* subKey, DWORD options, REGSAM access, PHKEY result, OpenFn open,
                        CreateFn create) {
  const LSTATUS status = open(key, subKey, options, access, result);
  if (!IsRegRedirectionEnabled() || key != HKEY_LOCAL_MACHINE || !IsVolatileKeyName(subKey) || result == nullptr) {
    return status;
  }
  if (status != ERROR_SUCCESS &&
      create(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, result, nullptr) !=
          ERROR_SUCCESS) {
    return status;
  }
  try {
    AddRegistryKey(*result);
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  return OpenVolatileKey(key, subKey, options, access, result, g_real.RegOpenKeyExA, &::RegCreateKeyExA);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  return OpenVolatileKey(key, subKey, options, access, result, g_real.RegOpenKeyExW, &::RegCreateKeyExW);
}

template <class C>
bool AnswerHostIdentifier(HKEY key, const C* name, const C* uuidHost, LPBYTE data, LPDWORD size, const void* value,
                          std::uint32_t bytes) {
  if (!IsRegRedirectionEnabled() || name == nullptr || data == nullptr || size == nullptr) return false;
  bool isName = true;
  for (std::size_t i = 0;; ++i) {
    if (name[i] != uuidHost[i]) {
      isName = false;
      break;
    }
    if (name[i] == 0) break;
  }
  bool tracked = false;
  try {
    tracked = isName && HasRegistryKey(key);
  } catch (...) {
  }
  const std::uint32_t given = *size;
  if (!AnswersHostIdentifier(true, &given, bytes == kHostIdentifierWideBytes, isName, tracked)) return false;
  std::memcpy(data, value, bytes);
  *size = bytes;
  return true;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (AnswerHostIdentifier(key, name, kHostIdentifierValue, data, size, kHostIdentifier, kHostIdentifierBytes)) {
    return ERROR_SUCCESS;
  }
  return g_real.RegQueryValueExA(key, name, reserved, type, data, size);
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (AnswerHostIdentifier(key, name, L"UUIDHost", data, size, kHostIdentifierWide, kHostIdentifierWideBytes)) {
    return ERROR_SUCCESS;
  }
  return g_real.RegQueryValueExW(key, name, reserved, type, data, size);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  try {
    RemoveRegistryKey(key);
  } catch (...) {
  }
  return g_real.RegCloseKey(key);
}

BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
  const BOOL ok = g_real.GetUserNameW(buffer, size);
  if (ok && IsLibraryCreation() && buffer != nullptr && size != nullptr) FoldUserName(buffer, *size);
  return ok;
}

}  // namespace seam

std::wstring RedirectTempPath(const wchar_t* path) {
  std::wstring copy = path != nullptr ? std::wstring(path) : std::wstring();
  win::GetTempRedirectionManager().RedirectPath(copy);
  return copy;
}

std::string RedirectTempPath(const char* path) {
  if (path == nullptr) return std::string();
  const std::optional<std::wstring> wide = AnsiToWide(path);
  if (!wide) throw exc::runtime_exc_t("The path cannot be converted from the ANSI code page.");
  const std::optional<std::string> narrow = WideToAnsi(RedirectTempPath(wide->c_str()));
  if (!narrow) throw exc::runtime_exc_t("The path cannot be converted to the ANSI code page.");
  return *narrow;
}

bool FixUtf8TempPath(std::wstring& path) {
  const std::optional<std::string> bytes = WidenedUtf8Candidate(path);
  if (!bytes) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(), static_cast<int>(bytes->size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  std::wstring decoded(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(), static_cast<int>(bytes->size()),
                          decoded.data(), n) != n) {
    return false;
  }
  path = std::move(decoded);
  return true;
}

namespace {

struct row_t {
  const char* module;
  const char* function;
  void* replacement;
  void** trampoline;
};

#define EXTRACT_HOOK_ROW(module, name) \
  row_t { module, #name, reinterpret_cast<void*>(&seam::name), reinterpret_cast<void**>(&g_real.name) }
#define EXTRACT_STARTUP_ROW(module, name)                                              \
  row_t {                                                                              \
    module, #name, reinterpret_cast<void*>(&startup::name##Replacement),               \
        reinterpret_cast<void**>(&startup::Real().name)                                \
  }

// The replaced functions in their order; the library-loading, message-wait
// and message-box replacements are the start-up adaptations'
// (startup_replacements.h).
std::vector<row_t> Rows() {
  return {
      EXTRACT_HOOK_ROW("kernel32.dll", CreateFileA),
      EXTRACT_HOOK_ROW("kernel32.dll", CreateFileW),
      EXTRACT_HOOK_ROW("kernel32.dll", ReadFile),
      EXTRACT_HOOK_ROW("kernel32.dll", WriteFile),
      EXTRACT_HOOK_ROW("kernel32.dll", WriteFileEx),
      EXTRACT_HOOK_ROW("kernel32.dll", DeleteFileA),
      EXTRACT_HOOK_ROW("kernel32.dll", DeleteFileW),
      EXTRACT_HOOK_ROW("kernel32.dll", FindFirstFileA),
      EXTRACT_HOOK_ROW("kernel32.dll", FindFirstFileW),
      EXTRACT_HOOK_ROW("kernel32.dll", FindFirstFileExA),
      EXTRACT_HOOK_ROW("kernel32.dll", FindFirstFileExW),
      EXTRACT_HOOK_ROW("kernel32.dll", MoveFileA),
      EXTRACT_HOOK_ROW("kernel32.dll", MoveFileW),
      EXTRACT_HOOK_ROW("kernel32.dll", MoveFileExA),
      EXTRACT_HOOK_ROW("kernel32.dll", MoveFileExW),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFileAttributesA),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFileAttributesW),
      EXTRACT_HOOK_ROW("kernel32.dll", SetFileAttributesA),
      EXTRACT_HOOK_ROW("kernel32.dll", SetFileAttributesW),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFileAttributesExA),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFileAttributesExW),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFullPathNameA),
      EXTRACT_HOOK_ROW("kernel32.dll", GetFullPathNameW),
      EXTRACT_HOOK_ROW("kernel32.dll", CloseHandle),
      EXTRACT_HOOK_ROW("kernel32.dll", CreateDirectoryA),
      EXTRACT_HOOK_ROW("kernel32.dll", CreateDirectoryW),
      EXTRACT_HOOK_ROW("kernel32.dll", RemoveDirectoryA),
      EXTRACT_HOOK_ROW("kernel32.dll", RemoveDirectoryW),
      EXTRACT_HOOK_ROW("kernel32.dll", QueryPerformanceCounter),
      EXTRACT_STARTUP_ROW("kernel32.dll", LoadLibraryA),
      EXTRACT_STARTUP_ROW("kernel32.dll", LoadLibraryW),
      EXTRACT_STARTUP_ROW("kernel32.dll", LoadLibraryExA),
      EXTRACT_STARTUP_ROW("kernel32.dll", LoadLibraryExW),
      EXTRACT_HOOK_ROW("kernel32.dll", DeviceIoControl),
      EXTRACT_HOOK_ROW("kernel32.dll", SetUnhandledExceptionFilter),
      EXTRACT_HOOK_ROW("ws2_32.dll", connect),
      EXTRACT_HOOK_ROW("ws2_32.dll", WSAStartup),
      EXTRACT_HOOK_ROW("ws2_32.dll", WSACleanup),
      EXTRACT_HOOK_ROW("Advapi32.dll", RegOpenKeyExA),
      EXTRACT_HOOK_ROW("Advapi32.dll", RegOpenKeyExW),
      EXTRACT_HOOK_ROW("Advapi32.dll", RegQueryValueExA),
      EXTRACT_HOOK_ROW("Advapi32.dll", RegQueryValueExW),
      EXTRACT_HOOK_ROW("Advapi32.dll", RegCloseKey),
      EXTRACT_STARTUP_ROW("user32.dll", MsgWaitForMultipleObjectsEx),
      EXTRACT_STARTUP_ROW("user32.dll", MessageBoxA),
      EXTRACT_STARTUP_ROW("user32.dll", MessageBoxW),
      EXTRACT_HOOK_ROW("Advapi32.dll", GetUserNameW),
  };
}

#undef EXTRACT_HOOK_ROW
#undef EXTRACT_STARTUP_ROW

}  // namespace

CWin32Hook::CWin32Hook() {
  const std::vector<row_t> rows = Rows();
  m_hooks.resize(rows.size());
  m_stdoutSocket = CSocketForStdout::Instance();
  g_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
  g_stderr = GetStdHandle(STD_ERROR_HANDLE);
  logging::trace_t trace(logging::channels::dsk(), "Installing WinAPI redirection");
  try {
    // Prepared before any replacement runs, as its preparation calls the
    // functions about to be replaced. Its folder is made now: once a
    // connection sets its tag, every path inside the folder, the folder
    // itself included, moves into the tagged folder, which cannot be made
    // while its parent is missing.
    std::error_code ignored;
    std::filesystem::create_directories(
        util::fs_path_from_wstr(win::GetTempRedirectionManager().GetRedirectedFolder()), ignored);
    std::int32_t status = kit::Initialize();
    if (status != kit::kOk && status != kit::kAlreadyInitialized) {
      throw exc::CMinHookExc("Failed to initialize MinHook library.", status);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      m_hooks[i] = std::make_shared<APIHook>(rows[i].module, rows[i].function, rows[i].replacement);
      *rows[i].trampoline = m_hooks[i]->GetTrampoline();
    }
    status = kit::EnableAllHooks();
    if (status != kit::kOk) throw exc::CMinHookExc("Failed to enable all hooks.", status);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    ReleaseHooks(m_hooks);
    exc::rethrow_with_trace("Failed to install WinAPI redirection", e);
  }
}

CWin32Hook::~CWin32Hook() {
  logging::channels::dsk().info("Uninstalling redirection adapters");
  try {
    const std::int32_t status = kit::DisableAllHooks();
    if (status != kit::kOk) throw exc::CMinHookExc("Failed to disable all hooks.", status);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("CWin32Hook::~CWin32Hook", e);
  }
  m_stdoutSocket.reset();
  ReleaseHooks(m_hooks);
}

}  // namespace disklib::hook
