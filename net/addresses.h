// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/name_resolver.h"

struct ifaddrs;
struct sockaddr_in;

namespace api {

// "a.b.c.d:port": the address bytes in network order, the port in host order.
std::string SockAddrToString(const sockaddr_in& address);

// Owns one resolver result list and the resolver that frees it.
class AddrInfoPtr {
 public:
  AddrInfoPtr() = default;
  ~AddrInfoPtr();
  AddrInfoPtr(const AddrInfoPtr&) = delete;
  AddrInfoPtr& operator=(const AddrInfoPtr&) = delete;

  // Resolves through the resolver in force; returns its code (0 on success).
  int Resolve(const std::string& host, const std::string& service, const addrinfo& hints);
  const addrinfo* Get() const { return m_list; }

 private:
  std::shared_ptr<net::name_resolver_t> m_resolver;
  addrinfo* m_list = nullptr;
};

// IPv4 TCP addresses of a host, in the resolver's order; none fails with
// "Failed to resolve name: %1. Error: %2".
std::shared_ptr<AddrInfoPtr> ResolveHost(const std::string& host, std::uint16_t port);

}  // namespace api

#ifndef _WIN32
// The interface list is the Linux build's only: nothing in the Windows build asks for it.
namespace io::net {

// Owns one interface list of getifaddrs.
class IfAddrsInfoPtr {
 public:
  IfAddrsInfoPtr();
  ~IfAddrsInfoPtr();
  IfAddrsInfoPtr(const IfAddrsInfoPtr&) = delete;
  IfAddrsInfoPtr& operator=(const IfAddrsInfoPtr&) = delete;
  const ifaddrs* Get() const { return m_list; }

 private:
  ifaddrs* m_list = nullptr;
};

// The machine's IPv4 interface addresses that are not loopback, dotted
// address text to dotted netmask text; a repeated address keeps the later netmask.
std::map<std::string, std::string> GetIPv4Addresses();

}  // namespace io::net
#endif
