// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/startup_replacements.h"

#include <atomic>
#include <cwctype>
#include <string>
#include <type_traits>

#include "logging/channels.h"
#include "logging/options/options.h"
#include "vddk/hooks/dll_check_list.h"
#include "vddk/hooks/hook_kit.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/startup_adaptations.h"

namespace disklib::hook::startup {

namespace {

// Exchanged, so two threads loading a module at once adapt it only once.
std::atomic<bool> g_vixDiskLibHandled{false};
std::atomic<bool> g_diskLibPluginHandled{false};
std::atomic<bool> g_vixDiskLibVimHandled{false};

open_watch_t HookedInterfaceOpen() { return {GetOpenThreadId(), GetOpenStartTick()}; }
std::atomic<open_watch_source_t> g_openWatch{&HookedInterfaceOpen};

constexpr DWORD kSearchFlags = 0x1F00;        // LOAD_LIBRARY_SEARCH_*
constexpr DWORD kAlteredSearchPath = 0x8;     // LOAD_WITH_ALTERED_SEARCH_PATH
constexpr DWORD kNotAnImageFlags = 0x62;      // the data-file and image-resource loads

template <class Char>
bool EndsWithNoCase(const Char* name, const char* ending) {
  if (!name) return false;
  const std::size_t length = std::char_traits<Char>::length(name);
  const std::size_t endingLength = std::char_traits<char>::length(ending);
  if (length < endingLength) return false;
  const Char* tail = name + (length - endingLength);
  for (std::size_t i = 0; i < endingLength; ++i) {
    const auto c = static_cast<std::uint32_t>(tail[i]);
    const auto e = static_cast<std::uint32_t>(static_cast<unsigned char>(ending[i]));
    const auto lower = [](std::uint32_t x) { return x >= 'A' && x <= 'Z' ? x + ('a' - 'A') : x; };
    if (lower(c) != lower(e)) return false;
  }
  return true;
}

// The adaptation of the module the caller named, the first time it loads.
template <class Char>
void AdaptLoadedModule(const Char* name, HMODULE module, bool withVixDiskLib) {
  // Modules the new one brought with it get the process's hooks as well.
  kit::ApplyHooksToLoadedModules();
  if (withVixDiskLib && !g_vixDiskLibHandled.load() && EndsWithNoCase(name, "vixDiskLib.dll")) {
    if (!g_vixDiskLibHandled.exchange(true)) OnVixDiskLibLoaded(module);
  } else if (!g_diskLibPluginHandled.load() && EndsWithNoCase(name, "diskLibPlugin.dll")) {
    if (!g_diskLibPluginHandled.exchange(true)) OnDiskLibPluginLoaded(module);
  } else if (!g_vixDiskLibVimHandled.load() && EndsWithNoCase(name, "vixDiskLibVim.dll")) {
    if (!g_vixDiskLibVimHandled.exchange(true)) OnVixDiskLibVimLoaded(module);
  }
}

// The folder's path for a listed name; empty when it is not listed, also
// when resolving fails: the load then goes ahead as the caller asked.
template <class Char>
std::basic_string<Char> Resolve(const Char* name) {
  if (!name) return {};
  try {
    return ResolveCheckListDll(std::basic_string<Char>(name));
  } catch (const std::exception&) {
    return {};
  }
}

// The elapsed time in 32 bits, so the tick counter's wrap-around does no
// harm; the limit in 64, so a large option is not cut down to a few seconds.
bool OpenRanTooLong(const open_watch_t& watch) {
  const std::uint32_t elapsed = ::GetTickCount() - watch.startTick;
  return std::uint64_t{elapsed} > std::uint64_t{CAgentOptions::Instance().GetVDLOpenTimeoutSec()} * 1000;
}

bool OnOpenThread(const open_watch_t& watch) { return watch.threadId != 0 && watch.threadId == ::GetCurrentThreadId(); }

}  // namespace

real_functions_t& Real() {
  // From the export tables, never through an import slot, which may hold a
  // replacement by now.
  static real_functions_t functions = [] {
    real_functions_t real;
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    const auto find = [](HMODULE module, const char* name, auto& function) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          reinterpret_cast<void*>(::GetProcAddress(module, name)));
    };
    find(kernel, "LoadLibraryA", real.LoadLibraryA);
    find(kernel, "LoadLibraryW", real.LoadLibraryW);
    find(kernel, "LoadLibraryExA", real.LoadLibraryExA);
    find(kernel, "LoadLibraryExW", real.LoadLibraryExW);
    if (!user && real.LoadLibraryW) user = real.LoadLibraryW(L"user32.dll");
    find(user, "MsgWaitForMultipleObjectsEx", real.MsgWaitForMultipleObjectsEx);
    find(user, "MessageBoxA", real.MessageBoxA);
    find(user, "MessageBoxW", real.MessageBoxW);
    return real;
  }();
  return functions;
}

