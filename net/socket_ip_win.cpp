// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket_ip.h"
#include "net/socket_api.h"

#include <mstcpip.h>

#include "core/exc/win_sys_exc.h"
#include "core/perf/perf_event.h"
#include "core/win/system_error_text.h"
#include "logging/channels.h"
#include "net/net_exceptions.h"
#include "net/socket_ip_platform.h"

namespace api {
namespace {

constexpr std::int32_t kEvPreShutdown = 5388;
constexpr std::int32_t kEvPostShutdown = 5389;

}  // namespace

// The stack's own keep-alive values: idle time and interval in milliseconds.
void SetSocketKeepAlive(socket_t socket, std::uint64_t idleMs, std::uint64_t intervalMs) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::min<std::uint64_t>(idleMs, UINT32_MAX));
  values.keepaliveinterval = static_cast<ULONG>(std::min<std::uint64_t>(intervalMs, UINT32_MAX));
  DWORD returned = 0;
  const BOOL on = TRUE;
  if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on)) != 0 ||
      ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr) != 0)
    throw exc::runtime_exc_t("WIN: Unable to update socket keep-alive settings. Error code: [%1].",
                             util::to_str(net::sock::last_error()));
}

// An orderly end for the peer before the handle goes, unless the close is
// meant to reset the connection (SetAbortiveClose).
void CSocketIP::ShutdownBeforeClose() {
  if (m_socket == net::sock::kNoSocket || !m_connected || !m_shutdownOnClose) return;
  const std::int32_t socket = net::sock::id_of(m_socket);
  perf::LogPerfEvent(kEvPreShutdown, perf::CPerfEventArg(socket));
  net::sock::shutdown_both(m_socket);
  perf::LogPerfEvent(kEvPostShutdown, perf::CPerfEventArg(socket));
}

namespace platform {

const char kConnectToHostFailure[] = "Cannot connect to host '%1'. Error '%2'";

void throw_create_failed(int error) { throw exc::win_sys_exc_t("Cannot create socket", error); }

void throw_no_delay_failed(int error) { throw exc::win_sys_exc_t("setsockopt failed to set TCP_NODELAY", error); }

void throw_call_failed(const char*, const char* compilerSignature, int error) {
  throw exc::win_sys_exc_t("Error in %1", std::string(compilerSignature), error);
}

void prepare_bind(net::sock::handle_t socket) {
  const BOOL on = TRUE;
  if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
    logging::channels::net().warning(
        util::str_format("Cannot set SO_EXCLUSIVEADDRUSE option. Error: %1", net::sock::last_error()));
}

bool bind_skips_refused(bool) { return true; }

net::sock::handle_t renew_after_failed_connect(net::sock::handle_t socket, bool keepPort) {
  sockaddr_in local{};
  int length = sizeof(local);
  // A connect binds an unbound socket to a port of its own choosing: that one is not kept, and the
  // system may not have freed it yet when the fresh socket asks for it.
  const bool bound = keepPort && ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     local.sin_port != 0;
  // The old one goes first: its port is free for the new one only then.
  net::sock::close(socket);
  const net::sock::handle_t fresh = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (fresh == net::sock::kNoSocket) throw_create_failed(net::sock::last_error());
  if (bound) {
    prepare_bind(fresh);
    if (::bind(fresh, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
      const int error = net::sock::last_error();
      net::sock::close(fresh);
      exc::runtime_exc_t failure("Cannot bind socket to specified port: %1. Error code: %2", ntohs(local.sin_port),
                                 error);
      failure.set_code(error);
      throw failure;
    }
  }
  return fresh;
}

std::string connect_failure_event_text(int error) {
  return net::tcp::tcp_error_text(error) + win::GetErrorMessage(static_cast<std::uint32_t>(error));
}

}  // namespace platform
}  // namespace api
