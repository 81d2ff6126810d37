// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/addresses.h"

#include "core/exc/exceptions.h"
#include "net/socket_api.h"

namespace api {

// Formats IPv4 socket addresses and resolves host names into lists that free themselves.
// ResolveHost asks the resolver in force through a fresh AddrInfoPtr and hands that out by shared
// pointer; the entries stay valid only while a holder keeps it.
std::string SockAddrToString(const sockaddr_in& address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.sin_addr.s_addr);
  return util::to_str(bytes[0]) + "." + util::to_str(bytes[1]) + "." + util::to_str(bytes[2]) + "." +
         util::to_str(bytes[3]) + ":" + util::to_str(ntohs(address.sin_port));
}

AddrInfoPtr::~AddrInfoPtr() {
  if (m_list != nullptr) m_resolver->Free(m_list);
}

int AddrInfoPtr::Resolve(const std::string& host, const std::string& service, const addrinfo& hints) {
  // The old list must go back to the resolver that made it, so it is freed before m_resolver is
  // replaced.
  if (m_list != nullptr) {
    m_resolver->Free(m_list);
    m_list = nullptr;
  }
  m_resolver = net::GetNameResolver();
  addrinfo* list = nullptr;
  const int result = m_resolver->Resolve(host, service, hints, &list);
  // A failing resolver hands out no list.
  m_list = result == 0 ? list : nullptr;
  return result;
}

std::shared_ptr<AddrInfoPtr> ResolveHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  auto list = std::make_shared<AddrInfoPtr>();
  const int result = list->Resolve(host, util::to_str(port), hints);
  // Tests the list, not the code, so a success without a list fails too.
  if (list->Get() == nullptr)
    throw exc::runtime_exc_t("Failed to resolve name: %1. Error: %2", host, net::sock::resolver_error_text(result));
  return list;
}

}  // namespace api
