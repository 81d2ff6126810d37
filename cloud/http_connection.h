// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// boost.asio and its TLS layer: included only by the HTTP transport.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web::http::client {
class http_client_config;
}  // namespace web::http::client

namespace amazon_rest {

// One TCP connection of the bounded HTTP transport, plain or with TLS laid
// over it. The one exchange that holds it starts one operation at a time;
// every operation, each step of a composed one and the close run in the
// connection's strand, so a close from another thread (a cancellation, a
// time-out) never meets an operation using the socket. Handlers keep the
// connection alive until they have run.
class CHttpConnection : public std::enable_shared_from_this<CHttpConnection> {
 public:
  using io_handler_t = std::function<void(const boost::system::error_code&, std::size_t)>;
  using handshake_handler_t = std::function<void(const boost::system::error_code&)>;

  // `poolKey` names the connections that may stand in for one another.
  CHttpConnection(boost::asio::io_context& service, std::string poolKey);
  ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  using endpoints_t = boost::asio::ip::tcp::resolver::results_type;
  // Connects to the first endpoint that answers, with Nagle's delay off.
  void AsyncConnect(const endpoints_t& endpoints, handshake_handler_t handler);
  // Lays TLS over the connected socket the way the HTTP library does, so a
  // client's trust settings act unchanged: a new context with the system's
  // roots and the library's workarounds, then the configuration's context
  // callback; the server verified (RFC 2818 name check for `host`) unless
  // the configuration turns validation off; `host` sent as server name
  // when the configuration asks for it.
  void StartTls(const std::string& host, const web::http::client::http_client_config& config);
  bool IsTls() const { return m_tls != nullptr; }

  void AsyncHandshake(handshake_handler_t handler);
  void AsyncReadSome(char* buffer, std::size_t size, io_handler_t handler);
  // Writes all `size` bytes; the caller keeps them until the handler runs.
  void AsyncWrite(const char* data, std::size_t size, io_handler_t handler);
  // Ends every operation in progress (their handlers see an error) and
  // keeps the connection from being used again. Any thread; the socket is
  // closed in the strand.
  void Close();
  bool IsClosed() const { return m_closed; }

  const std::string& PoolKey() const { return m_poolKey; }
  // Taken from the pool: its peer may have closed it while it was idle.
  bool IsReused() const { return m_reused; }
  void MarkReused() { m_reused = true; }
  std::chrono::steady_clock::time_point IdleSince() const { return m_idleSince; }
  void MarkIdle() { m_idleSince = std::chrono::steady_clock::now(); }

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::asio::ip::tcp::socket m_socket;
  std::unique_ptr<boost::asio::ssl::context> m_context;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> m_tls;
  const std::string m_poolKey;
  bool m_reused = false;
  std::atomic<bool> m_closed{false};
  std::chrono::steady_clock::time_point m_idleSince{};
};

// The idle connections of one HTTP client, for the next request with the
// same key. Bounded in number and in idle time: a peer closes idle
// connections on its own, and a stale one only costs a retry. Any thread.
class CHttpConnectionPool {
 public:
  static constexpr std::chrono::seconds kMaxIdleTime{30};
  static constexpr std::size_t kMaxIdlePerKey = 64;

  // The most recently released live connection of the key, if any.
  std::shared_ptr<CHttpConnection> TryAcquire(const std::string& key);
  // Keeps the connection for reuse (the caller has finished one answer on
  // it and may send the next request); the oldest one goes past the bound.
  void Release(std::shared_ptr<CHttpConnection> connection);
  std::size_t IdleCount() const;

 private:
  void DropStale(std::chrono::steady_clock::time_point now);

  mutable std::mutex m_lock;
  std::map<std::string, std::vector<std::shared_ptr<CHttpConnection>>> m_idle;
};

}  // namespace amazon_rest
