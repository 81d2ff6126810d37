// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_transport.h"

#include <pplx/threadpool.h>

#include <array>
#include <cstdio>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <system_error>

#include "cloud/http_answer_parser.h"
#include "cloud/http_connection.h"
#include "cloud/throttled_stream_buf.h"
#include "core/exc/exceptions.h"
#include "core/util/base64.h"
#include "core/util/format.h"

namespace amazon_rest {

namespace {

using boost::asio::ip::tcp;
using web::http::http_exception;
using web::http::http_request;
using web::http::http_response;

// Sends the requests of an http_client over pooled connections and reads their answers through the
// bounded parser, in place of the library's own transport. UseBoundedTransport puts a stage on the
// client, which starts one exchange per request on the shared thread pool. The exchange takes an
// idle connection, or resolves, connects and, if needed, tunnels and handshakes; then it writes
// the head and body and parses the answer. Its steps are callbacks that take the exchange's lock,
// stop if it is already done, and start the next operation. Complete or Fail ends it, whichever
// comes first.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kBodyPieceBytes = 64 * 1024;

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// A header name or value that could end the line it is on would let its
// text become headers of its own.
void CheckHeaderText(const std::string& name, const std::string& value) {
  // An empty name is refused, while an empty value passes because its loop never runs. A value
  // made of a, CR, LF and Host: b fails at the CR instead of adding a second header.
  bool valid = !name.empty();
  for (const char c : name) valid = valid && IsTokenChar(c);
  for (const char c : value) valid = valid && c != '\r' && c != '\n' && c != '\0';
  if (!valid) throw http_exception("The request's header '" + name + "' is not a valid header line.");
}

// Shared by the exchanges of one client. UseBoundedTransport fills it before the stage is added
// and the exchanges only read it, so it needs no lock; the pool has its own. It is initialised by
// position there, so a new or moved field has to change that list as well.
struct STransport {
  boost::asio::io_context& service;
  web::http::client::http_client_config config;
  std::string host;
  std::string port;
  // The host, and the port unless it is the scheme's own.
  std::string hostHeader;
  // Through a proxy: where the connection goes, and the proxy's
  // authorization header line (empty without credentials).
  bool proxied = false;
  std::string connectHost;
  std::string connectPort;
  std::string proxyAuthorization;
  bool tls = false;
  // Scheme, host and port. The proxy needs no place in it, since the pool belongs to this
  // transport and its proxy is fixed.
  std::string poolKey;
  CHttpConnectionPool pool;
};

// One request and its answer. Handlers of pending operations hold the exchange by shared_ptr and
// so keep it alive, while the timer and the cancellation callback hold it weakly. One step's
// operation is pending at a time and its handler starts the next, so the buffers have one user at
// a time. A time-out or a cancellation can come in between from another thread, and ends the
// exchange through Fail.
class CHttpExchange : public std::enable_shared_from_this<CHttpExchange> {
 public:
  CHttpExchange(std::shared_ptr<STransport> transport, http_request request)
      : m_transport(std::move(transport)),
        m_request(std::move(request)),
        m_timer(m_transport->service),
        m_parser(m_request.method() == web::http::methods::HEAD) {
    // Body bytes go straight to the stream the request names for its response; when it names none,
    // _prepare_to_receive_data gives the response a buffer the caller can read from.
    auto impl = m_response._get_impl();
    impl->set_outstream(m_request._get_impl()->_response_stream(), false);
    impl->_prepare_to_receive_data();
  }

  // The returned task completes with the head, not with the whole answer; the body's end or
  // failure is reported on the response itself. An invalid method or header gives a failed task
  // before a connection is touched. The exchange must already be owned by a shared_ptr.
  pplx::task<http_response> Start() {
    try {
      BuildHead();
    } catch (...) {
      return pplx::task_from_exception<http_response>(std::current_exception());
    }
    const auto token = m_request._cancellation_token();
    if (token.is_cancelable()) {
      std::weak_ptr<CHttpExchange> weak = weak_from_this();
      // Holds the exchange weakly: a token outliving its request keeps
      // nothing of the answer alive.
      m_registration = token.register_callback([weak] {
        if (auto self = weak.lock()) self->Fail(Cancelled(), true);
      });
      m_registered = true;
    }
    const auto self = shared_from_this();
    boost::asio::post(m_transport->service, [self] { self->Run([&] { self->Begin(); }); });
    return pplx::create_task(m_headers);
  }

