// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/net/ip_endpoint.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace io::net {

namespace {

// Every piece between separators, empty ones included (also a trailing one).
std::vector<std::string> SplitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      // A text without the separator, the empty text included, still gives one piece, so callers
      // may use back() unchecked.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    // May now equal the text's length; the next find fails and substr adds the empty last piece:
    // "a;" gives "a" and "".
    start = end + 1;
  }
}

}  // namespace

std::string SIpEndpoint::ToString() const { return util::str_format_numbered("%1:%2", host, util::to_str(port)); }

std::string to_str(const SIpEndpoint& endpoint) { return endpoint.ToString(); }

SIpEndpoint SIpEndpoint::Parse(const std::string& text) {
  try {
    const auto pieces = SplitKeepingEmpty(text, ':');
    // Two pieces mean exactly one colon. "::1" splits into three and is refused, so an IPv6
    // literal cannot be a host here.
    if (pieces.size() != 2) throw exc::runtime_exc_t("Invalid endpoint string format.");
    const std::int32_t port = util::str_to_int32(pieces[1]);
    return SIpEndpoint(pieces[0], port);
  } catch (const std::exception& e) {
    // The format error thrown above lands here too, so both kinds of failure are passed on with
    // the whole text.
    exc::rethrow_with_trace("Failed to parse IP endpoint string: [%1].", text, e);
  }
}

bool SIpEndpoint::operator<(const SIpEndpoint& other) const {
  const std::size_t common = std::min(host.size(), other.host.size());
  const int order = common == 0 ? 0 : std::memcmp(host.data(), other.host.data(), common);
  if (order != 0) return order < 0;
  if (host.size() != other.host.size()) return host.size() < other.host.size();
  return port < other.port;
}

std::vector<SIpEndpoint> ParseList(const std::string& text) {
  std::vector<SIpEndpoint> endpoints;
  if (text.empty()) return endpoints;
  auto pieces = SplitKeepingEmpty(text, ';');
  // Drops one empty piece only: "a:1;;" still leaves an empty piece, which Parse refuses, and so
  // does ";" alone.
  if (pieces.back().empty()) pieces.pop_back();
  for (const auto& piece : pieces) endpoints.push_back(SIpEndpoint::Parse(util::str_trim(piece, " ")));
  return endpoints;
}

std::vector<SIpEndpoint> ParseList(const std::vector<std::string>& texts) {
  std::vector<SIpEndpoint> endpoints;
  endpoints.reserve(texts.size());
  // Unlike the single-text overload, nothing is trimmed or skipped: an empty element fails the
  // whole list.
  for (const auto& text : texts) endpoints.push_back(SIpEndpoint::Parse(text));
  return endpoints;
}

std::vector<SIpEndpoint> MakeList(const std::vector<std::string>& hosts, std::int32_t port) {
  std::vector<SIpEndpoint> endpoints;
  endpoints.reserve(hosts.size());
  for (const auto& host : hosts) endpoints.emplace_back(host, port);
  return endpoints;
}

std::string ListToString(const std::vector<SIpEndpoint>& endpoints) {
  std::string text;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // ParseList trims the blank after the semicolon, so it does not end up in the next host.
    if (i != 0) text += "; ";
    text += endpoints[i].ToString();
  }
  return text;
}

void PutFirst(std::vector<SIpEndpoint>& endpoints, const SIpEndpoint& endpoint) {
  // Only the first match is removed. Putting b first in [a, b, c, b] gives [b, a, c, b].
  const auto found = std::find(endpoints.begin(), endpoints.end(), endpoint);
  if (found != endpoints.end()) endpoints.erase(found);
  endpoints.insert(endpoints.begin(), endpoint);
}

SWideIpEndpoint ParseWide(const std::wstring& text) {
  SWideIpEndpoint endpoint;
  const std::size_t colon = text.find(L':');
  if (colon == std::wstring::npos) {
    endpoint.host = text;
    endpoint.port = kDefaultProxyPort;
    return endpoint;
  }
  endpoint.host = text.substr(0, colon);
  // Everything after the first colon is taken as the port text, so "h:1:2" passes on "1:2".
  endpoint.port = util::str_to_int32(util::wstr_to_utf8(text.substr(colon + 1)));
  return endpoint;
}

std::wstring ToWideString(const SWideIpEndpoint& endpoint) {
  // The port is written even when it came from the default: "proxy" parses to port 8080 and prints
  // as "proxy:8080".
  return endpoint.host + L":" + util::to_wstr(endpoint.port);
}

}  // namespace io::net
