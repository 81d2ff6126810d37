// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/tcp_connection.h"

#include <cerrno>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "io/exc_accum.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/addresses.h"
#include "net/net_exceptions.h"
#include "net/socket_api.h"

namespace net::tcp {
namespace {

using perf::CPerfEventArg;

// Each connection attempt logs kEvConnecting and then one of the other two; the socket id in all
// three ties them together.
constexpr std::int32_t kEvConnecting = 5396;
constexpr std::int32_t kEvConnected = 5397;
constexpr std::int32_t kEvConnectFailed = 5398;

const char kProtocol[] = "TCP";

// The error a failed resolution reports: the system's where the resolver says so.
int resolver_failure_code(int result) {
#ifdef EAI_SYSTEM
  // errno holds the cause only until another call changes it, so this must run right after the
  // resolver returns.
  if (result == EAI_SYSTEM) return errno;
#endif
  return result;
}

}  // namespace

// Requires an AF_INET entry with a non-null address, because the cast checks nothing; Resolve
// filters the list first.
ipv4_address_t ipv4_address_t::FromAddrInfo(const addrinfo& entry) {
  ipv4_address_t record;
  const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
  std::memcpy(record.address.data(), &address->sin_addr.s_addr, 4);
  return record;
}

ipv4_address_t ipv4_address_t::FromHostEnt(const hostent& entry, std::size_t index) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.h_addr_list[index]);
  // The copy below takes exactly 4 bytes, so any other length is refused first. The message lists
  // the bytes in decimal: a length of 2 with bytes 10 and 1 gives "(10 1)".
  if (entry.h_length != 4) {
    std::string text = "(";
    for (int i = 0; i < entry.h_length; ++i) {
      if (i != 0) text += ' ';
      text += util::to_str(bytes[i]);
    }
    throw exc::runtime_exc_t("Invalid IP v4 address %1. Type of address: [%2].", text + ")",
                             util::to_str(entry.h_addrtype));
  }
  ipv4_address_t record;
  record.family = static_cast<std::uint16_t>(entry.h_addrtype);
  std::memcpy(record.address.data(), bytes, 4);
  return record;
}

std::string ipv4_address_t::ToString() const {
  return util::to_str(address[0]) + "." + util::to_str(address[1]) + "." + util::to_str(address[2]) + "." +
         util::to_str(address[3]);
}

// The address bytes are already in network order and are copied as they are; only the port is
// converted. Port 443 (0x01BB) is stored as the bytes 01 BB on any machine.
sockaddr_in ipv4_address_t::ToSockAddr(int port) const {
  sockaddr_in result{};
  result.sin_family = family;
  result.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&result.sin_addr.s_addr, address.data(), 4);
  return result;
}

// The object exists only once connected: any failure in Establish leaves as an exception that
// carries the host and port.
tcp_connection_t::tcp_connection_t(const std::string& hostName, int port) : m_hostName(hostName), m_port(port) {
  try {
    Establish();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot establish connection with the host. Host: [%1]. Port: [%2].", m_hostName,
                          util::to_str(m_port), e);
  }
}

void tcp_connection_t::Establish() {
  logging::trace_t scope(logging::channels::nfc(),
                         util::str_format("Establishing connection with the host [%1]. Port: [%2].", m_hostName,
                                          util::to_str(m_port)));
  m_socket.SetDescription(util::str_format("Host:%1,port:%2", m_hostName, util::to_str(m_port)));
  const std::vector<ipv4_address_t> addresses = Resolve();
  // A failed lookup throws inside Resolve; an empty list here means the lookup succeeded but no
  // entry passed its IPv4 filter.
  if (addresses.empty())
    throw exc::runtime_exc_t("The specified host is not registed in the DNS database. Host: [%1].", m_hostName);
  LogAddresses(addresses);
  Connect(addresses);
  m_socket.SetNoDelay();
  // This must stay after Connect: on a non-blocking socket ::connect returns before the connection
  // is made, and Connect would count that as a failure.
  m_socket.SetNonBlocking();
  scope.finish_with_message(util::str_format("Connection with the host [%1] was established.", m_hostName));
}

