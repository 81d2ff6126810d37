// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket_ip.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "net/socket_api.h"
#include "net/socket_ip_platform.h"

namespace api {

// Supplies the Linux side of the socket class: the keep-alive options and the platform hooks.
// Failures become runtime exceptions that carry the error number, while preparing a bind, renewing
// after a failed connect and shutting down before a close need no work here, so those functions do
// nothing or hand back their argument.
void SetSocketKeepAlive(socket_t socket, std::uint64_t idleMs, std::uint64_t intervalMs) {
  // Milliseconds are cut to whole seconds, so 2999 gives 2, and the cap keeps the value inside an
  // int. Anything under 1000 gives 0, which Linux refuses for these two options.
  const int settings[][3] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                             {IPPROTO_TCP, TCP_KEEPCNT, 5},
                             {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(std::min<std::uint64_t>(idleMs / 1000, INT32_MAX))},
                             {IPPROTO_TCP, TCP_KEEPINTVL,
                              static_cast<int>(std::min<std::uint64_t>(intervalMs / 1000, INT32_MAX))}};
  // Options set before a refused one stay in force.
  for (const auto& setting : settings) {
    const int value = setting[2];
    if (::setsockopt(socket, setting[0], setting[1], &value, sizeof(value)) != 0)
      throw exc::runtime_exc_t("WIN: Unable to update socket keep-alive settings. Error code: [%1].",
                               util::to_str(net::sock::last_error()));
  }
}

void CSocketIP::ShutdownBeforeClose() {}

namespace platform {

const char kConnectToHostFailure[] = "Cannot connect to host %1. Error: %2";

void throw_create_failed(int error) { throw exc::runtime_exc_t("Cannot create socket" + errno_suffix(error)); }

void throw_no_delay_failed(int error) {
  throw exc::runtime_exc_t("setsockopt failed to set TCP_NODELAY" + errno_suffix(error));
}

void throw_call_failed(const char* signature, const char*, int error) {
  throw exc::runtime_exc_t("Error in %1 (errno: %2)", std::string(signature), util::to_str(error));
}

void prepare_bind(net::sock::handle_t) {}

net::sock::handle_t renew_after_failed_connect(net::sock::handle_t socket, bool) { return socket; }

bool bind_skips_refused(bool asked) { return asked; }

std::string connect_failure_event_text(int error) { return errno_suffix(error); }

}  // namespace platform
}  // namespace api
