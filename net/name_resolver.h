// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

struct addrinfo;

// Name resolution behind a seam: the system resolver by default; tests put
// in a stand-in that answers chosen addresses for chosen names.
namespace net {

class name_resolver_t {
 public:
  virtual ~name_resolver_t() = default;
  // getaddrinfo's contract: 0 and a list that only Free of the same
  // resolver releases, or a resolver code (EAI_*).
  virtual int Resolve(const std::string& host, const std::string& service, const addrinfo& hints,
                      addrinfo** result) = 0;
  virtual void Free(addrinfo* list) = 0;
};

// The resolver in force; never null.
std::shared_ptr<name_resolver_t> GetNameResolver();
// Puts a resolver in force and returns the previous one; null puts back the
// system's. Lists made by the previous one stay valid: each holder keeps its
// resolver.
std::shared_ptr<name_resolver_t> SetNameResolver(std::shared_ptr<name_resolver_t> resolver);

}  // namespace net
