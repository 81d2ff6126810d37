// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace io::net {

// A network peer by host and port. The host is kept as given (UTF-8); the
// port is not range-checked. The default value (empty host, port 0) is "empty".
struct SIpEndpoint {
  std::string host;
  std::int32_t port = 0;

  SIpEndpoint() = default;
  SIpEndpoint(std::string host_, std::int32_t port_) : host(std::move(host_)), port(port_) {}

  // "host:port".
  std::string ToString() const;
  bool IsEmpty() const { return port == 0 && host.empty(); }
  // Exactly one ":"; the port in decimal, the host untrimmed (may be empty).
  static SIpEndpoint Parse(const std::string& text);

  bool operator==(const SIpEndpoint& other) const { return port == other.port && host == other.host; }
  bool operator!=(const SIpEndpoint& other) const { return !(*this == other); }
  // Hosts byte-wise as unsigned bytes (a prefix first), then ports.
  bool operator<(const SIpEndpoint& other) const;
};

// For message arguments.
std::string to_str(const SIpEndpoint& endpoint);

// ";"-separated endpoints, each trimmed of blanks. A trailing ";" adds
// nothing; an empty piece elsewhere fails. An empty text gives no endpoints.
std::vector<SIpEndpoint> ParseList(const std::string& text);
std::vector<SIpEndpoint> ParseList(const std::vector<std::string>& texts);
std::vector<SIpEndpoint> MakeList(const std::vector<std::string>& hosts, std::int32_t port);
// The endpoints joined by "; ".
std::string ListToString(const std::vector<SIpEndpoint>& endpoints);
// Moves (or inserts) the endpoint to the front, the others keeping their order.
void PutFirst(std::vector<SIpEndpoint>& endpoints, const SIpEndpoint& endpoint);

// The endpoint form kept beside the proxy settings.
struct SWideIpEndpoint {
  std::wstring host;
  std::int32_t port = 0;
};

inline constexpr std::int32_t kDefaultProxyPort = 8080;

// Host up to the first ":", the port after it; without a ":" the whole text
// is the host and the port is 8080.
SWideIpEndpoint ParseWide(const std::wstring& text);
std::wstring ToWideString(const SWideIpEndpoint& endpoint);

}  // namespace io::net
