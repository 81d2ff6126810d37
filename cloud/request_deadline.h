// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>
#include <pplx/pplxcancellation_token.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace amazon_rest {

// The request time-out bounds each step of an exchange, so a peer that
// sends one byte just inside it keeps a request alive for as long as it
// likes. A deadline bounds one attempt's whole exchange, from the moment
// its request goes out to the last byte of its answer: a base time, and one
// second more for every kDeadlineBytesPerSecond bytes the attempt has
// moved, so that a slow but steady transfer of a large object is not cut
// while a trickle is. When it passes it cancels the attempt's token, which
// drops the connection, and fails the exchange at once: WinHTTP under wine
// does not end a request cancelled while it waits for the answer's head,
// so the caller does not wait on the transport for its end. Any thread; the
// clock runs on a timer of the HTTP library's thread pool.
class CRequestDeadline {
 public:
  // The bytes the attempt has moved so far, both ways; called from the
  // timer's thread.
  using progress_t = std::function<std::uint64_t()>;

  // `what` names the request in the failure ("GET /bucket/key"); cancelling
  // `stop` cancels the attempt too.
  CRequestDeadline(std::chrono::seconds base, std::string what, const pplx::cancellation_token& stop);
  ~CRequestDeadline();
  CRequestDeadline(const CRequestDeadline&) = delete;
  CRequestDeadline& operator=(const CRequestDeadline&) = delete;

  // Starts the clock as the request goes out; once only.
  void Start(progress_t progress);
  // The token the attempt's request is sent with.
  pplx::cancellation_token Token() const;
  // The exchange's own end, or its failure by the deadline when that comes
  // first (the exchange then ends on its own, its result observed). Once.
  pplx::task<web::http::http_response> Bound(pplx::task<web::http::http_response> exchange);
  // Cancels the attempt's token for an answer refused on its headers, so
  // the transport stops reading it; no expiry, and the request's other
  // attempts go on.
  void Cancel();
  bool Expired() const;
  // After the attempt failed: when the deadline ended it, throws
  // web::http::http_exception (timed out, so the retry policy treats it as
  // the request time-out) naming the request and the deadline.
  void ThrowIfExpired() const;
  // The attempt ended, one way or another: the clock stops. Idempotent.
  void Finish();

 private:
  struct SClock;

  std::shared_ptr<SClock> m_clock;
};

// The slowest transfer that keeps moving its deadline on.
inline constexpr std::uint64_t kDeadlineBytesPerSecond = 16 * 1024;
// The base of the deadline when the setting leaves it to the time-out.
inline constexpr std::uint32_t kDeadlineRequestTimeouts = 4;

// The base of a request's deadline: the setting "S3RequestDeadlineSec", or,
// where it is 0, kDeadlineRequestTimeouts request time-outs.
std::chrono::seconds RequestDeadlineBase(std::chrono::milliseconds requestTimeout);

// What an attempt of `request` has moved: the bytes of its response stream
// written so far, and of its body those read so far where the body's buffer
// counts them (object data), or its whole length from the start.
CRequestDeadline::progress_t ExchangeProgress(const web::http::http_request& request);

}  // namespace amazon_rest
