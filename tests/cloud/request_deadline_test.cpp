// SPDX-License-Identifier: GPL-3.0-or-later
// The deadline of one request attempt on its own: where its base comes
// from, when it cancels, what moves it on, and that a stop or an end before
// it leaves no expiry behind, also with many attempts at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cloud/request_deadline.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/support/time_bounds.h"

namespace request_deadline_test {

using amazon_rest::CRequestDeadline;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Whether the token is cancelled within `bound`.
bool CancelledWithin(const pplx::cancellation_token& token, steady_clock::duration bound) {
  const auto end = steady_clock::now() + bound;
  while (!token.is_canceled() && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
  return token.is_canceled();
}

TEST(RequestDeadline, TheBaseIsTheSettingOrFourRequestTimeOuts) {
  struct case_t {
    std::uint32_t setting;
    milliseconds timeout;
    seconds base;
  };
  const case_t cases[] = {
      {0, milliseconds(120000), seconds(480)},
      {0, milliseconds(1500), seconds(8)},
      {0, milliseconds(0), seconds(1)},
      {7, milliseconds(120000), seconds(7)},
  };
  for (const auto& c : cases) {
    s3test::s3_options_t options;
    options.requestDeadlineSec = c.setting;
    s3test::LoadS3Options(options);
    EXPECT_EQ(amazon_rest::RequestDeadlineBase(c.timeout).count(), c.base.count())
        << c.setting << " " << c.timeout.count();
  }
  s3test::LoadS3Options({120});
}

TEST(RequestDeadline, WithoutProgressItCancelsAtItsBaseAndMovedBytesPutItOff) {
  // Nothing moves.
  CRequestDeadline still(seconds(1), "GET /still", pplx::cancellation_token::none());
  const auto start = steady_clock::now();
  still.Start([] { return std::uint64_t{0}; });
  ASSERT_TRUE(CancelledWithin(still.Token(), testsupport::seconds_bound(10)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(990));
  EXPECT_TRUE(still.Expired());
  try {
    still.ThrowIfExpired();
    ADD_FAILURE() << "no failure";
  } catch (const web::http::http_exception& error) {
    EXPECT_EQ(error.error_code().value(), static_cast<int>(std::errc::timed_out));
    EXPECT_EQ(std::string(error.what()),
              "The request GET /still did not end within its deadline of 1 s (and 1 s more for every 16384 bytes it "
              "moved): the peer kept it alive without finishing it.");
  }

  // 32 KiB moved at once buy two seconds more; those counted before the
  // start buy nothing.
  std::atomic<std::uint64_t> moved{1 << 20};
  CRequestDeadline moving(seconds(1), "GET /moving", pplx::cancellation_token::none());
  const auto started = steady_clock::now();
  moving.Start([&] { return moved.load(); });
  moved += 32768;
  ASSERT_TRUE(CancelledWithin(moving.Token(), testsupport::seconds_bound(10)));
  EXPECT_GE(steady_clock::now() - started, milliseconds(2990));
  EXPECT_TRUE(moving.Expired());
}

TEST(RequestDeadline, AnAttemptEndedOrStoppedBeforeItsDeadlineNeverExpires) {
  CRequestDeadline ended(seconds(1), "GET /ended", pplx::cancellation_token::none());
  ended.Start([] { return std::uint64_t{0}; });
  ended.Finish();
  pplx::cancellation_token_source stop;
  CRequestDeadline stopped(seconds(1), "GET /stopped", stop.get_token());
  stopped.Start([] { return std::uint64_t{0}; });
  stop.cancel();
  EXPECT_TRUE(stopped.Token().is_canceled());
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_FALSE(ended.Token().is_canceled());
  EXPECT_FALSE(ended.Expired());
  EXPECT_FALSE(stopped.Expired());
  EXPECT_NO_THROW(stopped.ThrowIfExpired());
  // A stop already signalled cancels the attempt from the start.
  CRequestDeadline late(seconds(1), "GET /late", stop.get_token());
  EXPECT_TRUE(late.Token().is_canceled());
}

// Attempts started, stopped, ended and dropped from many threads at once,
// some as their deadline passes: each ends in one state, none hangs.
TEST(RequestDeadlineStress, ManyAttemptsAtOnceEachEndOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::atomic<int> expired{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        pplx::cancellation_token_source stop;
        auto deadline = std::make_shared<CRequestDeadline>(seconds(1), "GET /many", stop.get_token());
        deadline->Start([] { return std::uint64_t{0}; });
        switch ((t + i) % 4) {
          case 0:
            deadline->Finish();
            break;
          case 1:
            stop.cancel();
            deadline->Finish();
            break;
          case 2:
            // Dropped without an end: the destructor ends it.
            deadline.reset();
            break;
          default:
            // Ended around the moment the deadline passes.
            std::this_thread::sleep_for(milliseconds(995 + i % 10));
            deadline->Finish();
            if (deadline->Expired()) {
              ++expired;
              if (!deadline->Token().is_canceled()) ++wrong;
            }
            break;
        }
        if (deadline && (t + i) % 4 != 3 && deadline->Expired()) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(expired, kThreads * kEach / 4);
}

}  // namespace request_deadline_test