 private:
  static std::exception_ptr Cancelled() {
    return std::make_exception_ptr(http_exception(static_cast<int>(std::errc::operation_canceled),
                                                  std::generic_category()));
  }

  static http_exception Failure(const std::string& what, const boost::system::error_code& error) {
    return http_exception(error.value(), what + ": " + error.message());
  }

  // Runs one step of the exchange; whatever it throws fails the request,
  // so nothing leaves the thread pool's handler.
  template <class step_t>
  void Run(const step_t& step) noexcept {
    try {
      step();
    } catch (...) {
      // By now the stack has unwound and released the lock the step held, so Fail can take the
      // same non-recursive mutex. Steps may therefore throw while holding it.
      Fail(std::current_exception(), false);
    }
  }

  // Composes the request line and headers into m_head and settles how the body is framed. A
  // Content-Length header fixes m_bodyLength; a body without one goes out chunked; a POST or PUT
  // with neither gets a length of 0.
  void BuildHead() {
    const std::string method = m_request.method();
    bool methodValid = !method.empty();
    for (const char c : method) methodValid = methodValid && IsTokenChar(c);
    if (!methodValid) throw http_exception("The method string is invalid.");
    // A proxy that relays the request itself is given the whole address.
    const bool relayed = m_transport->proxied && !m_transport->tls;
    std::string resource =
        relayed ? m_request.absolute_uri().to_string() : m_request.absolute_uri().resource().to_string();
    if (resource.empty()) resource = "/";
    m_head = method + " " + resource + " HTTP/1.1\r\n";
    const auto& headers = m_request.headers();
    if (!headers.has(web::http::header_names::host)) {
      m_head += "Host: " + m_transport->hostHeader + "\r\n";
    }
    for (const auto& [name, value] : headers) {
      CheckHeaderText(name, value);
      m_head += name + ": " + value + "\r\n";
    }
    std::uint64_t length = 0;
    if (headers.match(web::http::header_names::content_length, length)) {
      m_bodyLength = length;
    } else if (m_request.body()) {
      m_chunkedBody = true;
      m_head += "Transfer-Encoding: chunked\r\n";
    } else if (method == web::http::methods::POST || method == web::http::methods::PUT) {
      // Some servers refuse a POST or PUT without a length.
      m_head += "Content-Length: 0\r\n";
    }
    // Only a relayed request carries the proxy's authorization here. With TLS it goes in the
    // CONNECT request, so it is not passed on to the host.
    if (relayed) m_head += m_transport->proxyAuthorization + "Cache-Control: no-store, no-cache\r\nPragma: no-cache\r\n";
    m_head += "Connection: Keep-Alive\r\n\r\n";
    if ((m_bodyLength > 0 || m_chunkedBody) && !m_request.body())
      throw http_exception("The request announces a body but has none.");
    // The stream may not stand at 0 when the request is made, so a retry needs the position it was
    // handed over at.
    if (m_request.body() && m_request.body().can_seek()) m_bodyStart = m_request.body().tell();
  }

  // Arms the time-out for the next step; every completed step re-arms it.
  void ArmTimer() {
    // Under the lock. Setting a new expiry cancels the earlier wait, but a handler already queued
    // still runs without an error. The generation catches it: if 4 was armed and a step has since
    // armed 5, OnTimeout(4) returns.
    m_timer.expires_after(m_transport->config.timeout<std::chrono::milliseconds>());
    std::weak_ptr<CHttpExchange> weak = weak_from_this();
    const unsigned generation = ++m_timerGeneration;
    m_timer.async_wait([weak, generation](const boost::system::error_code& error) {
      if (error) return;
      if (auto self = weak.lock()) self->OnTimeout(generation);
    });
  }

