// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Blocking socket calls for benchmark servers and raw loops on 127.0.0.1, in
// both builds: BSD sockets or Winsock through net's socket calls.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "net/socket_api.h"
#ifndef _WIN32
// The Linux-only benchmarks close their own descriptors with close().
#include <unistd.h>
#endif

namespace benchsupport {

using socket_t = net::sock::handle_t;

inline void send_all(socket_t fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::int64_t n = net::sock::send(fd, p, size, false);
    if (n <= 0) throw std::runtime_error("send failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// False when the peer closed before the first byte; a close after it throws.
inline bool recv_all_or_end(socket_t fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  const std::size_t wanted = size;
  while (size > 0) {
    const std::int64_t n = net::sock::recv(fd, p, size, false);
    if (n <= 0) {
      if (size == wanted) return false;
      throw std::runtime_error("recv failed");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline void recv_all(socket_t fd, void* data, std::size_t size) {
  if (!recv_all_or_end(fd, data, size)) throw std::runtime_error("recv failed");
}

inline std::uint32_t u32_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A listening socket on a free port of 127.0.0.1; `port` gets the port.
inline socket_t listen_loopback(int& port) {
  const socket_t fd = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (fd == net::sock::kNoSocket) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    net::sock::close(fd);
    throw std::runtime_error("listen failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A blocking socket connected to `port` on 127.0.0.1.
inline socket_t connect_loopback(int port) {
  const socket_t fd = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (fd == net::sock::kNoSocket) throw std::runtime_error("socket failed");
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    net::sock::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

}  // namespace benchsupport
