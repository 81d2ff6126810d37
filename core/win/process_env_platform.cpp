// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows form of the process environment: the host name through
// Winsock, the current folder through the system's calls.
#include <winsock2.h>

#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/process_env.h"
#include "core/win/windows_api.h"
#include "core/win/winsock.h"

namespace win::platform {

bool LocalHostName(std::string& name) {
  // Windows refuses gethostname before Winsock is started; the computer's
  // own name is the answer when it still fails.
  try {
    win::EnsureWinsock();
    char buffer[256] = {};
    if (::gethostname(buffer, 255) == 0 && buffer[0] != '\0') {
      name.assign(buffer);
      return true;
    }
  } catch (const std::exception&) {
  }
  char computer[256] = {};
  DWORD size = sizeof(computer);
  if (!GetComputerNameExA(ComputerNameDnsHostname, computer, &size)) return false;
  name.assign(computer, size);
  return true;
}

std::wstring GetCurrentFolder(const std::string& failureText) {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) throw exc::win_sys_exc_t(failureText, static_cast<std::int32_t>(GetLastError()));
  std::vector<wchar_t> buffer(size + 1);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size())
    throw exc::win_sys_exc_t(failureText, static_cast<std::int32_t>(length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW));
  return std::wstring(buffer.data(), length);
}

void SetCurrentFolder(const std::wstring& folder, const std::string& failureText) {
  if (!SetCurrentDirectoryW(folder.c_str())) throw exc::win_sys_exc_t(failureText, static_cast<std::int32_t>(GetLastError()));
}

}  // namespace win::platform