  void OnTimeout(unsigned generation) {
    {
      std::lock_guard guard(m_lock);
      if (generation != m_timerGeneration) return;
    }
    Fail(std::make_exception_ptr(http_exception(static_cast<int>(std::errc::timed_out),
                                                "The request timed out: the peer made no progress within " +
                                                    util::to_str(m_transport->config.timeout().count()) +
                                                    " s")),
         false);
  }

  void Begin() {
    // The pool is asked before m_lock is taken, so the two locks are not nested. If the request
    // has failed meanwhile, the connection taken is closed as its last reference goes.
    std::shared_ptr<CHttpConnection> reused = m_transport->pool.TryAcquire(m_transport->poolKey);
    std::lock_guard guard(m_lock);
    if (m_done) return;
    ArmTimer();
    // A pooled connection of this key has any tunnel and handshake behind it, so the head can go
    // out at once.
    if (reused) {
      m_connection = std::move(reused);
      WriteHead();
      return;
    }
    Connect();
  }

  // Under the lock.
  void Connect() {
    m_connection = std::make_shared<CHttpConnection>(m_transport->service, m_transport->poolKey);
    // The handler holds the resolver, since destroying it would cancel the lookup.
    auto resolver = std::make_shared<tcp::resolver>(m_transport->service);
    const auto self = shared_from_this();
    resolver->async_resolve(m_transport->connectHost, m_transport->connectPort,
                            [self, resolver](const boost::system::error_code& error, tcp::resolver::results_type found) {
                              self->Run([&] { self->OnResolved(error, found); });
                            });
  }

  void OnResolved(const boost::system::error_code& error, const tcp::resolver::results_type& found) {
    std::lock_guard guard(m_lock);
    if (m_done) return;
    if (error)
      throw http_exception(error.value(), "Failed to resolve " + m_transport->connectHost + ": " + error.message());
    ArmTimer();
    const auto self = shared_from_this();
    m_connection->AsyncConnect(found, [self](const boost::system::error_code& failed) {
      self->Run([&] { self->OnConnected(failed); });
    });
  }

  void OnConnected(const boost::system::error_code& error) {
    std::lock_guard guard(m_lock);
    if (m_done) return;
    if (error) {
      const auto code = error == boost::system::errc::connection_refused
                            ? static_cast<int>(std::errc::host_unreachable)
                            : error.value();
      throw http_exception(code, "Failed to connect to " + m_transport->connectHost + ":" + m_transport->connectPort +
                                     ": " + error.message());
    }
    ArmTimer();
    if (!m_transport->tls)
      WriteHead();
    else if (m_transport->proxied)
      OpenTunnel();
    else
      Handshake();
  }

  // The proxy is asked for a tunnel to the host, through which TLS runs
  // end to end. Under the lock.
  void OpenTunnel() {
    const std::string target = m_transport->host + ":" + m_transport->port;
    // Held in a member because AsyncWrite takes only a pointer; the same goes for m_head and
    // m_bodyPiece.
    m_tunnelRequest = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: Keep-Alive\r\n" +
                      m_transport->proxyAuthorization + "\r\n";
    const auto self = shared_from_this();
    m_connection->AsyncWrite(m_tunnelRequest.data(), m_tunnelRequest.size(),
                             [self](const boost::system::error_code& error, std::size_t) {
                               self->Run([&] {
                                 std::lock_guard guard(self->m_lock);
                                 if (self->m_done) return;
                                 if (error) throw Failure("Failed to ask the proxy for a tunnel", error);
                                 self->ArmTimer();
                                 self->ReadTunnelAnswer();
                               });
                             });
  }

  // Under the lock.
  void ReadTunnelAnswer() {
    const auto self = shared_from_this();
    m_connection->AsyncReadSome(m_input.data(), m_input.size(),
                                [self](const boost::system::error_code& error, std::size_t got) {
                                  self->Run([&] { self->OnTunnelAnswer(error, got); });
                                });
  }

