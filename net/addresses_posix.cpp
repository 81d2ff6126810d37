// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace io::net {

// Collects the machine's IPv4 addresses and netmasks as text. The constructor obtains the system's
// interface list and throws if it can't, the destructor frees it, and GetIPv4Addresses walks it in
// between, tracing what it skips or takes.
IfAddrsInfoPtr::IfAddrsInfoPtr() {
  if (::getifaddrs(&m_list) != 0)
    throw exc::runtime_exc_t("Unable to get if adapters. Error code: [%1].", util::to_str(errno));
}

IfAddrsInfoPtr::~IfAddrsInfoPtr() {
  if (m_list != nullptr) ::freeifaddrs(m_list);
}

std::map<std::string, std::string> GetIPv4Addresses() {
  const auto& log = logging::channels::general();
  log.trace("Collecting ip v4 addresses list.");
  const IfAddrsInfoPtr interfaces;
  log.trace(1, "Successfully got interface adapters info");
  std::map<std::string, std::string> addresses;
  for (const ifaddrs* entry = interfaces.Get(); entry != nullptr; entry = entry->ifa_next) {
    const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    // An entry may come without an address, so this check must precede the reads of sa_family
    // below.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) {
      log.trace(1, util::str_format("Adapter '%1' address or netmask is empty. flags '%2'", name, entry->ifa_flags));
      continue;
    }
    log.trace(1, util::str_format("Enumerating adapter '%1' info, family '%2', flags '%3'.", name,
                                  entry->ifa_addr->sa_family, entry->ifa_flags));
    // The casts to sockaddr_in further down hold only for AF_INET entries.
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) {
      log.trace(2, util::str_format("IPv4 adapter '%1' is loopback interface.", name));
      continue;
    }
    char address[INET_ADDRSTRLEN] = {};
    char netmask[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, address, sizeof(address));
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, netmask,
                sizeof(netmask));
    log.trace(2, util::str_format("Got ip address: %1, Netmask: %2", address, netmask));
    // The map stores its own strings, so the result outlives the interface list, which is freed on
    // return.
    addresses[address] = netmask;
  }
  return addresses;
}

}  // namespace io::net
