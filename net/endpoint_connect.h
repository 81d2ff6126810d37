// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pulls in boost.asio: include it only where an endpoint is connected.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

#include "io/net/ip_endpoint.h"

namespace io::net {

using endpoint_t = SIpEndpoint;
using io_service_ptr_t = std::shared_ptr<boost::asio::io_context>;
using tcp_socket_ptr_t = std::shared_ptr<boost::asio::ip::tcp::socket>;

// A socket connected to the first IPv4 address of the endpoint's host that
// accepts, in the resolver's order; the service only owns the resolver and
// the socket and is not run. All refused: "Failed to connect to the port [%1:%2].".
tcp_socket_ptr_t ConnectToEndpoint(const io_service_ptr_t& service, const endpoint_t& endpoint);

// The first endpoint of the list that connects, copied to `connected`. When
// all fail, the last one's failure is thrown again with its own class; an
// empty list fails with "Failed to connect to endpoints [].".
tcp_socket_ptr_t ConnectToEndpoints(const io_service_ptr_t& service, const std::vector<endpoint_t>& endpoints,
                                    endpoint_t& connected);

}  // namespace io::net