  void OnTunnelAnswer(const boost::system::error_code& error, std::size_t got) {
    std::lock_guard guard(m_lock);
    if (m_done) return;
    const std::string target = m_transport->host + ":" + m_transport->port;
    if (error) throw Failure("Failed to read the proxy's answer to the tunnel to " + target, error);
    ArmTimer();
    // The answer to CONNECT carries no body; whatever follows it would
    // come from neither the proxy nor the host.
    std::size_t at = 0;
    // The parser keeps an unfinished line itself, so an answer split over several reads can
    // overwrite m_input each time. Made for a HEAD answer, it goes from Head to End without a
    // body.
    for (;;) {
      const auto step = m_tunnel.Next(m_input.data() + at, got - at);
      at += step.consumed;
      if (step.step == CHttpAnswerParser::EStep::NeedInput) {
        ReadTunnelAnswer();
        return;
      }
      if (step.step == CHttpAnswerParser::EStep::End) break;
    }
    if (m_tunnel.Status() < 200 || m_tunnel.Status() >= 300)
      throw http_exception(static_cast<int>(std::errc::connection_refused),
                           "The proxy refused the tunnel to " + target + ": " + util::to_str(m_tunnel.Status()) + " " +
                               m_tunnel.Reason());
    if (at != got) throw http_exception("The proxy sent bytes after its answer to the tunnel to " + target);
    Handshake();
  }

  // Under the lock.
  void Handshake() {
    m_connection->StartTls(m_transport->host, m_transport->config);
    const auto self = shared_from_this();
    m_connection->AsyncHandshake([self](const boost::system::error_code& failed) {
      self->Run([&] {
        std::lock_guard guard(self->m_lock);
        if (self->m_done) return;
        if (failed) throw http_exception(failed.value(), "Error in SSL handshake");
        self->ArmTimer();
        self->WriteHead();
      });
    });
  }

  // Under the lock.
  void WriteHead() {
    const auto self = shared_from_this();
    m_connection->AsyncWrite(m_head.data(), m_head.size(),
                             [self](const boost::system::error_code& error, std::size_t) {
                               self->Run([&] { self->OnWritten(error, true); });
                             });
  }

  // Runs after the head and after each body piece, and decides what comes next: another piece or
  // the answer. If the stream fills each read, a body of 100000 bytes goes out as 65536 and then
  // 34464, after which m_bodySent equals m_bodyLength. A chunked body has no such count and ends
  // with its empty chunk.
  void OnWritten(const boost::system::error_code& error, bool head) {
    std::unique_lock guard(m_lock);
    if (m_done) return;
    if (error) {
      if (RetryOnNewConnection()) return;
      throw Failure(head ? "Failed to write request headers" : "Failed to write request body", error);
    }
    ArmTimer();
    if (m_bodySent < m_bodyLength || (m_chunkedBody && !m_bodyEnded)) {
      ReadBodyPiece();
      return;
    }
    ReadAnswer();
  }

  // A connection kept from an earlier request may have been closed by its
  // peer meanwhile: the request goes once more on a new one, as long as no
  // byte of its answer came and its body can be read again. Under the lock.
  bool RetryOnNewConnection() {
    // Only a pooled connection qualifies; the new one made below is not marked reused, so a second
    // failure goes to the caller.
    if (!m_connection->IsReused() || m_answerBytes > 0 || m_retried) return false;
    if (m_request.body()) {
      if (!m_request.body().can_seek()) return false;
      m_request.body().seek(m_bodyStart);
    }
    m_retried = true;
    m_connection->Close();
    m_bodySent = 0;
    m_bodyEnded = false;
    ArmTimer();
    Connect();
    return true;
  }

  // Under the lock.
  void ReadBodyPiece() {
    std::size_t want = kBodyPieceBytes;
    if (!m_chunkedBody) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_bodyLength - m_bodySent));
    // Of the 32 spare bytes, 20 lie before the body bytes and 12 after them. The size line of a
    // full piece, 10000 in hex with its line break, takes 7 in front; the closing line break takes
    // 2 behind.
    m_bodyPiece.resize(want + 32);
    // Room before the bytes for a chunk's size line.
    char* const into = m_bodyPiece.data() + 20;
    const auto self = shared_from_this();
    m_request.body()
        .streambuf()
        .getn(reinterpret_cast<std::uint8_t*>(into), want)
        .then([self, into](pplx::task<std::size_t> read) {
          self->Run([&] { self->OnBodyPiece(into, read.get()); });
        });
  }

