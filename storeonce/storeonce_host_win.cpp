// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_conv.h"
#include "core/win/log_settings.h"
#include "core/win/os_facts.h"
#include "core/win/windows_api.h"
#include "storeonce/storeonce_host.h"

namespace storeonce {

const wchar_t kNullDevice[] = L"nul";

std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

namespace platform {

std::string OsDescription() { return win::GetOsVersionText(); }

std::wstring LogFolderFile(const std::wstring& relative) {
  return util::utf8_to_wstr(win::GetLogFilePath(util::wstr_to_utf8(relative)));
}

}  // namespace platform
}  // namespace storeonce
