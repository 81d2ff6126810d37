// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/com_exc.h"

#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace exc {

std::string com_error_text(std::int32_t hresult) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hresult), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  if (length == 0 || text == nullptr) return std::string();
  std::wstring wide(text, length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  return util::wstr_to_utf8_safe(wide);
}

}  // namespace exc
