// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/win/windows_api.h"

#include <winhttp.h>
// <wingdi.h>'s macro would rename the S3 client's GetObject wherever this
// header stands before it (unity batches, tests).
#undef GetObject

// The WinHTTP calls behind the Windows build's server trust, replaceable so
// that tests can make a transport refuse an option or present another
// certificate. Each follows its system call's contract, last error
// included. Null puts back the system's; each returns the one before.
namespace cpprest_ssl_utils::winhttp {

using set_option_call_t = BOOL (*)(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
using query_option_call_t = BOOL (*)(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
set_option_call_t set_set_option_call(set_option_call_t call);
query_option_call_t set_query_option_call(query_option_call_t call);

// WinHttpSetOption through the seam.
BOOL SetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);

// The notifications the custom trust's status callback asks for: every
// completion, the handle notifications and the sending-request one.
inline constexpr DWORD kTrustCallbackFlags = 0x017E0C10;

// Request handles whose certificate check is still recorded (dropped when
// WinHTTP closes the handle).
std::size_t RecordedRequestCount();

}  // namespace cpprest_ssl_utils::winhttp
