// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>

#include <cstdint>
#include <exception>
#include <functional>

#include "cloud/request_body.h"
#include "cloud/rest_exception.h"

namespace amazon_rest {

// What is left of a request's retry budget; only the waits between
// attempts use it up.
struct SRetryRequestTimeout {
  explicit SRetryRequestTimeout(int budgetMs) : attempt(0), remainingMs(static_cast<std::uint32_t>(budgetMs)) {}

  // The next retry's delay: the base delay doubled per attempt (up to seven
  // times), plus up to as much again at random, at most 120 s and at most
  // what is left; taken from the budget.
  std::uint32_t ConsumeNextDelay();

  std::uint32_t attempt;
  std::uint32_t remainingMs;
};

inline constexpr std::uint32_t kRetryBaseDelayMs = 1000;
inline constexpr std::uint32_t kRetryMaxShift = 7;
inline constexpr std::uint32_t kRetryMaxDelayMs = 120000;

namespace detail {
// The base delay in use: kRetryBaseDelayMs, shortened by tests only.
std::uint32_t RetryBaseDelayMs();
void SetRetryBaseDelayMs(std::uint32_t delayMs);
}  // namespace detail

bool IsRetriableError(const CAmazonRestApiException& error);
bool IsRetriableError(const web::http::http_exception& error);
bool IsRetriableError(const std::exception& error);

// The decision for a failed attempt, with its one warning line; the budget
// is not changed.
bool ShouldRetry(const CAmazonRestApiException& error, const SRetryRequestTimeout& budget);
bool ShouldRetry(const web::http::http_exception& error, const SRetryRequestTimeout& budget);
bool ShouldRetry(const std::exception& error, const SRetryRequestTimeout& budget);

using send_request_t = std::function<pplx::task<web::http::http_response>(web::http::http_request)>;

// Sends a fresh copy of `request` (method, URI, headers) with the whole body
// through `send`, again after a randomised growing wait while the failure is
// transient, the budget lasts and no stop event is stopped. The task fails
// with the last attempt's own error. Cancelling `stop` ends a wait at once.
pplx::task<web::http::http_response> WithRetry(const SRetryRequestTimeout& budget, web::http::http_request request,
                                               const CRequestBody& body, const send_request_t& send,
                                               const pplx::cancellation_token& stop = pplx::cancellation_token::none());

}  // namespace amazon_rest
