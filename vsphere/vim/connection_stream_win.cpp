// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/connection_stream.h"

#include "core/win/windows_api.h"
#include <winsock2.h>

namespace kolvavi::detail {

// Winsock has no per-call MSG_DONTWAIT, and the library's socket may be
// blocking: the peek runs only once the socket is readable.
bool stream_ended(net::sock::handle_t socket) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = POLLRDNORM;
  const int ready = ::WSAPoll(&entry, 1, 0);
  if (ready < 0) return ::WSAGetLastError() != WSAEINTR;
  if (ready == 0) return false;
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return true;
  char byte = 0;
  const int peeked = ::recv(entry.fd, &byte, 1, MSG_PEEK);
  if (peeked >= 0) return peeked == 0;
  const int error = ::WSAGetLastError();
  return error != WSAEWOULDBLOCK && error != WSAEINTR;
}

}  // namespace kolvavi::detail
