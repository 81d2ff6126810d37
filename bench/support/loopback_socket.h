// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Blocking socket calls for benchmark servers on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace benchsupport {

inline void send_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// False when the peer closed before the first byte; a close after it throws.
inline bool recv_all_or_end(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  const std::size_t wanted = size;
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) {
      if (size == wanted) return false;
      throw std::runtime_error("recv failed");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline void recv_all(int fd, void* data, std::size_t size) {
  if (!recv_all_or_end(fd, data, size)) throw std::runtime_error("recv failed");
}

inline std::uint32_t u32_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// A listening socket on a free port of 127.0.0.1; `port` gets the port.
inline int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace benchsupport