  void OnBodyPiece(char* into, std::size_t got) {
    std::lock_guard guard(m_lock);
    if (m_done) return;
    const char* data = into;
    std::size_t size = got;
    if (m_chunkedBody) {
      // Printed here first, since snprintf's closing NUL would overwrite the first body byte. The
      // line is then copied right up against the body, so one write holds the whole chunk: for 255
      // bytes it is ff and a line break, 4 characters, and the chunk starts at into - 4 and is 261
      // bytes long.
      char line[24];
      const int lineSize = std::snprintf(line, sizeof line, "%zx\r\n", got);
      char* const start = into - lineSize;
      std::copy(line, line + lineSize, start);
      data = start;
      size += static_cast<std::size_t>(lineSize);
      // The chunk's line break; after the last, empty chunk it ends the body.
      into[got] = '\r';
      into[got + 1] = '\n';
      size += 2;
      m_bodyEnded = got == 0;
    } else if (got == 0) {
      throw http_exception("The request body ended after " + util::to_str(m_bodySent) + " of its " +
                           util::to_str(m_bodyLength) + " bytes.");
    }
    m_bodySent += got;
    const auto self = shared_from_this();
    m_connection->AsyncWrite(data, size, [self](const boost::system::error_code& error, std::size_t) {
      self->Run([&] { self->OnWritten(error, false); });
    });
  }

  // Under the lock.
  void ReadAnswer() {
    const auto self = shared_from_this();
    m_connection->AsyncReadSome(m_input.data(), m_input.size(),
                                [self](const boost::system::error_code& error, std::size_t got) {
                                  self->Run([&] { self->OnRead(error, got); });
                                });
  }

  void OnRead(const boost::system::error_code& error, std::size_t got) {
    std::unique_lock guard(m_lock);
    if (m_done) return;
    if (error) {
      // Both mean the peer closed the connection, stream_truncated without TLS's closing message.
      // The parser decides whether that ends the answer: a body running to the end of the
      // connection is complete, one short of its Content-Length is not.
      if (error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated) {
        if (m_answerBytes == 0 && RetryOnNewConnection()) return;
        if (m_parser.EndOfInput()) {
          guard.unlock();
          Complete();
          return;
        }
        throw http_exception(static_cast<int>(std::errc::connection_aborted),
                             m_parser.HasHead() ? "The connection closed before the answer's body ended"
                                                : "The connection closed before the answer's headers ended");
      }
      if (m_answerBytes == 0 && RetryOnNewConnection()) return;
      throw Failure(m_parser.HasHead() ? "Failed to read the answer's body" : "Failed to read the answer's headers",
                    error);
    }
    ArmTimer();
    m_answerBytes += got;
    m_inputAt = 0;
    m_inputEnd = got;
    guard.unlock();
    Parse();
  }

  // Takes the input read; waits on the response stream for body bytes.
  void Parse() {
    // Runs until the parser needs input, a body write is pending or the answer ends. The lock is
    // taken anew for each step, so a failure from another thread stops the loop at the next one. A
    // read of 1000 bytes with a 200-byte head and a Content-Length of 800 gives Head, Part, Data
    // and End, and leaves m_inputAt at 1000.
    for (;;) {
      std::unique_lock guard(m_lock);
      if (m_done) return;
      const auto step = m_parser.Next(m_input.data() + m_inputAt, m_inputEnd - m_inputAt);
      m_inputAt += step.consumed;
      switch (step.step) {
        case CHttpAnswerParser::EStep::NeedInput:
          ReadAnswer();
          return;
        case CHttpAnswerParser::EStep::Head:
          guard.unlock();
          // Called without the lock, as DeliverHead takes it. The caller's continuation may cancel
          // the request; the next turn then finds m_done.
          DeliverHead();
          continue;
        case CHttpAnswerParser::EStep::Part:
          CheckPartFits();
          continue;
        case CHttpAnswerParser::EStep::Data: {
          const auto self = shared_from_this();
          guard.unlock();
          // step.data points into m_input, which must stay unchanged until the stream has taken
          // the bytes. So nothing is read meanwhile; the continuation calls Parse again, which
          // goes on at m_inputAt. A failed write is rethrown by written.get() and fails the
          // request through Run.
          m_response._get_impl()
              ->outstream()
              .streambuf()
              .putn_nocopy(reinterpret_cast<const std::uint8_t*>(step.data), step.size)
              .then([self](pplx::task<std::size_t> written) {
                self->Run([&] {
                  written.get();
                  self->Parse();
                });
              });
          return;
        }
        case CHttpAnswerParser::EStep::End:
          // Bytes after the answer belong to no request of ours.
          m_reusable = m_parser.KeepAlive() && m_inputAt == m_inputEnd;
          guard.unlock();
          Complete();
          return;
      }
    }
  }

