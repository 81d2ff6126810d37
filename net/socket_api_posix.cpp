// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace net::sock {

// Maps the net::sock interface onto the BSD socket calls and turns their negative results into
// kNoSocket or -1, while errno keeps the reason. A caller reads last_error() straight after the
// failing call, since a later library call may overwrite it. The predicates take the code as an
// argument and do not look at errno, so a saved code can still be classified later.
handle_t open(int type, int protocol) {
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  return socket < 0 ? kNoSocket : socket;
}

void ensure_started() {}

int last_error() { return errno; }

// POSIX lets the two codes have different values, so both are tested.
bool is_would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool is_connection_aborted(int) { return false; }

bool is_shut_down(int) { return false; }

bool is_address_in_use(int error) { return error == EADDRINUSE; }

bool is_access_denied(int error) { return error == EACCES; }

bool is_refused_or_timed_out(int error) { return error == ECONNREFUSED || error == ETIMEDOUT; }

bool is_address_pair_in_use(int error) { return error == EADDRINUSE || error == EADDRNOTAVAIL; }

int close(handle_t socket) { return ::close(socket); }

int shutdown_both(handle_t socket) { return ::shutdown(socket, SHUT_RDWR); }

int set_non_blocking(handle_t socket) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and
  // O_NONBLOCK is added to them.
  const int flags = ::fcntl(socket, F_GETFL);
  return flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

std::int64_t send(handle_t socket, const void* data, std::size_t size, bool dontWait) {
  return ::send(socket, data, size, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
}

std::int64_t recv(handle_t socket, void* buffer, std::size_t size, bool dontWait) {
  return ::recv(socket, buffer, size, dontWait ? MSG_DONTWAIT : 0);
}

// poll, so that any descriptor number works.
int wait_ready(handle_t socket, bool write, int timeoutMs) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = write ? POLLOUT : POLLIN;
  // poll reports an error or a hang-up even when it was not asked for, so both count as ready and
  // the caller's next call meets them.
  const int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

handle_t accept(handle_t socket, sockaddr* address, socklen_t* length) {
  const int accepted = ::accept4(socket, address, length, SOCK_CLOEXEC);
  return accepted < 0 ? kNoSocket : accepted;
}

int ioctl(handle_t socket, unsigned long command, void* argument) { return ::ioctl(socket, command, argument); }

std::string resolver_error_text(int code) { return ::gai_strerror(code); }

}  // namespace net::sock
