// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket_api.h"

#include <atomic>

#include "core/win/winsock.h"

namespace net::sock {
namespace {

// Maps the net::sock interface onto Winsock. Receives go through the g_recv pointer, which starts
// at this function and returns to it, while sends go straight to the system. Winsock takes int
// lengths and answers SOCKET_ERROR, so send and recv narrow the size and widen the result to the
// shared 64-bit count. A call that must not wait is made from a mode switch before it and another
// after it.
int system_recv(SOCKET socket, char* buffer, int size, int flags) { return ::recv(socket, buffer, size, flags); }

std::atomic<recv_call_t> g_recv{system_recv};

}  // namespace

// Null becomes system_recv before the exchange, so the pointer can be called at any moment, and
// the atomic exchange allows a swap while other threads load it.
recv_call_t set_recv_call(recv_call_t call) { return g_recv.exchange(call != nullptr ? call : system_recv); }

handle_t open(int type, int protocol) {
  win::EnsureWinsock();
  // Overlapped-capable, as socket() makes them, and kept from child processes.
  return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void ensure_started() { win::EnsureWinsock(); }

int last_error() { return ::WSAGetLastError(); }

bool is_would_block(int error) { return error == WSAEWOULDBLOCK; }

bool is_connection_aborted(int error) { return error == WSAECONNABORTED; }

bool is_shut_down(int error) { return error == WSAESHUTDOWN; }

bool is_address_in_use(int error) { return error == WSAEADDRINUSE; }

bool is_access_denied(int error) { return error == WSAEACCES; }

bool is_refused_or_timed_out(int error) { return error == WSAECONNREFUSED || error == WSAETIMEDOUT; }

bool is_address_pair_in_use(int error) { return error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL; }

int close(handle_t socket) { return ::closesocket(socket); }

int shutdown_both(handle_t socket) { return ::shutdown(socket, SD_BOTH); }

int set_non_blocking(handle_t socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0 ? 0 : -1;
}

namespace {

// Winsock has no per-call MSG_DONTWAIT: the socket is switched to
// non-blocking mode for the one call and back, its error kept.
template <class Call>
std::int64_t without_waiting(handle_t socket, bool dontWait, Call call) {
  if (!dontWait) return call();
  u_long mode = 1;
  if (::ioctlsocket(socket, FIONBIO, &mode) != 0) return -1;
  const std::int64_t result = call();
  const int error = ::WSAGetLastError();
  // The socket is left in blocking mode, whatever its mode was before, so dontWait belongs to
  // sockets that are otherwise kept blocking.
  mode = 0;
  ::ioctlsocket(socket, FIONBIO, &mode);
  ::WSASetLastError(error);
  return result;
}

}  // namespace

// Windows has no SIGPIPE: a send to a peer that has gone only fails.
std::int64_t send(handle_t socket, const void* data, std::size_t size, bool dontWait) {
  return without_waiting(socket, dontWait, [&] {
    const int result = ::send(socket, static_cast<const char*>(data), static_cast<int>(size), 0);
    return result == SOCKET_ERROR ? std::int64_t{-1} : std::int64_t{result};
  });
}

std::int64_t recv(handle_t socket, void* buffer, std::size_t size, bool dontWait) {
  return without_waiting(socket, dontWait, [&] {
    const int result = g_recv.load()(socket, static_cast<char*>(buffer), static_cast<int>(size), 0);
    // Zero from a receive passes through unchanged, because it marks the end of the stream and
    // must stay distinct from a failure.
    return result == SOCKET_ERROR ? std::int64_t{-1} : std::int64_t{result};
  });
}

// Winsock's descriptor sets hold handles, not bit positions: any handle works.
int wait_ready(handle_t socket, bool write, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Splits the milliseconds into whole seconds and a rest in microseconds: 1500 gives 1 and
  // 500000. For a negative time select gets a null pointer instead, which means no limit.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int result = ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                              timeoutMs < 0 ? nullptr : &limit);
  return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
}

handle_t accept(handle_t socket, sockaddr* address, socklen_t* length) {
  return ::accept(socket, address, length);
}

// ioctlsocket works on a u_long, so the argument must point to one, whatever the command.
int ioctl(handle_t socket, unsigned long command, void* argument) {
  return ::ioctlsocket(socket, static_cast<long>(command), static_cast<u_long*>(argument)) == 0 ? 0 : -1;
}

std::string resolver_error_text(int code) { return ::gai_strerrorA(code); }

}  // namespace net::sock
