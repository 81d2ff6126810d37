// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system's socket interface for both builds' sources (headers hold
// sockets as net/socket_handle.h has them): BSD sockets on Linux, Winsock
// on Windows. Shared net code includes this header and no platform header
// of its own; what the two differ in goes through net::sock.
#ifdef _WIN32
#include "core/win/windows_api.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "net/socket_handle.h"

namespace net::sock {

#ifdef _WIN32
static_assert(std::is_same_v<handle_t, SOCKET> && kNoSocket == INVALID_SOCKET);
#endif

// An IPv4 socket of this type and protocol, not inherited by child
// processes (Winsock is started first on Windows); kNoSocket on refusal,
// last_error() telling why.
handle_t open(int type, int protocol);
// Before the first resolver or socket call of a process: Winsock started
// on Windows (net::sock::open does so itself); nothing on Linux.
void ensure_started();
// The calling thread's last socket error: errno, or WSAGetLastError().
int last_error();
// A call that would have blocked: EAGAIN, or WSAEWOULDBLOCK.
bool is_would_block(int error);
// A read error that means the connection ended: WSAECONNABORTED on
// Windows (the stack gave the connection up); none on Linux.
bool is_connection_aborted(int error);
// A receive on a socket this side has shut down: WSAESHUTDOWN on Windows;
// none on Linux, where such a receive gives the end of the stream.
bool is_shut_down(int error);
// A bound address that another socket holds: EADDRINUSE, WSAEADDRINUSE.
bool is_address_in_use(int error);
// Binding a port this process may not use: EACCES, WSAEACCES.
bool is_access_denied(int error);
// A connect refused or not answered in time.
bool is_refused_or_timed_out(int error);
// A connect whose address pair is in use (Linux also says EADDRNOTAVAIL).
bool is_address_pair_in_use(int error);
int close(handle_t socket);
// Both directions; the handle stays open.
int shutdown_both(handle_t socket);
// 0, or -1 with last_error() set.
int set_non_blocking(handle_t socket);

// One send or receive of at most `size` bytes (callers keep to 2^31 - 1):
// the count, or -1 with last_error() set. A send never raises SIGPIPE.
// `dontWait`: this call does not block even when the socket does.
std::int64_t send(handle_t socket, const void* data, std::size_t size, bool dontWait);
std::int64_t recv(handle_t socket, void* buffer, std::size_t size, bool dontWait);

// Waits until the socket is writable (or readable, which includes the end
// of the stream and an error), at most `timeoutMs` (negative: no limit):
// 1 ready, 0 timed out, -1 failed with last_error() set (EINTR included).
int wait_ready(handle_t socket, bool write, int timeoutMs);

// accept, the new socket not inherited by child processes.
handle_t accept(handle_t socket, sockaddr* address, socklen_t* length);
// ioctl, or ioctlsocket: the result, negative with last_error() set.
int ioctl(handle_t socket, unsigned long command, void* argument);
// The flag that keeps a send from raising SIGPIPE (Windows has no such signal).
#ifdef _WIN32
inline constexpr int kNoSignal = 0;
#else
inline constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

#ifdef _WIN32
// Winsock's recv, which tests replace to meet errors a loopback peer cannot
// cause (WSAECONNABORTED); null puts the system's back. Returns the previous.
using recv_call_t = int (*)(SOCKET socket, char* buffer, int size, int flags);
recv_call_t set_recv_call(recv_call_t call);
#endif

// The handle as performance events and log lines show it.
inline std::int32_t id_of(handle_t socket) { return static_cast<std::int32_t>(socket); }

// The resolver's text for a getaddrinfo code.
std::string resolver_error_text(int code);

}  // namespace net::sock
