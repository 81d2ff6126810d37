// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace net {
class network_connection_t;
namespace tcp {
class tcp_connection_t;
}
namespace ssl {
struct peer_verification_t;
}
}  // namespace net

namespace nfc {

class authd_channel_t;

// One login's connections: the TCP connection to the host's NFC port and the
// connection the daemon conversation runs on (TLS over it, or it itself).
class authd_connection_t {
 public:
  // Connects and performs the handshake; `verification` is how the TLS peer
  // is checked when the daemon asks for TLS.
  authd_connection_t(const std::string& host, int port, const net::ssl::peer_verification_t& verification);
  ~authd_connection_t();

  void replace_tcp(std::shared_ptr<net::tcp::tcp_connection_t> tcp);
  const std::shared_ptr<net::tcp::tcp_connection_t>& get_tcp() const { return m_tcp; }
  const std::shared_ptr<net::network_connection_t>& get_channel() const { return m_channel; }
  // True when the conversation runs inside TLS.
  bool is_secure() const;

 private:
  std::shared_ptr<net::tcp::tcp_connection_t> m_tcp;
  std::shared_ptr<net::network_connection_t> m_channel;
};

// Checks the greeting and, when the daemon asks for it, lays a TLS 1.2
// session over the TCP connection; returns the connection to talk on.
std::shared_ptr<net::network_connection_t> perform_authd_handshake(authd_connection_t& connection,
                                                                   const net::ssl::peer_verification_t& verification);

// Presents an NFC ticket; returns the TCP connection the NFC messages then
// travel on. A non-empty thumbprint (SHA-1 or SHA-256, hex, colons allowed)
// pins the host's certificate; without one the chain and the host name are
// checked against the system's store.
std::shared_ptr<net::tcp::tcp_connection_t> open_nfc_session_with_ticket(const std::string& host, int port,
                                                                         const std::string& ticket,
                                                                         const std::string& service,
                                                                         const std::string& thumbprint);

// Logs in with an account and asks for the NFC service. The host's
// certificate chain and name are checked against the system's store, or as
// `verification` says.
std::shared_ptr<net::tcp::tcp_connection_t> login_nfc_service(const std::string& host, int port,
                                                              const std::string& account, const std::string& password);
std::shared_ptr<net::tcp::tcp_connection_t> login_nfc_service(const std::string& host, int port,
                                                              const std::string& account, const std::string& password,
                                                              const net::ssl::peer_verification_t& verification);
void authenticate_user(authd_channel_t& channel, const std::string& account, const std::string& password);
void initiate_nfc_service(authd_channel_t& channel);

}  // namespace nfc
