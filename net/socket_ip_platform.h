// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "net/socket_handle.h"

// What api::CSocketIP does differently in the two builds, for its sources
// only: socket_ip_posix.cpp and socket_ip_win.cpp.
namespace api::platform {

// " Errno error: [<error>].", the suffix of most failure texts.
std::string errno_suffix(int error);
// "Cannot create socket": with the errno suffix on Linux, as a Windows
// system error carrying the code on Windows.
[[noreturn]] void throw_create_failed(int error);
// "setsockopt failed to set TCP_NODELAY", the same way.
[[noreturn]] void throw_no_delay_failed(int error);
// A failed read or write call: "Error in %1 (errno: %2)" with the Linux
// build's signature text; on Windows "Error in %1" with the operation as the
// compiler spells it, as a Windows system error.
[[noreturn]] void throw_call_failed(const char* signature, const char* compilerSignature, int error);
// Before the first bind: Windows asks for exclusive use of the port (a
// refusal is only logged); nothing on Linux.
void prepare_bind(net::sock::handle_t socket);
// Whether a port the process may not bind is skipped: always on Windows,
// only when the caller asks on Linux.
bool bind_skips_refused(bool asked);
// The text of event 5398 for a failed connect.
std::string connect_failure_event_text(int error);
// Before a connect on a socket whose previous connect failed: on Windows
// such a socket fails every further connect (10053), so it is closed and a
// fresh one takes its place, bound again to the local port the old one had
// when the caller had bound it (`keepPort`; options set before are not
// carried over); Linux connects again on the same descriptor. Returns the
// socket to connect; a failure throws with the socket error as its code.
net::sock::handle_t renew_after_failed_connect(net::sock::handle_t socket, bool keepPort);
// The failure of ConnectToHost, host and collected errors as %1 and %2.
extern const char kConnectToHostFailure[];

}  // namespace api::platform
