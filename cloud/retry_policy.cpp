// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/retry_policy.h"

#include <atomic>
#include <mutex>
#include <random>
#include <system_error>

#include "cloud/complete_after.h"
#include "cloud/s3_request_stats.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/synch/stop_evt.h"
#include "logging/channels.h"
#include "cloud/lib_text.h"

namespace amazon_rest {

namespace detail {

namespace {
// Relaxed access is enough: the value stands alone, so no other data has to become visible
// together with it.
std::atomic<std::uint32_t> g_baseDelayMs{kRetryBaseDelayMs};
}  // namespace

std::uint32_t RetryBaseDelayMs() { return g_baseDelayMs.load(std::memory_order_relaxed); }
void SetRetryBaseDelayMs(std::uint32_t delayMs) { g_baseDelayMs.store(delayMs, std::memory_order_relaxed); }

}  // namespace detail

namespace {

// The process-wide jitter source.
std::uint32_t NextRandom() {
  // Each draw changes the generator's state and retries may run on several threads at once, so the
  // draw is made under the lock.
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  return static_cast<std::uint32_t>(generator());
}

bool IsOneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* candidate : codes)
    if (code == candidate) return true;
  return false;
}

// Turns the verdict of an IsRetriableError overload into the final answer. An error that is not
// retriable leaves without a log line here; every other way out writes one warning. The stop
// events are asked before the budget, so a stop is the reason logged even when no time is left.
bool Decide(bool retriable, const std::exception& error, const SRetryRequestTimeout& budget) {
  if (!retriable) return false;
  const auto& channel = logging::channels::aws();
  const bool jobBreak = synch::get_job_termination_stop_evt()->IsSignalled();
  if (jobBreak || synch::get_app_shutdown_stop_evt()->IsSignalled()) {
    channel.warning_exc("HTTP request failed, not retrying because %1 event was detected",
                        std::string(jobBreak ? "job break" : "application termination"), error);
    return false;
  }
  if (budget.remainingMs == 0) {
    channel.warning_exc("HTTP request failed, no retry attempts left (total timeout exceeded)", error);
    return false;
  }
  // Drawn from a copy, since the caller's budget must still be whole when WithRetry takes the real
  // wait from it.
  SRetryRequestTimeout preview = budget;
  const std::uint32_t delay = preview.ConsumeNextDelay();
  channel.warning_exc(
      "HTTP request failed, retry in [%1] seconds, attempt number [%2], total retry timeout left: [%3] seconds",
      delay / 1000, budget.attempt + 1, budget.remainingMs / 1000, error);
  return true;
}

void LogEvent(std::int32_t id, const std::string& method, const std::string& uri) {
  perf::LogPerfEvent(id, perf::CPerfEventArg(method), perf::CPerfEventArg(uri));
}

void LogEvent(std::int32_t id, const std::string& method, const std::string& uri, std::uint32_t delay) {
  perf::LogPerfEvent(id, perf::CPerfEventArg(method), perf::CPerfEventArg(uri),
                     perf::CPerfEventArg(static_cast<std::int32_t>(delay)));
}

}  // namespace

std::uint32_t SRetryRequestTimeout::ConsumeNextDelay() {
  const std::uint32_t shift = attempt <= kRetryMaxShift ? attempt : kRetryMaxShift;
  // With the 1000 ms base, attempt 2 gives 4000 ms and a delay from 4000 to 8000 ms. From attempt
  // 7 on the base is 128000 ms, which the cap below cuts to 120000.
  const std::uint32_t base = detail::RetryBaseDelayMs() << shift;
  std::uint32_t delay = base + NextRandom() % (base + 1);
  if (delay > remainingMs || delay > kRetryMaxDelayMs) delay = std::min(remainingMs, kRetryMaxDelayMs);
  // Cannot wrap below zero, as the delay was just cut to what is left. With 3500 ms left, a drawn
  // 3800 becomes 3500, and the zero that remains makes Decide refuse the next retry.
  remainingMs -= delay;
  attempt += 1;
  return delay;
}

