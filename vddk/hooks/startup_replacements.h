// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/win/windows_api.h"

// Windows build: the replacements of the library-loading, message-wait and
// message-box functions the redirection set installs, and what they read.
// Each calls the real function through the trampoline kept in Real(): the
// system's export until the redirection puts its trampolines in, or a test
// its fake.
namespace disklib::hook::startup {

struct real_functions_t {
  decltype(&::LoadLibraryA) LoadLibraryA = nullptr;
  decltype(&::LoadLibraryW) LoadLibraryW = nullptr;
  decltype(&::LoadLibraryExA) LoadLibraryExA = nullptr;
  decltype(&::LoadLibraryExW) LoadLibraryExW = nullptr;
  decltype(&::MsgWaitForMultipleObjectsEx) MsgWaitForMultipleObjectsEx = nullptr;
  decltype(&::MessageBoxA) MessageBoxA = nullptr;
  decltype(&::MessageBoxW) MessageBoxW = nullptr;
};
real_functions_t& Real();

// A listed DLL name loads from the library folder (dll_check_list.h); the
// first successful load of vixDiskLib.dll, diskLibPlugin.dll and
// vixDiskLibVim.dll runs its start-up adaptation. A failure after the load
// is logged ("dsk") and the module returned.
HMODULE WINAPI LoadLibraryAReplacement(LPCSTR name);
HMODULE WINAPI LoadLibraryWReplacement(LPCWSTR name);
// A resolved name loads with LOAD_WITH_ALTERED_SEARCH_PATH in place of the
// LOAD_LIBRARY_SEARCH_* flags; a data-file or resource load is adapted
// never, a vixDiskLib.dll loaded this way neither.
HMODULE WINAPI LoadLibraryExAReplacement(LPCSTR name, HANDLE file, DWORD flags);
HMODULE WINAPI LoadLibraryExWReplacement(LPCWSTR name, HANDLE file, DWORD flags);
// On the thread of a running disk open only: the wait's time-out becomes
// "WaitForMultipleObjectsTimeoutSec" when that is set, and once the open
// has run longer than "VDLOpenTimeoutSec" the wait fails at once with
// ERROR_ACCESS_DENIED.
DWORD WINAPI MsgWaitForMultipleObjectsExReplacement(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                                    DWORD wakeMask, DWORD flags);
// On the thread of an open that has run too long: 0, nothing shown.
int WINAPI MessageBoxAReplacement(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int WINAPI MessageBoxWReplacement(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The open watch: the thread making the library's disk open call (0 when
// none runs) and the GetTickCount value at its start, as the hooked
// interface keeps them (process_services.h); read without a lock: one
// writer, and a stale value only delays the time-out. Tests put a source of
// their own in.
struct open_watch_t {
  std::uint32_t threadId = 0;
  std::uint32_t startTick = 0;
};
using open_watch_source_t = open_watch_t (*)();
// Null puts back the hooked interface's watch. Returns the previous source.
open_watch_source_t SetOpenWatchSource(open_watch_source_t source);

// Whether each module's adaptation has run (set before it runs, never reset).
bool IsVixDiskLibHandled();
bool IsDiskLibPluginHandled();
bool IsVixDiskLibVimHandled();

}  // namespace disklib::hook::startup
