// SPDX-License-Identifier: GPL-3.0-or-later
// A transport failure on WinHTTP carries a number the retry policy knows
// and is retried.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cloud/lib_text.h"
#include "cloud/retry_policy.h"
#include "cloud/throttled_stream_buf.h"
#include "tests/support/time_bounds.h"

namespace {

using amazon_rest::SRetryRequestTimeout;

// Counts the attempts it sends; the response body lands in a bounded buffer.
struct counting_sender_t {
  // Shared with the function Sender() returns, so the client stays alive for attempts still
  // running after this struct has gone.
  std::shared_ptr<web::http::client::http_client> client;
  // A shared counter: the sender holds a copy of the pointer, so the test reads the same number
  // that the attempts raise.
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);

  amazon_rest::send_request_t Sender() const {
    return [client = client, attempts = attempts](web::http::http_request request) {
      ++*attempts;
      // Set anew for each attempt, so a retry does not write into a buffer that a failed attempt
      // has used. The bound is 1 << 20, or 1048576 bytes.
      request.set_response_stream(Concurrency::streams::ostream(cpprest::CThrottledStreamBuf<unsigned char>(
          std::shared_ptr<io::CNetworkTrottlingCtx>(), std::uint64_t{1} << 20)));
      // Waits for the body as well as the headers, so a connection lost halfway through the body
      // also fails the attempt.
      return client->request(request).then([](web::http::http_response response) { return response.content_ready(); });
    };
  }
};

counting_sender_t SenderTo(int port) {
  web::http::client::http_client_config config;
  config.set_timeout(std::chrono::seconds(10));
  return {std::make_shared<web::http::client::http_client>(
      web::uri(amazon_rest::ToLibText("http://127.0.0.1:" + std::to_string(port))), config)};
}

// The failure's text after the retries within `budgetMs`.
std::string FailureAfterRetries(const counting_sender_t& sender, std::uint32_t budgetMs) {
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri(U("/bucket/key")));
  auto task = amazon_rest::WithRetry(SRetryRequestTimeout(budgetMs), request, amazon_rest::CRequestBody(),
                                     sender.Sender());
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(60);
  // Polls because get() on a chain that hangs would block the test for good.
  while (!task.is_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!task.is_done()) return "the request chain did not end in time";
  try {
    task.get();
    return "succeeded";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Port 1 of the loopback: nothing listens there on a test machine.
constexpr int kClosedPort = 1;

class WinRetry : public testing::Test {
 protected:
  // With a base delay of 20 ms, several attempts fit into the 300 ms budget below. The delay is
  // global, so TearDown restores the default.
  void SetUp() override { amazon_rest::detail::SetRetryBaseDelayMs(20); }
  void TearDown() override { amazon_rest::detail::SetRetryBaseDelayMs(amazon_rest::kRetryBaseDelayMs); }
};

TEST_F(WinRetry, ARefusedConnectionCarriesItsNumberAndIsRetried) {
  const auto sender = SenderTo(kClosedPort);
  const std::string text = FailureAfterRetries(sender, 300);
  EXPECT_NE(text.find(": 12029:"), std::string::npos) << text;
  // The error is rebuilt from its text alone, which shows that the policy recognises the number in
  // the message and needs no special exception type.
  EXPECT_TRUE(amazon_rest::IsRetriableError(std::runtime_error(text))) << text;
  // Two attempts mean the first one and at least one retry.
  EXPECT_GE(sender.attempts->load(), 2) << text;
}

}  // namespace
