// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows form of the module loader: the system's loader and version
// resources.
#include <cstring>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/win_module.h"
#include "core/win/system_error_text.h"
#include "core/win/windows_api.h"

namespace win::platform {
namespace {

// Past the longest path the system takes (32767 characters and its
// terminator) a bigger buffer cannot help.
constexpr DWORD kLongestPath = 32768;

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

}  // namespace

void* LoadModule(const std::wstring& path, const std::string& failureText) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) throw exc::win_sys_exc_t(failureText, LastError());
  return module;
}

void* FindExport(void* module, const char* name, const std::string& failureText) {
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr) throw exc::win_sys_exc_t(failureText, LastError());
  return reinterpret_cast<void*>(address);
}

bool FreeModule(void* module, std::int64_t& code, std::string& error) {
  if (FreeLibrary(static_cast<HMODULE>(module))) return true;
  const DWORD last = GetLastError();
  code = last;
  error = GetErrorMessage(last);
  return false;
}

std::wstring ExecutablePath(const std::string& failureText) {
  // The system cuts a path that does not fit without failing: it fills the
  // buffer, which is then tried again twice as large, for long paths.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) throw exc::win_sys_exc_t(failureText, LastError());
    if (length < size || size >= kLongestPath) return std::wstring(buffer.data());
  }
}

void FileVersion(const std::wstring& path, fixed_file_info_t& info) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) throw exc::win_sys_exc_t("Size of the version resource is unknown.", LastError());
  std::vector<wchar_t> buffer(size, L'\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) {
    throw exc::win_sys_exc_t("GetFileVersionInfo() function call has failed.", LastError());
  }
  void* fixed = nullptr;
  UINT length = 0;
  // A record shorter than its layout is refused: it comes from the file.
  if (!VerQueryValueW(buffer.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO) ||
      fixed == nullptr) {
    throw exc::win_sys_exc_t("Module version cannot be extracted from the version resource.", LastError());
  }
  static_assert(sizeof(VS_FIXEDFILEINFO) == sizeof(fixed_file_info_t));
  std::memcpy(&info, fixed, sizeof(info));
}

}  // namespace win::platform
