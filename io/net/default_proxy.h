// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "io/net/ip_endpoint.h"

namespace util {

// Proxy settings of outgoing connections.
class IDefaultProxy {
 public:
  virtual bool IsEnabled() const = 0;
  virtual std::shared_ptr<io::net::SIpEndpoint> GetProxyEndpoint() const = 0;
  // True when the peer is reached without the proxy.
  virtual bool IsBypassed(const io::net::SIpEndpoint& endpoint) const = 0;
  virtual ~IDefaultProxy() = default;
};

// No proxy.
class CDefaultProxy : public IDefaultProxy {
 public:
  bool IsEnabled() const override { return false; }
  std::shared_ptr<io::net::SIpEndpoint> GetProxyEndpoint() const override { return nullptr; }
  bool IsBypassed(const io::net::SIpEndpoint&) const override { return false; }
};

}  // namespace util
