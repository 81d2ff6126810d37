// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/retry_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "core/synch/stop_evt.h"
#include "tests/logging/log_capture.h"

namespace {

using amazon_rest::CAmazonRestApiException;
using amazon_rest::SRetryRequestTimeout;

// A row gives what an error carries and whether it should be retried. An empty code stands for an
// answer that named none, which for some statuses decides differently from a code that is not on
// the list.
struct status_case_t {
  std::uint16_t status;
  std::string code;
  std::string message;
  bool retried;
};

TEST(RetryPolicy, StatusAndCodeDecideWhatIsRetried) {
  // For 400 and 409 an empty code is retried but a named one must be a known transient code:
  // ExpiredToken passes, InvalidArgument does not. The two AccessDenied rows differ only in the
  // message, where a "Code:" line naming ConnectionLimitExceeded is enough for a retry. Not every
  // 5xx counts: 500, 503 and 504 are retried, while 501, 502 and 505 are not.
  const std::vector<status_case_t> cases = {
      {400, "", "", true},
      {400, "ExpiredToken", "", true},
      {400, "RequestTimeout", "", true},
      {400, "TokenRefreshRequired", "", true},
      {400, "InvalidArgument", "", false},
      {403, "AccessDenied", "", false},
      {403, "AccessDenied", "S3 error: too many\nCode: ConnectionLimitExceeded", true},
      {403, "RequestTimeTooSkewed", "", true},
      {403, "ConnectionLimitExceeded", "", true},
      {404, "", "", false},
      {404, "NoSuchKey", "", false},
      {408, "Anything", "", true},
      {409, "", "", true},
      {409, "OperationAborted", "", true},
      {409, "BucketNotEmpty", "", false},
      {429, "SlowDown", "", true},
      {500, "InternalError", "", true},
      {500, "", "", true},
      {501, "", "", false},
      {502, "", "", false},
      {503, "", "", true},
      {504, "", "", true},
      {505, "", "", false},
      {401, "", "", false},
      {200, "", "", false},
      // The code is compared as written.
      {400, "expiredtoken", "", false},
  };
  for (const auto& c : cases) {
    // The constructor takes the message before the code, the reverse of the row's field order, and
    // both are strings, so swapping them would still compile.
    const CAmazonRestApiException error(c.status, c.message, "", c.code, false);
    EXPECT_EQ(amazon_rest::IsRetriableError(error), c.retried) << c.status << " '" << c.code << "' " << c.message;
  }
}

TEST(RetryPolicy, OtherErrorsOnlyWithTheTransportNumbersInTheirText) {
  // The number must stand between ": " and ":", as in "x: 12029: cannot connect". The last four
  // rows each lack part of that form or the number itself, so a number that merely occurs in a
  // text does not cause a retry.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"WinHttpSendRequest: 12002: The operation timed out", true},
      {"x: 12029: cannot connect", true},
      {"x: 12030: reset", true},
      {"x: 12004: internal", true},
      {"x: 12032: resend", true},
      {"x: 12152: invalid answer", true},
      {"error 12002 timed out", false},
      {"x:12002: no blank", false},
      {"x: 12002 no colon after", false},
      {"disk full", false},
  };
  // A plain runtime_error carries no status or code, which leaves its text as the only thing to
  // decide on.
  for (const auto& [text, retried] : cases)
    EXPECT_EQ(amazon_rest::IsRetriableError(std::runtime_error(text)), retried) << text;
}

TEST(RetryPolicy, TransportErrorsAreRetriedAndACancelSaysSoFirst) {
  log_capture_t log;
  EXPECT_TRUE(amazon_rest::IsRetriableError(web::http::http_exception("connection reset")));
  // An ordinary transport failure must not be logged as a cancel. This is checked before the
  // cancelled error is made, because the capture keeps collecting lines.
  EXPECT_EQ(log.text().find("Request canceled"), std::string::npos);
  // As the library reports a cancelled request, in both builds.
  const web::http::http_exception cancelled(static_cast<int>(std::errc::operation_canceled), std::generic_category());
  // Unlike IsRetriableError, ShouldRetry also needs a budget; 5000 ms is enough for a first delay,
  // so the cancel is accepted and both log lines are written.
  ASSERT_TRUE(amazon_rest::ShouldRetry(cancelled, SRetryRequestTimeout(5000)));
  const std::string text = log.text();
  const auto cancelLine = text.find("Request canceled, but retrying the request again.");
  ASSERT_NE(cancelLine, std::string::npos) << text;
  EXPECT_LT(cancelLine, text.find("HTTP request failed, retry in ["));
}

