// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/nonblocking_socket.h"
#include "net/net_exceptions.h"
#include "net/socket_api.h"

namespace net {

// Supplies the Linux half of the socket. The constructor opens a descriptor or throws, and waits
// are answered by poll, which needs no event objects, so the hooks that manage them have nothing
// to do here.
nonblocking_socket_t::nonblocking_socket_t() {
  m_socket = sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == sock::kNoSocket) throw tcp::tcp_exc_t("Failed to create SOCKET object.", sock::last_error());
}

void nonblocking_socket_t::ReleaseEvents() {}

void nonblocking_socket_t::WakeWaiters() {}

void nonblocking_socket_t::RenewAfterFailedConnect() {}

// Translates the three answers of the wait: 1 gives true, 0 gives false, and -1 throws, a wait cut
// short by a signal included.
bool nonblocking_socket_t::WaitReady(bool write, int timeoutMs, const char* operation) const {
  const int result = sock::wait_ready(GetSocket(), write, timeoutMs);
  if (result < 0)
    throw exc::runtime_exc_t(std::string("nonblocking_socket_t::") + operation + " failed: %1",
                             util::to_str(sock::last_error()));
  // An error or a hang-up ends either wait: the next call reports it.
  return result > 0;
}

}  // namespace net
