// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_connection.h"

#include <openssl/ssl.h>

#include <cpprest/http_client.h>
#include <boost/asio/read.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/rfc2818_verification.hpp>
#include <boost/asio/write.hpp>

namespace amazon_rest {

// Carries the bytes of HTTP exchanges over TCP, plain or through TLS, and keeps finished
// connections for later requests. A new connection is connected first; for TLS, StartTls then
// builds the stream that the handshake and all later reads and writes pass through. Operations
// enter the strand by dispatch, the close by post, and their lambdas hold a shared_ptr, so the
// object must be owned by one. The pool files idle connections by key under its own mutex, oldest
// first, and clears stale ones whenever one is taken or released.
CHttpConnection::CHttpConnection(boost::asio::io_context& service, std::string poolKey)
    : m_strand(boost::asio::make_strand(service)), m_socket(m_strand), m_poolKey(std::move(poolKey)) {}

CHttpConnection::~CHttpConnection() {
  // The TLS stream refers to the socket: it goes first.
  m_tls.reset();
  // The error-code overload does not throw; an exception leaving a destructor would end the
  // process.
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

void CHttpConnection::StartTls(const std::string& host, const web::http::client::http_client_config& config) {
  m_context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23);
  m_context->set_default_verify_paths();
  m_context->set_options(boost::asio::ssl::context::default_workarounds);
  // The callback has to run before the stream is made: an SSL object takes its settings from the
  // context at creation, so later changes to the context would not reach it.
  if (const auto& callback = config.get_ssl_context_callback()) callback(*m_context);
  m_tls = std::make_unique<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>>(m_socket, *m_context);
  if (config.validate_certificates()) {
    m_tls->set_verify_mode(boost::asio::ssl::verify_peer);
    // What a client's trust settings install on the context replaces the
    // chain verification that calls this; without them it is the check.
    m_tls->set_verify_callback(boost::asio::ssl::rfc2818_verification(host));
  } else {
    m_tls->set_verify_mode(boost::asio::ssl::verify_none);
  }
  // The server name travels in the first handshake message, so it must be set before
  // AsyncHandshake.
  if (config.is_tlsext_sni_enabled()) SSL_set_tlsext_host_name(m_tls->native_handle(), host.c_str());
}

// Operations start in the strand and their handlers default to the
// socket's executor, the strand, for every step.
void CHttpConnection::AsyncConnect(const endpoints_t& endpoints, handshake_handler_t handler) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), endpoints, handler = std::move(handler)]() mutable {
    boost::asio::async_connect(
        self->m_socket, endpoints,
        [self, handler = std::move(handler)](const boost::system::error_code& error,
                                             const boost::asio::ip::tcp::endpoint&) {
          boost::system::error_code ignored;
          if (!error) self->m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
          handler(error);
        });
  });
}

void CHttpConnection::AsyncHandshake(handshake_handler_t handler) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->m_tls->async_handshake(boost::asio::ssl::stream_base::client,
                                 [self, handler = std::move(handler)](const boost::system::error_code& error) {
                                   handler(error);
                                 });
  });
}

void CHttpConnection::AsyncReadSome(char* buffer, std::size_t size, io_handler_t handler) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), buffer, size, handler = std::move(handler)]() mutable {
    auto done = [self, handler = std::move(handler)](const boost::system::error_code& error, std::size_t bytes) {
      handler(error, bytes);
    };
    // Chosen inside the strand when the read starts, so a connection first used in plain text for
    // a proxy's tunnel switches to TLS once StartTls has run. The buffer must stay valid until the
    // handler runs.
    if (self->m_tls)
      self->m_tls->async_read_some(boost::asio::buffer(buffer, size), std::move(done));
    else
      self->m_socket.async_read_some(boost::asio::buffer(buffer, size), std::move(done));
  });
}

void CHttpConnection::AsyncWrite(const char* data, std::size_t size, io_handler_t handler) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), data, size, handler = std::move(handler)]() mutable {
    auto done = [self, handler = std::move(handler)](const boost::system::error_code& error, std::size_t bytes) {
      handler(error, bytes);
    };
    if (self->m_tls)
      boost::asio::async_write(*self->m_tls, boost::asio::buffer(data, size), std::move(done));
    else
      boost::asio::async_write(self->m_socket, boost::asio::buffer(data, size), std::move(done));
  });
}

void CHttpConnection::Close() {
  // The flag is set at once, so Release turns the connection away even before the socket is
  // closed. The close is posted, never run inside this call, so a caller may hold its own lock
  // here.
  m_closed = true;
  boost::asio::post(m_strand, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    self->m_socket.close(ignored);
  });
}

std::shared_ptr<CHttpConnection> CHttpConnectionPool::TryAcquire(const std::string& key) {
  std::lock_guard guard(m_lock);
  DropStale(std::chrono::steady_clock::now());
  const auto found = m_idle.find(key);
  if (found == m_idle.end() || found->second.empty()) return nullptr;
  // The back is the latest released: of connections idle for 25, 10 and 2 seconds, the last one is
  // taken.
  std::shared_ptr<CHttpConnection> connection = std::move(found->second.back());
  found->second.pop_back();
  connection->MarkReused();
  return connection;
}

void CHttpConnectionPool::Release(std::shared_ptr<CHttpConnection> connection) {
  if (!connection || connection->IsClosed()) return;
  connection->MarkIdle();
  // Declared before the guard and so destroyed after it: the connection pushed out at the bound is
  // let go once the mutex is free.
  std::shared_ptr<CHttpConnection> dropped;
  std::lock_guard guard(m_lock);
  DropStale(connection->IdleSince());
  auto& idle = m_idle[connection->PoolKey()];
  if (idle.size() >= kMaxIdlePerKey) {
    dropped = std::move(idle.front());
    idle.erase(idle.begin());
  }
  idle.push_back(std::move(connection));
}

std::size_t CHttpConnectionPool::IdleCount() const {
  std::lock_guard guard(m_lock);
  std::size_t count = 0;
  for (const auto& [key, idle] : m_idle) count += idle.size();
  return count;
}

// The caller holds m_lock. Of connections idle for 40, 31 and 12 seconds the first two go; one
// idle for exactly 30 seconds stays. A key left without connections is erased too, so the map does
// not grow with keys no longer in use.
void CHttpConnectionPool::DropStale(std::chrono::steady_clock::time_point now) {
  for (auto entry = m_idle.begin(); entry != m_idle.end();) {
    auto& idle = entry->second;
    // Released in order, so the stale ones lead.
    std::size_t stale = 0;
    while (stale < idle.size() && now - idle[stale]->IdleSince() > kMaxIdleTime) ++stale;
    idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(stale));
    entry = idle.empty() ? m_idle.erase(entry) : std::next(entry);
  }
}

}  // namespace amazon_rest