// The delay bounds of an attempt, before the budget is applied.
std::pair<std::uint32_t, std::uint32_t> DelayRange(std::uint32_t attempt) {
  // The shift stops at 7 because 1000 << 7 is 128000, already over the cap of 120000; larger
  // attempts would add nothing and could overflow the shift.
  const std::uint32_t base = 1000u << std::min(attempt, 7u);
  // Attempt 0 gives 1000 to 2000, attempt 6 gives 64000 to 120000 with its upper end capped, and
  // from attempt 7 on both ends are 120000.
  return {std::min(base, 120000u), std::min(2 * base, 120000u)};
}

TEST(RetryPolicy, DelaysDoubleWithJitterAndStayWithinTheCapAndTheBudget) {
  for (std::uint32_t attempt = 0; attempt < 10; ++attempt) {
    const auto [low, high] = DelayRange(attempt);
    std::uint32_t seenLow = UINT32_MAX;
    std::uint32_t seenHigh = 0;
    for (int draw = 0; draw < 1000; ++draw) {
      // The budget is large enough never to shorten a delay, yet it still fits in 32 bits. What is
      // measured is therefore the range of the attempt alone.
      SRetryRequestTimeout record(2000000000);
      // Sets the attempt directly instead of consuming the earlier delays, so every draw starts
      // from the same state.
      record.attempt = attempt;
      const std::uint32_t delay = record.ConsumeNextDelay();
      ASSERT_GE(delay, low) << "attempt " << attempt;
      ASSERT_LE(delay, high) << "attempt " << attempt;
      // One call does three things together: it returns the delay, takes it off the budget and
      // moves the attempt on.
      ASSERT_EQ(record.remainingMs, 2000000000u - delay);
      ASSERT_EQ(record.attempt, attempt + 1);
      seenLow = std::min(seenLow, delay);
      seenHigh = std::max(seenHigh, delay);
    }
    // The jitter spreads over the range rather than sitting at one end.
    if (low != high) {
      // For attempt 0 the range is 1000 ms wide, so 1000 draws have to spread over more than 500
      // ms. From attempt 7 on the range is a single value and there is nothing to spread.
      EXPECT_GT(seenHigh - seenLow, (high - low) / 2) << attempt;
    }
  }
  for (int draw = 0; draw < 1000; ++draw) {
    // A budget of 1500 lies inside the first range of 1000 to 2000, so longer draws are cut to
    // 1500 and shorter ones stay as drawn.
    SRetryRequestTimeout record(1500);
    const std::uint32_t delay = record.ConsumeNextDelay();
    ASSERT_GE(delay, 1000u);
    ASSERT_LE(delay, 1500u);
    SRetryRequestTimeout last(400);
    // Attempt 3 would wait at least 8000 ms. With 400 left the delay is cut to exactly 400 rather
    // than refused, and the budget ends at 0 without wrapping below it.
    last.attempt = 3;
    ASSERT_EQ(last.ConsumeNextDelay(), 400u);
    ASSERT_EQ(last.remainingMs, 0u);
  }
}

// The message is empty on purpose: the exception's text then falls back to the code and status,
// which the empty budget test looks for in the log.
const CAmazonRestApiException kServerError(500, "", "", "InternalError", false);
const CAmazonRestApiException kNotFound(404, "gone", "", "NoSuchKey", false);

