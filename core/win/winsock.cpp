// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/winsock.h"

#include <mutex>

// <windows.h> first, through the header that undoes its renaming macros.
#include "core/win/windows_api.h"
#include <winsock2.h>

#include "core/exc/win_sys_exc.h"

namespace win {

void EnsureWinsock() {
  static std::mutex lock;
  static bool started = false;
  std::lock_guard<std::mutex> guard(lock);
  if (started) return;
  WSADATA data = {};
  const int status = WSAStartup(MAKEWORD(2, 2), &data);
  if (status != 0) throw exc::win_sys_exc_t("Failed to start Windows Sockets.", status);
  started = true;
}

}  // namespace win