open_watch_source_t SetOpenWatchSource(open_watch_source_t source) {
  return g_openWatch.exchange(source ? source : &HookedInterfaceOpen);
}

bool IsVixDiskLibHandled() { return g_vixDiskLibHandled.load(); }
bool IsDiskLibPluginHandled() { return g_diskLibPluginHandled.load(); }
bool IsVixDiskLibVimHandled() { return g_vixDiskLibVimHandled.load(); }

HMODULE WINAPI LoadLibraryAReplacement(LPCSTR name) {
  HMODULE module = nullptr;
  const std::string resolved = Resolve(name);
  try {
    module = Real().LoadLibraryA(resolved.empty() ? name : resolved.c_str());
    if (module) AdaptLoadedModule(name, module, true);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("LoadLibraryA hook failed. File name: '%1'", ToLogUtf8(name), e);
  }
  return module;
}

HMODULE WINAPI LoadLibraryWReplacement(LPCWSTR name) {
  HMODULE module = nullptr;
  const std::wstring resolved = Resolve(name);
  try {
    module = Real().LoadLibraryW(resolved.empty() ? name : resolved.c_str());
    if (module) AdaptLoadedModule(name, module, true);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("LoadLibraryW hook failed. File name: '%1'", ToLogUtf8(name), e);
  }
  return module;
}

HMODULE WINAPI LoadLibraryExAReplacement(LPCSTR name, HANDLE file, DWORD flags) {
  HMODULE module = nullptr;
  const std::string resolved = Resolve(name);
  try {
    module = resolved.empty() ? Real().LoadLibraryExA(name, file, flags)
                              : Real().LoadLibraryExA(resolved.c_str(), file, (flags & ~kSearchFlags) | kAlteredSearchPath);
    if (module && (flags & kNotAnImageFlags) == 0) AdaptLoadedModule(name, module, false);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("LoadLibraryExA hook failed. File name: '%1', flags: %2", ToLogUtf8(name),
                                       std::to_string(flags), e);
  }
  return module;
}

HMODULE WINAPI LoadLibraryExWReplacement(LPCWSTR name, HANDLE file, DWORD flags) {
  HMODULE module = nullptr;
  const std::wstring resolved = Resolve(name);
  try {
    module = resolved.empty() ? Real().LoadLibraryExW(name, file, flags)
                              : Real().LoadLibraryExW(resolved.c_str(), file, (flags & ~kSearchFlags) | kAlteredSearchPath);
    if (module && (flags & kNotAnImageFlags) == 0) AdaptLoadedModule(name, module, false);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("LoadLibraryExW hook failed. File name: '%1', flags: %2", ToLogUtf8(name),
                                       std::to_string(flags), e);
  }
  return module;
}

DWORD WINAPI MsgWaitForMultipleObjectsExReplacement(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                                    DWORD wakeMask, DWORD flags) {
  const open_watch_t watch = g_openWatch.load()();
  if (!OnOpenThread(watch)) return Real().MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, flags);
  const auto& options = CAgentOptions::Instance();
  if (const std::int32_t seconds = options.GetWaitForMultipleObjectsTimeoutSec(); seconds != 0) {
    const std::uint64_t ms = std::uint64_t{static_cast<std::uint32_t>(seconds)} * 1000;
    milliseconds = ms >= INFINITE ? INFINITE : static_cast<DWORD>(ms);
  }
  if (OpenRanTooLong(watch)) {
    logging::channels::dsk().error("The VDL_Open operation timed out. Interrupting MsgWaitForMultipleObjectsEx");
    ::SetLastError(ERROR_ACCESS_DENIED);
    return WAIT_FAILED;
  }
  return Real().MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, flags);
}

int WINAPI MessageBoxAReplacement(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const open_watch_t watch = g_openWatch.load()();
  if (OnOpenThread(watch) && OpenRanTooLong(watch)) return 0;
  return Real().MessageBoxA(owner, text, caption, type);
}

int WINAPI MessageBoxWReplacement(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const open_watch_t watch = g_openWatch.load()();
  if (OnOpenThread(watch) && OpenRanTooLong(watch)) return 0;
  return Real().MessageBoxW(owner, text, caption, type);
}

}  // namespace disklib::hook::startup
