// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_deadline.h"

#include <pplx/threadpool.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

#include "cloud/throttled_stream_buf.h"
#include "core/util/format.h"
#include "logging/options/options.h"

namespace amazon_rest {

namespace {

using clock_t = std::chrono::steady_clock;

std::shared_ptr<cpprest::CThrottledStreamBufBase<unsigned char>> CountingBuffer(
    const Concurrency::streams::streambuf<unsigned char>& buffer) {
  return std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(buffer.get_base());
}

}  // namespace

// Shared by the deadline and the timer's handlers, which may outlive it.
// The timer is touched only in the strand.
struct CRequestDeadline::SClock {
  SClock(std::chrono::seconds baseTime, std::string request)
      : strand(boost::asio::make_strand(crossplat::threadpool::shared_instance().service())),
        timer(strand),
        base(baseTime),
        what(std::move(request)) {}

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::steady_timer timer;
  const std::chrono::seconds base;
  const std::string what;
  pplx::cancellation_token_source source;
  pplx::cancellation_token stop = pplx::cancellation_token::none();
  pplx::cancellation_token_registration stopRegistration;
  bool stopRegistered = false;
  // Set in Start, before the timer is armed; read in the strand.
  progress_t progress;
  std::uint64_t progressAtStart = 0;
  clock_t::time_point start;
  std::atomic<bool> expired{false};
  std::atomic<bool> finished{false};
  std::once_flag started;
  // The event the caller waits on (Bound): completed once, by whichever of
  // the exchange and the expiry comes first. Completing it twice could
  // drop a failure unobserved, which ends the process.
  std::mutex decisionLock;
  std::optional<pplx::task_completion_event<web::http::http_response>> decision;
  bool decided = false;

  // The event to complete, if this call is the first to decide.
  std::optional<pplx::task_completion_event<web::http::http_response>> TakeDecision() {
    std::lock_guard guard(decisionLock);
    if (decided || !decision) return std::nullopt;
    decided = true;
    auto taken = std::move(decision);
    decision.reset();
    return taken;
  }

  std::exception_ptr Failure() const {
    return std::make_exception_ptr(web::http::http_exception(
        static_cast<int>(std::errc::timed_out),
        util::str_format("The request %1 did not end within its deadline of %2 s (and 1 s more for every %3 bytes it "
                         "moved): the peer kept it alive without finishing it.",
                         what, util::to_str(base.count()), util::to_str(kDeadlineBytesPerSecond))));
  }

  // The end as the attempt's progress stands now.
  clock_t::time_point Due() const {
    const std::uint64_t moved = progress() - progressAtStart;
    return start + base + std::chrono::seconds(moved / kDeadlineBytesPerSecond);
  }

  // In the strand.
  void Arm(const std::shared_ptr<SClock>& self, clock_t::time_point due) {
    timer.expires_at(due);
    timer.async_wait(boost::asio::bind_executor(strand, [self](const boost::system::error_code& error) {
      // A stop that cancelled the attempt first is no expiry.
      if (error || self->finished || self->source.get_token().is_canceled()) return;
      const clock_t::time_point due = self->Due();
      if (clock_t::now() < due) {
        self->Arm(self, due);
        return;
      }
      self->expired = true;
      self->source.cancel();
      if (const auto decision = self->TakeDecision()) decision->set_exception(self->Failure());
    }));
  }
};

CRequestDeadline::CRequestDeadline(std::chrono::seconds base, std::string what, const pplx::cancellation_token& stop)
    : m_clock(std::make_shared<SClock>(base, std::move(what))) {
  if (!stop.is_cancelable()) return;
  m_clock->stop = stop;
  // Holds the clock weakly: a stop token outliving the attempt keeps
  // nothing of it alive. A stop already signalled runs the callback here.
  std::weak_ptr<SClock> weak = m_clock;
  m_clock->stopRegistration = stop.register_callback([weak] {
    if (const auto clock = weak.lock()) clock->source.cancel();
  });
  m_clock->stopRegistered = true;
}

CRequestDeadline::~CRequestDeadline() { Finish(); }

void CRequestDeadline::Start(progress_t progress) {
  std::call_once(m_clock->started, [&] {
    m_clock->progress = std::move(progress);
    m_clock->progressAtStart = m_clock->progress();
    m_clock->start = clock_t::now();
    const auto clock = m_clock;
    boost::asio::post(clock->strand, [clock] {
      if (!clock->finished) clock->Arm(clock, clock->start + clock->base);
    });
  });
}

pplx::cancellation_token CRequestDeadline::Token() const { return m_clock->source.get_token(); }

pplx::task<web::http::http_response> CRequestDeadline::Bound(pplx::task<web::http::http_response> exchange) {
  const pplx::task_completion_event<web::http::http_response> decision;
  {
    // An expiry before this point only cancelled the exchange, which then
    // ends soon and decides.
    std::lock_guard guard(m_clock->decisionLock);
    m_clock->decision = decision;
  }
  const auto clock = m_clock;
  exchange.then([clock](const pplx::task<web::http::http_response>& ended) {
    try {
      const web::http::http_response response = ended.get();
      if (const auto decision = clock->TakeDecision()) decision->set(response);
    } catch (...) {
      if (const auto decision = clock->TakeDecision()) decision->set_exception(std::current_exception());
    }
  });
  return pplx::create_task(decision);
}

void CRequestDeadline::Cancel() { m_clock->source.cancel(); }

bool CRequestDeadline::Expired() const { return m_clock->expired; }

void CRequestDeadline::ThrowIfExpired() const {
  if (Expired()) std::rethrow_exception(m_clock->Failure());
}

void CRequestDeadline::Finish() {
  if (m_clock->finished.exchange(true)) return;
  // Not from within the stop callback: the attempt ends in a continuation.
  if (m_clock->stopRegistered) m_clock->stop.deregister_callback(m_clock->stopRegistration);
  const auto clock = m_clock;
  boost::asio::post(clock->strand, [clock] { clock->timer.cancel(); });
}

std::chrono::seconds RequestDeadlineBase(std::chrono::milliseconds requestTimeout) {
  const std::uint32_t setting = CAgentOptions::Instance().GetS3RequestDeadlineSec();
  if (setting != 0) return std::chrono::seconds(setting);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(requestTimeout);
  return std::max(std::chrono::seconds(1), seconds * kDeadlineRequestTimeouts);
}

CRequestDeadline::progress_t ExchangeProgress(const web::http::http_request& request) {
  auto impl = request._get_impl();
  const auto response = impl->_response_stream();
  const auto received = response.is_valid() ? CountingBuffer(response.streambuf()) : nullptr;
  const auto body = impl->instream();
  const auto sent = body.is_valid() ? CountingBuffer(body.streambuf()) : nullptr;
  // A body whose buffer does not count what it gave counts whole at once.
  const std::uint64_t uncounted = body.is_valid() && !sent ? request.headers().content_length() : 0;
  return [received, sent, uncounted] {
    return uncounted + (received ? received->MovedBytes() : 0) + (sent ? sent->MovedBytes() : 0);
  };
}

}  // namespace amazon_rest