  // A part that cannot fit in the response stream is refused before any
  // byte of it is read.
  void CheckPartFits() const {
    const auto base = m_response._get_impl()->outstream().streambuf().get_base();
    const auto bounded = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(base);
    if (!bounded) return;
    const std::uint64_t limit = bounded->MaxBytes();
    const std::uint64_t size = m_parser.PartSize();
    // The size is compared first so that limit - size cannot wrap below zero. With a limit of 100
    // and 70 bytes handed out, a chunk of 40 is refused, as 70 > 60; one of 30 still fits.
    if (size > limit || m_parser.BodyBytes() > limit - size)
      throw exc::runtime_exc_t("The answer's %1 of %2 bytes is larger than its body's limit of %3 bytes; the answer "
                               "is refused.",
                               std::string(m_parser.IsChunked() ? "chunk" : "body"), util::to_str(size),
                               util::to_str(limit));
  }

  void DeliverHead() {
    {
      // Whether the head goes out or the exchange failed first is decided
      // here, under the lock: a failure on another thread (a time-out, a
      // cancellation) completes the event itself only while the head has
      // not gone. Both completing it could drop the failure unobserved,
      // which ends the process.
      std::lock_guard guard(m_lock);
      if (m_done) return;
      m_headDelivered = true;
      m_response.set_status_code(m_parser.Status());
      m_response.set_reason_phrase(m_parser.Reason());
      m_response.headers() = m_parser.Headers();
    }
    // The caller judges the headers (and may cancel) before the body is read.
    m_headers.set(m_response);
  }

  void Complete() {
    std::shared_ptr<CHttpConnection> connection;
    {
      // Whichever of Complete and Fail sets m_done first ends the exchange; the other returns.
      // Raising the generation disarms a time-out already queued.
      std::lock_guard guard(m_lock);
      if (m_done) return;
      m_done = true;
      ++m_timerGeneration;
      m_timer.cancel();
      connection = std::move(m_connection);
    }
    // An answer ended by the close of the connection leaves m_reusable false, so that connection
    // is closed, not pooled. The pool is entered only after m_lock is released.
    if (m_reusable)
      m_transport->pool.Release(std::move(connection));
    else if (connection)
      connection->Close();
    Deregister(false);
    // Last, because it wakes a caller waiting for the body: by then a reusable connection is back
    // in the pool for its next request.
    m_response._get_impl()->_complete(m_parser.BodyBytes());
  }

  void Fail(std::exception_ptr error, bool fromCancellation) {
    bool headDelivered = false;
    {
      std::lock_guard guard(m_lock);
      if (m_done) return;
      m_done = true;
      headDelivered = m_headDelivered;
      ++m_timerGeneration;
      m_timer.cancel();
      // Closing ends the pending operation with an error; its handler finds m_done and returns
      // without touching the reset m_connection.
      if (m_connection) m_connection->Close();
      m_connection.reset();
    }
    // Another failure can get here before the cancellation callback does; a cancelled request is
    // reported as cancelled all the same.
    if (m_request._cancellation_token().is_canceled()) error = Cancelled();
    Deregister(fromCancellation);
    // The failure goes to the caller once: with the head's event while the
    // caller waits for the head, else with the body's.
    if (!headDelivered) {
      // With no head delivered, the body's event is completed without an error, since the caller
      // learns of the failure from the head's task.
      m_headers.set_exception(error);
      m_response._get_impl()->_complete(0);
    } else {
      m_response._get_impl()->_complete(0, error);
    }
  }