std::vector<ipv4_address_t> tcp_connection_t::Resolve() const {
  std::vector<ipv4_address_t> addresses;
  try {
    logging::trace_t scope(logging::channels::nfc(),
                           util::str_format("Resolving host name (%1) to IP address...", m_hostName));
    // Thrown inside the try block, so an empty name gets the same lookup context as a resolver
    // error.
    if (m_hostName.empty())
      throw exc::runtime_exc_t("Name of the target host has invalid format: [%1].", m_hostName);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may return the same address once per type, and Connect
    // would then try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    api::AddrInfoPtr list;
    const int result = list.Resolve(m_hostName, util::to_str(m_port), hints);
    if (result != 0)
      throw tcp_exc_t("Failed to retrieve list of IP addresses registered for the host in the DNS database. Host: [%1].",
                      m_hostName, resolver_failure_code(result));
    // The resolver's order is kept, and Connect tries the addresses in that order.
    for (const addrinfo* entry = list.Get(); entry != nullptr; entry = entry->ai_next) {
      // The hints ask for IPv4 only; a stand-in resolver must not slip in another family.
      if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
          entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
        continue;
      addresses.push_back(ipv4_address_t::FromAddrInfo(*entry));
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Lookup of the host name has failed. Host name: [%1].", m_hostName, e);
  }
  return addresses;
}

void tcp_connection_t::LogAddresses(const std::vector<ipv4_address_t>& addresses) const {
  const auto& log = logging::channels::nfc();
  log.info(util::str_format("Host's IP addresses (%1):", m_hostName));
  log.info("{");
  {
    logging::indent_scope_t indent(log);
    for (const auto& address : addresses) log.info(address.ToString());
  }
  log.info("}");
}

// Tries the addresses one by one and stops at the first that accepts. With three addresses where
// the first refuses and the second accepts, the socket is renewed once, one failure is collected
// and dropped, and the third address is never tried.
void tcp_connection_t::Connect(const std::vector<ipv4_address_t>& addresses) {
  const auto& log = logging::channels::nfc();
  exc::exc_accum_t failures;
  bool failedBefore = false;
  for (const auto& address : addresses) {
    // POSIX leaves a socket's state unspecified after a failed connect, so each further attempt
    // starts with a renewed one. The flag is false only on the first pass.
    if (failedBefore) m_socket.RenewAfterFailedConnect();
    failedBefore = true;
    // Fetched again on every pass, since a handle kept from before the renewal may no longer be
    // the socket's.
    const sock::handle_t handle = m_socket.GetSocket();
    const std::int32_t socket = sock::id_of(handle);
    const std::string dotted = address.ToString();
    log.trace(util::str_format("Trying to connect to [%1]...", dotted));
    const sockaddr_in target = address.ToSockAddr(m_port);
    perf::LogPerfEvent(kEvConnecting, CPerfEventArg(socket), CPerfEventArg(api::SockAddrToString(target)));
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
      perf::LogPerfEvent(kEvConnected, CPerfEventArg(socket));
      log.info(util::str_format("Succeeded to connect to the remote host. IP: [%1]. Port: [%2].", dotted,
                                util::to_str(m_port)));
      return;
    }
    // Read before any logging, because the calls below could overwrite the system's last error.
    const int error = sock::last_error();
    perf::LogPerfEvent(kEvConnectFailed, CPerfEventArg(socket), CPerfEventArg(tcp_error_text(error)));
    log.info(util::str_format("Socket on the IP [%1] is not listened. [%2] ", dotted, tcp_error_text(error)));
    // Kept rather than thrown, so that the next address still gets its turn.
    failures.Add(tcp_exc_t("Socket on the IP [%1] is not listened.", dotted, error));
  }
  // Reached only when no address accepted; reports the failures collected from all of them.
  failures.RaiseAll();
}

// The socket has been non-blocking since Establish, so the prepare step comes before the receive;
// Recv's result goes back to the caller unchanged.
int tcp_connection_t::Read(void* buffer, int size) {
  m_socket.PrepareRecv(kProtocol);
  return m_socket.Recv(buffer, size);
}

// Mirrors Read for the sending side: prepare first, then send, with Send's result returned as it
// is.
int tcp_connection_t::Write(const void* data, int size) {
  m_socket.PrepareSend(kProtocol);
  return m_socket.Send(data, size);
}

// Both waits hand the caller's timeout to the socket unchanged and add the protocol name.
void tcp_connection_t::Wait4Ready2Send(int timeoutMs) { m_socket.Wait4Ready2Send(timeoutMs, kProtocol); }

void tcp_connection_t::Wait4AnyDataRecv(int timeoutMs) { m_socket.Wait4AnyDataRecv(timeoutMs, kProtocol); }

}  // namespace net::tcp
