// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/connection_stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace kolvavi::detail {

bool stream_ended(net::sock::handle_t socket) {
  char byte = 0;
  const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace kolvavi::detail
