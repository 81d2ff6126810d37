// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/pod/pod_invoker.h"
#include "core/io/binary_stream.h"
#include "net/connection_dev.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"
#include "tests/support/peer_process.h"
#include "tests/support/pod_loop_server.h"
#include "tests/support/time_bounds.h"

namespace testsupport {

// Starts the Python storage service as a child process and connects a CPodInvoker to it over
// loopback. The service is started first, because the port it prints is what the connector needs.
// One static function opens both the command device and every later data device, so all of them
// share the same port, TLS choice and wait bound.
inline std::string pod_service_script() { return std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/pod_service.py"; }

// tests/fixtures/pod_service.py serving on 127.0.0.1 with the given options.
inline std::unique_ptr<peer_process_t> start_pod_service(std::vector<std::string> options = {}) {
  // The three go in front of the caller's options, so {"--x"} becomes python3, script, serve, --x.
  options.insert(options.begin(), {"/usr/bin/python3", pod_service_script(), "serve"});
  return std::make_unique<peer_process_t>(std::move(options), R"(PORT (\d+))");
}

// A CPodInvoker over a TCP (or TLS) device to the fixture. Its data connections are further
// loopback connections to the same port that send the 16-byte GUID first.
class pod_test_connector_t {
 public:
  struct options_t {
    std::string password = "pod-password";
    std::string salt = "0123456789abcdef";
    // With TLS: the server's certificate checked against this CA file.
    bool tls = false;
    std::string caFile;
    // The bound of each wait for the service.
    int waitMs = bound_ms(10);
  };

  pod_test_connector_t(int port, options_t options) : m_port(port), m_options(std::move(options)) {}

  std::shared_ptr<stglib::pod::CPodInvoker> Connect(
      std::shared_ptr<stglib::pod::IPodSrvSessionFactory> sessions = nullptr) const {
    stglib::pod::SPodKeySetSecret secret;
    secret.password.assign(m_options.password.begin(), m_options.password.end());
    secret.salt.assign(m_options.salt.begin(), m_options.salt.end());
    stglib::pod::SPodConnectionSecurity security;
    security.encrypted = m_options.tls;
    // Encryption alone does not count as a verified peer: with tls set and an empty caFile,
    // encrypted is true and this is false.
    security.peerVerified = m_options.tls && !m_options.caFile.empty();
    // The data source gets its own copies of port and options, so the invoker may outlive this
    // connector, as it does when pod_extent_connector_t connects through a temporary.
    return std::make_shared<stglib::pod::CPodInvoker>(Open(), util::guid_t::create_new(),
                                                      std::make_shared<data_source_t>(m_port, m_options),
                                                      std::move(sessions), std::move(secret), security);
  }

  std::shared_ptr<io::io_dev_t> Open() const { return Open(m_port, m_options); }

  // Static, so that data_source_t can open devices without holding a connector.
  static std::shared_ptr<io::io_dev_t> Open(int port, const options_t& options) {
    auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port);
    // Held by the base type so that the TLS connection, which wraps the TCP one, can take its
    // place below.
    std::shared_ptr<net::network_connection_t> connection = tcp;
    if (options.tls)
      connection = net::ssl::ssl_subsystem_t::Instance().CreateTlsv12Connection(
          tcp, net::ssl::peer_verification_t::WithCaFile(options.caFile));
    return std::make_shared<net::connection_dev_t>(connection, options.waitMs);
  }

 private:
  class data_source_t : public stglib::pod::IPodDataConnectionSource {
   public:
    data_source_t(int port, options_t options) : m_port(port), m_options(std::move(options)) {}
    std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t& dataId) override {
      auto device = Open(m_port, m_options);
      // Written before the device is handed out, so the caller's own bytes always follow the GUID.
      io::write_exact(*device, dataId.rfc_bytes().data(), util::guid_t::kSize);
      return device;
    }

   private:
    int m_port;
    options_t m_options;
  };

  int m_port;
  options_t m_options;
};

}  // namespace testsupport
