// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/network_connection.h"
#include "net/nonblocking_socket.h"

struct addrinfo;
struct hostent;
struct sockaddr_in;

namespace net::tcp {

// One resolved IPv4 address: family 2 and the 4 address bytes, first byte
// most significant.
struct ipv4_address_t {
  // AF_INET, the same in both builds.
  std::uint16_t family = 2;
  std::array<std::uint8_t, 4> address{};

  static ipv4_address_t FromAddrInfo(const addrinfo& entry);
  // The address at `index` of a host-database entry; an entry whose
  // addresses are not 4 bytes long fails with "Invalid IP v4 address %1. Type of address: [%2].".
  static ipv4_address_t FromHostEnt(const hostent& entry, std::size_t index);
  // Dotted decimal.
  std::string ToString() const;
  sockaddr_in ToSockAddr(int port) const;
};
static_assert(sizeof(ipv4_address_t) == 6);

// A TCP connection to the first IPv4 address of a host name that accepts
// it, in the resolver's order. The constructor delivers a connected
// connection or throws; the socket is non-blocking from then on and sends
// without the Nagle delay.
class tcp_connection_t : public network_connection_t {
 public:
  tcp_connection_t(const std::string& hostName, int port);

  int Read(void* buffer, int size) override;
  int Write(const void* data, int size) override;
  void Wait4Ready2Send(int timeoutMs) override;
  void Wait4AnyDataRecv(int timeoutMs) override;
  std::string GetHostName() const override { return m_hostName; }
  void Shutdown() override { m_socket.Shutdown(); }

  int GetPort() const { return m_port; }
  // For the TLS connection laid over this one: its descriptor and its waits.
  nonblocking_socket_t& GetSocket() { return m_socket; }

 private:
  void Establish();
  std::vector<ipv4_address_t> Resolve() const;
  void LogAddresses(const std::vector<ipv4_address_t>& addresses) const;
  void Connect(const std::vector<ipv4_address_t>& addresses);

  const std::string m_hostName;
  const int m_port;
  nonblocking_socket_t m_socket;
};

}  // namespace net::tcp
