// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/endpoint_connect.h"

#include <boost/asio/connect.hpp>
#include <boost/system/system_error.hpp>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "logging/channels.h"

namespace io::net {
namespace {

using boost::asio::ip::tcp;
using perf::CPerfEventArg;

// Resolves an endpoint's host to IPv4 addresses and tries them one after another with blocking
// connects, returning the first socket that gets through. ConnectToEndpoints repeats this over a
// list and keeps only the latest failure, to be thrown when no endpoint connects. An attempt that
// opens its socket logs a connecting event, then a connected or a failed one, with the same
// descriptor in both so they can be paired.
constexpr std::int32_t kEvConnecting = 5396;
constexpr std::int32_t kEvConnected = 5397;
constexpr std::int32_t kEvConnectFailed = 5398;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

}  // namespace

tcp_socket_ptr_t ConnectToEndpoint(const io_service_ptr_t& service, const endpoint_t& endpoint) {
  const auto& log = logging::channels::general();
  tcp::resolver resolver(*service);
  boost::system::error_code error;
  const auto results = resolver.resolve(tcp::v4(), endpoint.host, util::to_str(endpoint.port),
                                        tcp::resolver::address_configured, error);
  // A host that does not resolve ends this endpoint at once; within ConnectToEndpoints it counts
  // as one failure and the next endpoint is tried.
  if (error) throw boost::system::system_error(error, "resolve");
  tcp_socket_ptr_t socket;
  for (const auto& entry : results) {
    // A new socket closes the one of the previous attempt.
    socket = std::make_shared<tcp::socket>(*service);
    const tcp::endpoint target = entry.endpoint();
    const std::string text = endpoint_text(target);
    log.trace(util::str_format("Trying to connect to the endpoint [%1]", text));
    // Opened explicitly, so that the descriptor exists for the event logged before the connect.
    socket->open(target.protocol(), error);
    if (error) throw boost::system::system_error(error, "open");
    const int descriptor = socket->native_handle();
    perf::LogPerfEvent(kEvConnecting, CPerfEventArg(descriptor), CPerfEventArg(text));
    socket->connect(target, error);
    log.trace(1, util::str_format("Connection status: %1 ( %2 ).",
                                                     std::string(error.category().name()) + ":" +
                                                         util::to_str(error.value()),
                                                     error.message()));
    if (error) {
      perf::LogPerfEvent(kEvConnectFailed, CPerfEventArg(descriptor), CPerfEventArg(error.message()));
      // A refused address is not fatal: the next open overwrites the error.
      continue;
    }
    perf::LogPerfEvent(kEvConnected, CPerfEventArg(descriptor));
    return socket;
  }
  throw exc::runtime_exc_t("Failed to connect to the port [%1:%2].", endpoint.host, util::to_str(endpoint.port));
}

tcp_socket_ptr_t ConnectToEndpoints(const io_service_ptr_t& service, const std::vector<endpoint_t>& endpoints,
                                    endpoint_t& connected) {
  std::shared_ptr<exc::exc_base_t> last;
  for (const auto& endpoint : endpoints) {
    try {
      auto socket = ConnectToEndpoint(service, endpoint);
      // Written only after a success, so the caller's value is untouched when all fail.
      connected = endpoint;
      return socket;
    } catch (const std::exception& e) {
      // The caught exception dies with this handler, so a copy is kept; with two failing endpoints
      // the second one's copy replaces the first's.
      last = exc::clone_exception(e);
    }
  }
  if (last) last->rethrow();
  throw exc::runtime_exc_t("Failed to connect to endpoints [%1].", ListToString(endpoints));
}

}  // namespace io::net
