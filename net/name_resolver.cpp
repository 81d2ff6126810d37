// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/name_resolver.h"

#include <mutex>

#include "net/socket_api.h"

namespace net {
namespace {

// Keeps one resolver for the whole process behind a mutex. The system one, which starts the socket
// layer before calling getaddrinfo, serves until SetNameResolver swaps in another.
class system_resolver_t : public name_resolver_t {
 public:
  int Resolve(const std::string& host, const std::string& service, const addrinfo& hints,
              addrinfo** result) override {
    sock::ensure_started();
    return ::getaddrinfo(host.c_str(), service.c_str(), &hints, result);
  }
  void Free(addrinfo* list) override { ::freeaddrinfo(list); }
};

std::mutex g_resolverLock;

std::shared_ptr<name_resolver_t>& resolver_slot() {
  // Built on first use; both callers hold g_resolverLock while they use the returned reference.
  static std::shared_ptr<name_resolver_t> slot = std::make_shared<system_resolver_t>();
  return slot;
}

}  // namespace

std::shared_ptr<name_resolver_t> GetNameResolver() {
  std::lock_guard lock(g_resolverLock);
  return resolver_slot();
}

std::shared_ptr<name_resolver_t> SetNameResolver(std::shared_ptr<name_resolver_t> resolver) {
  if (!resolver) resolver = std::make_shared<system_resolver_t>();
  std::lock_guard lock(g_resolverLock);
  // After the swap the parameter holds the previous resolver, which is returned.
  std::swap(resolver, resolver_slot());
  return resolver;
}

}  // namespace net
