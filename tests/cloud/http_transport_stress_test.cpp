// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded HTTP transport under many requests at once, some cancelled
// while they wait, over connections kept for reuse.
#include "cloud/http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/time_bounds.h"

namespace {

TEST(HttpTransportStress, ConcurrentRequestsEachGetTheirOwnAnswerWhileOthersAreCancelled) {
  testsupport::peer_process_t peer(
      {"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3_fault_peer.py"},
      R"(listening on 127\.0\.0\.1:(\d+))");
  web::http::client::http_client_config config;
  config.set_timeout(std::chrono::seconds(20));
  web::http::client::http_client client(web::uri("http://127.0.0.1:" + std::to_string(peer.port())), config);
  amazon_rest::UseBoundedTransport(client);

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> wrong{0};
  std::atomic<int> cancelled{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every fifth request waits on a peer that answers only after 30 s
        // and is cancelled. The others name their answer: the echo of their
        // path on a connection of its own, or a status of their choosing on
        // a connection kept from an earlier request.
        const bool slow = (t + round) % 5 == 0;
        const bool echo = round % 2 == 0;
        const int status = 200 + round % 4;
        pplx::cancellation_token_source source;
        web::http::http_request request(web::http::methods::GET);
        const std::string key = std::to_string(t) + "-" + std::to_string(round);
        const std::string path = slow   ? "/slow/" + key
                                 : echo ? "/echo/" + key
                                        : "/status/" + std::to_string(status) + "-" + key;
        request.set_request_uri(web::uri(path));
        auto sent = client.request(request, source.get_token());
        if (slow) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          source.cancel();
          try {
            sent.get();
            ++wrong;
          } catch (const web::http::http_exception& error) {
            if (error.error_code() == std::errc::operation_canceled) ++cancelled;
            else ++wrong;
          }
          continue;
        }
        try {
          const auto response = sent.get();
          const std::string body = response.extract_utf8string(true).get();
          const bool own = echo ? response.status_code() == 200 && body.rfind("GET " + path + "\n", 0) == 0
                                : response.status_code() == status && body == "ok";
          if (!own && wrong++ == 0) ADD_FAILURE() << path << " answered " << response.status_code() << ": " << body;
        } catch (const std::exception& error) {
          if (wrong++ == 0) ADD_FAILURE() << path << " failed: " << error.what();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cancelled.load(), kThreads * kRounds / 5);
  // A cancelled request ends at once, not at the peer's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(20));
  peer.stop();
}

}  // namespace