  // The cancellation callback is not taken back from within itself.
  void Deregister(bool fromCancellation) {
    // Both callers come here without m_lock: removing a callback can wait for one that is running,
    // and that one takes m_lock in Fail.
    if (!m_registered || fromCancellation) return;
    m_registered = false;
    m_request._cancellation_token().deregister_callback(m_registration);
  }

  const std::shared_ptr<STransport> m_transport;
  http_request m_request;
  http_response m_response;
  pplx::task_completion_event<http_response> m_headers;
  boost::asio::steady_timer m_timer;
  CHttpAnswerParser m_parser;
  // Guards the exchange's state between the pool's threads, the timer and a cancellation. Not
  // recursive: Complete, Fail and DeliverHead must be entered without it.
  std::mutex m_lock;
  bool m_done = false;
  bool m_headDelivered = false;
  unsigned m_timerGeneration = 0;
  std::shared_ptr<CHttpConnection> m_connection;
  pplx::cancellation_token_registration m_registration;
  bool m_registered = false;
  std::string m_head;
  std::string m_tunnelRequest;
  // Separate from m_parser, since a parser reads one answer only. An exchange opens at most one
  // tunnel: a pooled connection skips it and a retry happens once.
  CHttpAnswerParser m_tunnel{true};
  std::uint64_t m_bodyLength = 0;
  std::uint64_t m_bodySent = 0;
  bool m_chunkedBody = false;
  bool m_bodyEnded = false;
  Concurrency::streams::istream::pos_type m_bodyStart = 0;
  std::vector<char> m_bodyPiece;
  bool m_retried = false;
  std::array<char, kReadBytes> m_input{};
  std::size_t m_inputAt = 0;
  std::size_t m_inputEnd = 0;
  std::uint64_t m_answerBytes = 0;
  bool m_reusable = false;
};

// Answers each request itself and does not call the next stage, so requests do not reach the
// library's own transport. Exceptions become failed tasks.
class CBoundedStage : public web::http::http_pipeline_stage {
 public:
  explicit CBoundedStage(std::shared_ptr<STransport> transport) : m_transport(std::move(transport)) {}

  pplx::task<http_response> propagate(http_request request) override {
    try {
      return std::make_shared<CHttpExchange>(m_transport, std::move(request))->Start();
    } catch (...) {
      return pplx::task_from_exception<http_response>(std::current_exception());
    }
  }

 private:
  const std::shared_ptr<STransport> m_transport;
};

}  // namespace

void UseBoundedTransport(web::http::client::http_client& client) {
  const auto& config = client.client_config();
  const web::uri& base = client.base_uri();
  const bool tls = base.scheme() == "https";
  // An https base without a port gives 443, the bare host as Host header and 443 in the pool key;
  // with port 8443 the header becomes host:8443.
  const int port = base.is_port_default() ? (tls ? 443 : 80) : base.port();
  auto transport = std::shared_ptr<STransport>(
      new STransport{crossplat::threadpool::shared_instance().service(), config, base.host(), std::to_string(port),
                     base.is_port_default() ? base.host() : base.host() + ":" + std::to_string(port), false,
                     base.host(), std::to_string(port), "", tls,
                     base.scheme() + "://" + base.host() + ":" + std::to_string(port), {}});
  const auto& proxy = config.proxy();
  if (proxy.is_specified()) {
    transport->proxied = true;
    transport->connectHost = proxy.address().host();
    // The port proxies listen on by custom when the address names none.
    transport->connectPort = std::to_string(proxy.address().port() > 0 ? proxy.address().port() : 8080);
    if (proxy.credentials().is_set()) {
      // The library's deleter of the password's copy frees it only on Windows: the copy is
      // taken over and freed here on every platform.
      const std::unique_ptr<utility::string_t> password(proxy.credentials()._internal_decrypt().release());
      const std::string pair = proxy.credentials().username() + ":" + *password;
      transport->proxyAuthorization = "Proxy-Authorization: Basic " + util::base64_encode(pair.data(), pair.size()) + "\r\n";
    }
  }
  client.add_handler(std::make_shared<CBoundedStage>(std::move(transport)));
}

// Each step of the exchange already waits at most the time-out.
void BoundAnswerWait(web::http::client::http_client_config&) {}

}  // namespace amazon_rest
