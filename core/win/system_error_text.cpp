// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/system_error_text.h"

#include <cstdio>
#include <system_error>

#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace win {
namespace {

// Turns Win32, WinINet and NT status codes into UTF-8 text through FormatMessage, with fallbacks
// for codes that have no text. GetSystemErrorText tries the system's English messages, then the
// loaded WinINet module, then the standard library. NT statuses take another path:
// NtStatusToHresult forms an HRESULT, ComErrorText looks it up in the ANSI code page and
// AnsiToUtf8 converts the result.
constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
constexpr DWORD kFromModule = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER;
constexpr DWORD kEnglishUs = 0x409;
constexpr std::uint32_t kWinInetFirst = 12000;
constexpr std::uint32_t kWinInetLast = 12175;

// A buffer FormatMessage allocated, released on every way out.
template <class Char>
class local_text_t {
 public:
  local_text_t() = default;
  ~local_text_t() {
    // FormatMessage allocates with LocalAlloc, so LocalFree is the matching release.
    if (m_text != nullptr) LocalFree(m_text);
  }
  // A copy would hold the same pointer and free the buffer twice.
  local_text_t(const local_text_t&) = delete;
  local_text_t& operator=(const local_text_t&) = delete;
  Char** out() { return &m_text; }
  const Char* get() const { return m_text; }

 private:
  Char* m_text = nullptr;
};

std::string FormatWide(DWORD flags, const void* source, std::uint32_t code, DWORD language) {
  local_text_t<wchar_t> buffer;
  // With the allocate flag FormatMessage stores a pointer through this argument instead of text,
  // so the address of the pointer is passed, cast to a string pointer. The size of 0 sets no
  // minimum allocation.
  const DWORD length = FormatMessageW(flags, source, code, language, reinterpret_cast<LPWSTR>(buffer.out()), 0,
                                      nullptr);
  if (length == 0 || buffer.get() == nullptr) return std::string();
  return util::wstr_to_utf8(std::wstring(buffer.get(), length));
}

// Text in the ANSI code page as UTF-8; kept as it is when it does not convert.
std::string AnsiToUtf8(const std::string& text) {
  if (text.empty()) return text;
  // This call only measures. Rejecting invalid bytes makes a text that is not in the code page
  // fail here and come back unchanged, where the default would replace characters silently.
  const int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (wide <= 0) return text;
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          converted.data(), wide) != wide)
    return text;
  return util::wstr_to_utf8(converted);
}

// What the COM error object says for an HRESULT.
std::string ComErrorText(std::uint32_t hresult) {
  local_text_t<char> buffer;
  const DWORD length = FormatMessageA(kFromSystem, nullptr, hresult, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<LPSTR>(buffer.out()), 0, nullptr);
  if (length > 0 && buffer.get() != nullptr) {
    std::string text(buffer.get(), length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A message made only of line breaks is empty by now and takes the fallback too.
    if (!text.empty()) return text;
  }
  char fallback[40];
  // The longest result is 16 characters of text, 8 hex digits and the null, 25 in all, so it fits
  // the 40 bytes.
  std::snprintf(fallback, sizeof fallback, "Unknown error 0x%lX", static_cast<unsigned long>(hresult));
  return fallback;
}

}  // namespace

std::string GetSystemErrorText(std::uint32_t code) {
  std::string text = FormatWide(kFromSystem, nullptr, code, kEnglishUs);
  if (!text.empty()) return text;
  // Both bounds belong to the range: 12000 and 12175 are still looked up in the module.
  if (code >= kWinInetFirst && code <= kWinInetLast) {
    // Only a module the process already has: the look-up loads nothing.
    if (const HMODULE wininet = GetModuleHandleW(L"wininet.dll")) {
      // Language 0 lets FormatMessage search its default order of languages, while the system
      // look-up above accepts US English alone.
      text = FormatWide(kFromModule, wininet, code, 0);
      if (!text.empty()) return text;
    }
  }
  return AnsiToUtf8(std::system_category().message(static_cast<int>(code)));
}

std::string GetErrorMessage(std::uint32_t code) { return util::TrimNewline(GetSystemErrorText(code)); }

std::uint32_t NtStatusToHresult(std::uint32_t status) {
  using to_dos_error_t = ULONG(WINAPI*)(LONG);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto toDosError = ntdll != nullptr ? reinterpret_cast<to_dos_error_t>(
                                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")))
                                           : nullptr;
  // Sets bit 28, which marks an NT status carried in an HRESULT: 0xC0000022 becomes 0xD0000022.
  if (toDosError == nullptr) return status | 0x10000000u;
  const ULONG code = toDosError(static_cast<LONG>(status));
  if (code == 0) return 0;
  // Only the low 16 bits hold the code. Status 0xC0000022 maps to Win32 code 5 and gives
  // 0x80070005.
  return 0x80070000u | (code & 0xFFFFu);
}

std::string GetNtStatusText(std::uint32_t status) { return AnsiToUtf8(ComErrorText(NtStatusToHresult(status))); }

}  // namespace win