bool IsRetriableError(const CAmazonRestApiException& error) {
  const std::string& code = error.GetErrorCode();
  switch (error.GetStatusCode()) {
    case 400:
      return IsOneOf(code, {"", "ExpiredToken", "RequestTimeout", "TokenRefreshRequired"});
    case 403:
      // The message is searched as well, so a 403 counts as transient when only its text names the
      // connection limit.
      return IsOneOf(code, {"RequestTimeTooSkewed", "ConnectionLimitExceeded"}) ||
             std::string(error.what()).find("ConnectionLimitExceeded") != std::string::npos;
    case 409:
      return IsOneOf(code, {"", "OperationAborted"});
    case 408:
    case 429:
    case 500:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool IsRetriableError(const web::http::http_exception& error) {
  if (error.error_code() == std::errc::operation_canceled)
    logging::channels::aws().warning("Request canceled, but retrying the request again.");
  return true;
}

bool IsRetriableError(const std::exception& error) {
  const std::string text = error.what();
  // These errors are judged by their text alone. The colons around each number keep it from
  // matching inside a longer one.
  for (const char* number : {": 12029:", ": 12030:", ": 12004:", ": 12032:", ": 12002:", ": 12152:"})
    if (text.find(number) != std::string::npos) return true;
  return false;
}

bool ShouldRetry(const CAmazonRestApiException& error, const SRetryRequestTimeout& budget) {
  return Decide(IsRetriableError(error), error, budget);
}

bool ShouldRetry(const web::http::http_exception& error, const SRetryRequestTimeout& budget) {
  return Decide(IsRetriableError(error), error, budget);
}

bool ShouldRetry(const std::exception& error, const SRetryRequestTimeout& budget) {
  return Decide(IsRetriableError(error), error, budget);
}

pplx::task<web::http::http_response> WithRetry(const SRetryRequestTimeout& budget, web::http::http_request request,
                                               const CRequestBody& body, const send_request_t& send,
                                               const pplx::cancellation_token& stop) {
  // An http_request is a handle to shared state: sending a plain copy of `request` would carry one
  // attempt's headers and body stream over into the next.
  web::http::http_request attempt(web::http::methods::GET);
  attempt.set_method(request.method());
  attempt.set_request_uri(request.request_uri());
  attempt.headers() = request.headers();
  // Counted before the body is attached, so to_string() covers only the request line and headers
  // and the body length is added once.
  s3::CAmazonS3RestApiContext::IncreaseSentBytes(body.GetLength() + attempt.to_string().size());
  body.AttachTo(attempt);
  const std::string method = FromLibText(request.method());
  const std::string uri = FromLibText(request.absolute_uri().to_string());
  return send(attempt).then(
      [budget, request, body, send, stop, method, uri](pplx::task<web::http::http_response> sent) {
        // The specific types come first because the ShouldRetry overload follows the caught type;
        // a std::exception handler placed ahead would send service errors to the text search.
        try {
          sent.get();
          LogEvent(perf::kEvtRestAttemptSucceeded, method, uri);
          return sent;
        } catch (const CAmazonRestApiException& error) {
          LogEvent(perf::kEvtRestAttemptFailed, method, uri);
          if (!ShouldRetry(error, budget)) throw;
        } catch (const web::http::http_exception& error) {
          LogEvent(perf::kEvtRestAttemptFailed, method, uri);
          if (!ShouldRetry(error, budget)) throw;
        } catch (const std::exception& error) {
          LogEvent(perf::kEvtRestAttemptFailed, method, uri);
          if (!ShouldRetry(error, budget)) throw;
        }
        // The captured budget is const here, so the wait is taken from a copy, which travels on to
        // the next attempt.
        SRetryRequestTimeout next = budget;
        const std::uint32_t delay = next.ConsumeNextDelay();
        LogEvent(perf::kEvtRestRetryScheduled, method, uri, delay);
        return pplx_utils::complete_after(delay, stop).then([next, request, body, send, stop, method, uri, delay] {
          LogEvent(perf::kEvtRestRetryStarted, method, uri, delay);
          return WithRetry(next, request, body, send, stop);
        });
      });
}

}  // namespace amazon_rest