TEST(RetryPolicy, EmptyBudgetRefusesRetriableFailuresWithOneLine) {
  log_capture_t log;
  const SRetryRequestTimeout empty(0);
  // The failure that is not retriable comes first, while the log is still empty: it must be
  // refused without a line, since the budget played no part in it.
  EXPECT_FALSE(amazon_rest::ShouldRetry(kNotFound, empty));
  EXPECT_EQ(log.text().find("HTTP request failed"), std::string::npos);
  EXPECT_FALSE(amazon_rest::ShouldRetry(kServerError, empty));
  const std::string text = log.text();
  EXPECT_NE(text.find("HTTP request failed, no retry attempts left (total timeout exceeded)"), std::string::npos);
  EXPECT_NE(text.find("Unspecified Amazon REST error: 'InternalError', status code: 500"), std::string::npos);
}

TEST(RetryPolicy, BudgetOfThreeSecondsAllowsTwoRetries) {
  log_capture_t log;
  SRetryRequestTimeout budget(3000);
  ASSERT_TRUE(amazon_rest::ShouldRetry(kServerError, budget));
  // ShouldRetry decides and logs but spends nothing; the budget goes down in ConsumeNextDelay.
  EXPECT_EQ(budget.remainingMs, 3000u);
  // The first delay lies between 1000 and 2000 ms, so the line may say 1 or 2 seconds. Attempts
  // are numbered from 1 in the log although the record counts from 0.
  EXPECT_TRUE(std::regex_search(log.text(), std::regex(R"(HTTP request failed, retry in \[[12]\] seconds, attempt )"
                                                       R"(number \[1\], total retry timeout left: \[3\] seconds)")))
      << log.text();
  const std::uint32_t first = budget.ConsumeNextDelay();
  EXPECT_GE(first, 1000u);
  EXPECT_LE(first, 2000u);
  // The second failure is of another type, which shows that the budget belongs to the whole chain
  // and not to one kind of error.
  ASSERT_TRUE(amazon_rest::ShouldRetry(std::runtime_error("send: 12002: timed out"), budget));
  EXPECT_NE(log.text().find("attempt number [2]"), std::string::npos);
  // The second delay would be at least 2000 ms, but at most 2000 remain after the first, so it
  // always takes the exact rest. If the first was 1400, this one is 1600.
  EXPECT_EQ(budget.ConsumeNextDelay(), 3000u - first);
  EXPECT_EQ(budget.remainingMs, 0u);
  // The same error that was accepted at the start is now refused, with the spent budget as the
  // only difference.
  EXPECT_FALSE(amazon_rest::ShouldRetry(kServerError, budget));
  EXPECT_NE(log.text().find("no retry attempts left (total timeout exceeded)"), std::string::npos);
}

// The stop events cannot be reset, so each is signalled in a child process.
// The log goes out on one line: the Windows build's death tests match with
// gtest's simple expressions, whose "." stops at a line end.
void ShowDecisionAfterStop(const std::shared_ptr<synch::CStopEvt>& event) {
  log_capture_t log;
  event->Signal();
  // The error is retriable and the budget is ample, so the signalled event is the only thing left
  // that can cause a refusal.
  const bool retried = amazon_rest::ShouldRetry(kServerError, SRetryRequestTimeout(60000));
  std::string text = log.text();
  std::replace(text.begin(), text.end(), '\n', ' ');
  // A death test matches its pattern against what the child writes to standard error, so the
  // decision and the captured log both go there.
  std::cerr << (retried ? "retried" : "refused") << " " << text << "\n";
  // Ends the child with the code that EXPECT_EXIT asks for; returning normally would count as a
  // failure to die.
  std::exit(0);
}

TEST(RetryPolicyDeathTest, StopEventsEndRetriesAndNameTheEvent) {
  // This style runs the test binary afresh for the child instead of continuing in a bare fork,
  // which is unreliable once the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowDecisionAfterStop(synch::get_job_termination_stop_evt()), testing::ExitedWithCode(0),
              "refused .*HTTP request failed, not retrying because job break event was detected");
  EXPECT_EXIT(ShowDecisionAfterStop(synch::get_app_shutdown_stop_evt()), testing::ExitedWithCode(0),
              "refused .*HTTP request failed, not retrying because application termination event was detected");
}

}  // namespace
