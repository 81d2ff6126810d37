// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/authd_login.h"

#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"
#include "vsphere/nfc/authd_protocol.h"

namespace nfc {
namespace {

// Logs in to a host's authentication daemon and hands back the TCP connection that later NFC
// traffic uses. Both ways in, by ticket and by account, build an authd_connection_t, whose
// constructor reads the greeting in clear and lays TLS over the socket if the greeting asks for
// it. The secure check comes next, and only then does a channel on that connection carry the
// secrets. The TLS layer ends with the local connection object, while the returned pointer keeps
// the TCP connection alive. Failures are rethrown with the context of the step they passed
// through, and secrets are replaced by this mask in logs and error texts.
const char* const hidden = "****";

// A secret is only sent inside TLS: a daemon that does not offer it gets nothing.
void require_secure(const authd_connection_t& connection, const std::string& host) {
  if (!connection.is_secure()) {
    throw ::exc::runtime_exc_t(
        "The authentication daemon of host [%1] does not offer TLS. Credentials are not sent in clear.", host);
  }
}

}  // namespace

authd_connection_t::authd_connection_t(const std::string& host, int port,
                                       const net::ssl::peer_verification_t& verification)
    : m_tcp(std::make_shared<net::tcp::tcp_connection_t>(host, port)) {
  // SSL 3.0 is never negotiated, whatever the option asks, and a failed TLS
  // handshake is reported as it is rather than retried with a weaker protocol.
  if (CAgentOptions::Instance().GetUseTLSv12ForNfc() == 0) {
    logging::channels::nfc().trace("\"UseTLSv12ForNfc\" is 0; TLS 1.2 is used nevertheless.");
  }
  // The handshake gets this object while m_channel is still null, so it may use get_tcp() but not
  // get_channel(). m_tcp is ready because the initializer list has already run.
  m_channel = perform_authd_handshake(*this, verification);
}

authd_connection_t::~authd_connection_t() {
  // The channel goes first because a TLS connection runs over the TCP one. Without TLS both
  // pointers name the same object, and two references to it are dropped here.
  m_channel.reset();
  m_tcp.reset();
}

void authd_connection_t::replace_tcp(std::shared_ptr<net::tcp::tcp_connection_t> tcp) { m_tcp = std::move(tcp); }

bool authd_connection_t::is_secure() const {
  // Decided by identity: the handshake returns either the TCP pointer itself or a new TLS
  // connection, so a different object means TLS. A null channel, as during construction, counts as
  // not secure.
  return m_channel && m_channel.get() != static_cast<net::network_connection_t*>(m_tcp.get());
}

std::shared_ptr<net::network_connection_t> perform_authd_handshake(authd_connection_t& connection,
                                                                   const net::ssl::peer_verification_t& verification) {
  try {
    // This channel lives just for the greeting. It takes no byte beyond the greeting's last line,
    // so the TLS handshake below starts at the right place in the stream.
    authd_channel_t channel(connection.get_tcp());
    authd_message_t greeting;
    channel.receive_message(greeting);
    authd_hello_t hello;
    hello.parse(greeting);
    const auto [major, minor] = hello.version();
    logging::channels::nfc().info(util::str_format("Authd version: [%1.%2]", major, minor));
    // Versions 1.0 and 1.10 pass this check and the next one. 2.0 fails here, and 1.5 fails on its
    // minor number.
    if (major != 1) {
      throw ::exc::runtime_exc_t("Unsupported authd version: mismatch in major versions (%1.%2).",
                                 std::to_string(major), std::to_string(minor));
    }
    // The minor part is a whole number, not a decimal fraction: "1.10" gives 10, while "1.1" gives
    // 1 and is refused.
    if (minor != 0 && minor != 10) {
      throw ::exc::runtime_exc_t("Unsupported authd version: invalid minor version (%1.%2).", std::to_string(major),
                                 std::to_string(minor));
    }
    if (!hello.is_ssl_required()) {
      // Returning the TCP connection itself is what makes is_secure() false, and both login paths
      // then stop in require_secure.
      return connection.get_tcp();
    }
    logging::channels::nfc().info("SSL connection is required to perform authentication.");
    return net::ssl::ssl_subsystem_t::Instance().CreateTlsv12Connection(connection.get_tcp(), verification);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Authd handshake has failed.", e);
  }
}

std::shared_ptr<net::tcp::tcp_connection_t> open_nfc_session_with_ticket(const std::string& host, int port,
                                                                         const std::string& ticket,
                                                                         const std::string& service,
                                                                         const std::string& thumbprint) {
  logging::trace_t scope(logging::channels::nfc(),
                         util::str_format("Opening NFC session with the specified ticket [%1]...", hidden));
  try {
    const net::ssl::peer_verification_t verification =
        thumbprint.empty() ? net::ssl::peer_verification_t{} : net::ssl::peer_verification_t::Pinned(thumbprint);
    authd_connection_t connection(host, port, verification);
    // Has to stay ahead of the first send_message: the exception leaves before the ticket is put
    // on the wire.
    require_secure(connection, host);
    authd_channel_t channel(connection.get_channel());
    // SESSION and PROXY go out back to back, and one reply is read for the pair. The service name
    // is no secret, so it is shown as it is, unlike the ticket.
    channel.send_message("SESSION " + ticket, std::string("SESSION ") + hidden);
    channel.send_message("PROXY " + service, "PROXY " + service);
    authd_message_t reply;
    channel.receive_message(reply);
    // Code 0 gets its own error text; 200 is the one code that lets the session through.
    if (reply.get_code() == 0) {
      throw ::exc::runtime_exc_t("Cannot specify login. Authd reply:\n %1.", reply.to_string(authd_crlf));
    }
    if (reply.get_code() != 200) {
      throw ::exc::runtime_exc_t("Ticket authentication has failed. Authd reply:\n %1", reply.to_string(authd_crlf));
    }
    scope.finish_quietly();
    // The pointer is copied before the locals are destroyed. The channel goes first, then the
    // connection with its TLS layer, and the caller's copy keeps the TCP connection open.
    return connection.get_tcp();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("NFC session with the specified ticket [%1] is unavailable. Target host: [%2].", hidden,
                            host, e);
  }
}

// Sends the account, then the password if the daemon asks for it with 331. It uses the channel as
// given and does not check for TLS itself, so a caller must do that first, as login_nfc_service
// does.
void authenticate_user(authd_channel_t& channel, const std::string& account, const std::string& password) {
  logging::trace_t scope(logging::channels::nfc(), "Performing authentication on ESX server...");
  std::string server;
  try {
    authd_message_t reply;
    channel.send_message("USER " + account, std::string("USER ") + hidden);
    channel.receive_message(reply);
    // Any other code skips the password and goes straight to the checks below, so a 230 in answer
    // to USER is a complete login.
    if (reply.get_code() == 331) {
      logging::channels::nfc().trace("Password is required for the specified login.");
      channel.send_message("PASS " + password, std::string("PASS ") + hidden);
      // The same message object is reused: receive_message clears it first, so the checks below
      // judge the answer to PASS and not the earlier 331.
      channel.receive_message(reply);
      if (reply.get_code() == 0) {
        throw ::exc::runtime_exc_t("Password cannot be specified.\n%1", reply.to_string(authd_crlf));
      }
    } else {
      logging::channels::nfc().trace("Password is not required for the specified login.");
    }
    if (reply.get_code() == 530) {
      throw ::exc::runtime_exc_t("Login or password are incorrect.\n%1", reply.to_string(authd_crlf));
    }
    // Whatever is not 230 fails here, including a second 331 after the password was sent.
    if (reply.get_code() != 230) {
      throw ::exc::runtime_exc_t("Cannot login the specified user.\n%1", reply.to_string(authd_crlf));
    }
    scope.finish_with_message("Authentication was successfully performed.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Client cannot be authenticated on ESX server with the specified credentials. Server: [%1]. Login: [%2].",
        channel.get_host_name(), hidden, e);
  }
}

// Asks for the NFC service on a channel that is already logged in, so login_nfc_service calls it
// after authenticate_user. Any reply code but 200 is a failure.
void initiate_nfc_service(authd_channel_t& channel) {
  logging::trace_t scope(logging::channels::nfc(), "Initiating NFC session...");
  try {
    channel.send_message("GLOBAL ha-nfc", "GLOBAL ha-nfc");
    authd_message_t reply;
    channel.receive_message(reply);
    if (reply.get_code() != 200) {
      throw ::exc::runtime_exc_t("Cannot connect to NFC service.\n%1", reply.to_string(authd_crlf));
    }
    scope.finish_ok();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to initiate NFC session.", e);
  }
}

std::shared_ptr<net::tcp::tcp_connection_t> login_nfc_service(const std::string& host, int port,
                                                              const std::string& account, const std::string& password) {
  return login_nfc_service(host, port, account, password, net::ssl::peer_verification_t{});
}

std::shared_ptr<net::tcp::tcp_connection_t> login_nfc_service(const std::string& host, int port,
                                                              const std::string& account, const std::string& password,
                                                              const net::ssl::peer_verification_t& verification) {
  logging::trace_t scope(logging::channels::nfc(),
                         util::str_format("Logging into the NFC service under [%1]...", hidden));
  try {
    authd_connection_t connection(host, port, verification);
    // Same rule as for tickets: this stands between the handshake and the first command, so
    // neither account nor password leaves without TLS.
    require_secure(connection, host);
    authd_channel_t channel(connection.get_channel());
    authenticate_user(channel, account, password);
    initiate_nfc_service(channel);
    scope.finish_with_message("Succeeded to login into the NFC service.");
    return connection.get_tcp();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Cannot log into the NFC service under the specified account. Specified account: [%1]. Target host: [%2].",
        hidden, host, e);
  }
}

}  // namespace nfc
