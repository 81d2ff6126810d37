// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 and Glacier clients against hostile peers, each case in a process
// of its own: one where the peak memory is measured under a capped address
// space, or where a stop event is signalled (stop events cannot be reset).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/retry_policy.h"
#include "core/synch/stop_evt.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/cloud/own_process.h"
#include "tests/cloud/s3/s3_client_fixture.h"

namespace hostile_peer_process_test {

namespace glacier = amazon_rest::glacier;
using clouddtest::EndOwnProcess;
using clouddtest::RunMemoryBounded;

constexpr std::uint64_t kMiB = 1048576;
// Room above what is mapped when the hostile answer starts: the fault took
// gigabytes (a 2 GiB chunk held whole), a refused answer takes a few MiB. On
// a loaded machine the HTTP library's threads reserve more address space
// meanwhile, and 768 MiB ran out now and then: an allocation of the test
// itself failed, before it looked at the answer it was waiting for.
constexpr std::uint64_t kAddressRoom = 1536 * kMiB;
constexpr std::uint64_t kPeakCap = 64 * kMiB;

std::unique_ptr<testsupport::peer_process_t> StartS3FaultPeer() {
  return std::make_unique<testsupport::peer_process_t>(
      std::vector<std::string>{"/usr/bin/python3",
                               std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3_fault_peer.py"},
      R"(listening on 127\.0\.0\.1:(\d+))");
}

std::string Report(const clouddtest::bounded_run_t& run) {
  return run.failure + "\npeak grew by " + std::to_string(run.peakGrowth / kMiB) + " MiB";
}

// An object read answered with one chunk of 2 GiB, or of size -10, streamed
// as fast as the peer can.
[[noreturn]] void ReadChunkedObject(const std::string& key) {
  s3test::short_waits_t waits;
  auto peer = StartS3FaultPeer();
  auto client = s3test::MakeClient("http://127.0.0.1:" + std::to_string(peer->port()));
  client->SetRetryTotalTimeout(0);
  // The HTTP library's threads exist before the address space is capped.
  s3test::Bounded(client->GetObject("echo", "warm", 0, 0, ""));
  const auto run = RunMemoryBounded(kAddressRoom, [&] { s3test::Bounded(client->GetObject("frame", key, 0, 0, "")); });
  peer->stop();
  EndOwnProcess(Report(run), run.peakGrowth < kPeakCap);
}

TEST(S3HostileAnswerDeathTest, ChunkedObjectAnswersAreRefusedOnTheirHeadersWithMemoryBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* key : {"chunk-huge", "chunk-neg"}) {
    SCOPED_TRACE(key);
    EXPECT_EXIT(
        ReadChunkedObject(key), testing::ExitedWithCode(0),
        "failure: .*sends object data in chunks \\(Transfer-Encoding 'chunked'\\) instead of naming its length");
  }
}

// Listings and error documents may come in chunks, so these answers get
// past the headers: their framing is refused as it is read, also through a
// proxy.
[[noreturn]] void ListHostile(const std::string& bucket, bool proxied) {
  s3test::short_waits_t waits;
  auto peer = StartS3FaultPeer();
  std::unique_ptr<testsupport::peer_process_t> proxy;
  amazon_rest::s3::SS3ProxySettings settings;
  if (proxied) {
    proxy = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/http_proxy.py"},
        R"(listening on 127\.0\.0\.1:(\d+))");
    settings.Address = "http://127.0.0.1:" + std::to_string(proxy->port());
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(peer->port());
  auto client = std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
      endpoint, "us-east-1", settings, s3test::MakeSigner(endpoint), amazon_rest::s3::SCustomCertificates(),
      std::make_shared<io::CNetworkTrottlingCtx>(), false);
  client->SetRetryTotalTimeout(0);
  s3test::Bounded(client->GetObject("echo", "warm", 0, 0, ""));
  const auto run = RunMemoryBounded(kAddressRoom, [&] { s3test::Bounded(client->GetBucket(bucket, "", "", "", 0)); });
  peer->stop();
  EndOwnProcess(Report(run), run.peakGrowth < kPeakCap);
}

TEST(S3HostileAnswerDeathTest, HostileListingAndErrorFramingsAreRefusedAsTheyAreReadWithMemoryBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* bucket;
    const char* failure;
    bool proxied = false;
  } cases[] = {
      {"hostile-chunk-huge", "failure: The answer's chunk of 2147483632 bytes is larger than its body's limit of "
                             "67108864 bytes; the answer is refused"},
      {"hostile-chunk-neg", "failure: The answer's chunk size '-10' is not a hexadecimal number"},
      {"hostile-endless-header",
       "failure: The answer's head \\(status line and headers\\) runs past 65536 bytes without ending"},
      // The limit is the listing's or the error document's, whichever holds when the chunk comes.
      {"hostile-error-chunk",
       "failure: The answer's chunk of 2147483632 bytes is larger than its body's limit of [0-9]+ bytes; the answer is "
       "refused"},
      {"hostile-chunk-neg", "failure: The answer's chunk size '-10' is not a hexadecimal number", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bucket) + (c.proxied ? " through a proxy" : ""));
    EXPECT_EXIT(ListHostile(c.bucket, c.proxied), testing::ExitedWithCode(0), c.failure);
  }
}

// A Glacier request answered with a framing that would have the HTTP
// library hold gigabytes, or a whole job output larger than the cap.
[[noreturn]] void GlacierHostile(const std::function<void(glacier::CAmazonGlacierRestApiClient&)>& request) {
  glaciertest::fake_glacier_t fake;
  auto client = fake.Client();
  glaciertest::Wait(client->ListVaults());
  const auto run = RunMemoryBounded(kAddressRoom, [&] { request(*client); });
  fake.Peer().stop();
  EndOwnProcess(Report(run), run.peakGrowth < kPeakCap);
}

TEST(GlacierHostileAnswerDeathTest, ChunkedAnswersAndOversizedWholeOutputsAreRefusedWithMemoryBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct case_t {
    const char* name;
    std::function<void(glacier::CAmazonGlacierRestApiClient&)> request;
    const char* failure;
  };
  const case_t cases[] = {
      {"huge chunk", [](auto& client) { glaciertest::Wait(client.DescribeVault("chunked")); },
       "failure: .*is sent in chunks \\(Transfer-Encoding 'chunked'\\), which the service does not do"},
      {"negative chunk", [](auto& client) { glaciertest::Wait(client.DescribeVault("chunkneg")); },
       "failure: .*is sent in chunks \\(Transfer-Encoding 'chunked'\\), which the service does not do"},
      {"whole output of 3 GiB",
       [](auto& client) { glaciertest::Wait(client.GetArchiveJobOutput("outputs", "hugelength", 0, 0)); },
       "failure: The response announces a body of 3221225472 bytes, larger than its limit of 2147483648 bytes"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(GlacierHostile(c.request), testing::ExitedWithCode(0), c.failure);
  }
}

// A caller may drop the task of a request that is still running (a bounded
// wait that gave up, an operation that failed on another branch first): the
// failure that comes later, when nobody waits for it any more, must not end
// the process.
[[noreturn]] void DropRunningRequests() {
  s3test::LoadS3Options({1});
  auto peer = StartS3FaultPeer();
  auto s3 = s3test::MakeClient("http://127.0.0.1:" + std::to_string(peer->port()));
  s3->SetRetryTotalTimeout(0);
  glaciertest::fake_glacier_t fake;
  auto glacierClient = fake.Client();
  // Time-outs after a second, an answer cut half way.
  s3->GetObject("slow", "dropped", 0, 0, "");
  s3->GetBucket("slow", "", "", "", 0);
  glacierClient->GetArchiveJobOutput("outputs", "cut", 0, 0);
  std::this_thread::sleep_for(testsupport::seconds_bound(4));
  peer->stop();
  fake.Peer().stop();
  EndOwnProcess("the process outlived the requests it dropped", true);
}

TEST(RestDroppedTaskDeathTest, RequestsThatFailAfterTheirCallerDroppedThemLeaveTheProcessRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DropRunningRequests(), testing::ExitedWithCode(0), "the process outlived the requests it dropped");
}

// Signals `event` once `started` holds, while `wait` waits on a request
// that would otherwise last far longer, and reports how `wait` ended: only
// a failure that comes soon after the stop is the stop's.
[[noreturn]] void StopWhileWaiting(const std::shared_ptr<synch::CStopEvt>& event, const std::function<bool()>& started,
                                   const std::function<void()>& wait, testsupport::peer_process_t& peer) {
  std::thread signaller([&] {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(20);
    while (!started() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    event->Signal();
  });
  const auto start = std::chrono::steady_clock::now();
  std::string failure = "no failure";
  try {
    wait();
  } catch (const std::exception& e) {
    failure = std::string("failure: ") + e.what();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  signaller.join();
  peer.stop();
  const bool soon = took < testsupport::seconds_bound(5);
  EndOwnProcess(failure + (soon ? "" : "\nthe wait did not end soon after the stop"), soon);
}

[[noreturn]] void S3WaitEndsOnStop(bool betweenAttempts, const std::shared_ptr<synch::CStopEvt>& event) {
  // The request time-out and the retry waits far longer than the bound.
  s3test::LoadS3Options({120});
  amazon_rest::detail::SetRetryBaseDelayMs(60000);
  auto peer = StartS3FaultPeer();
  auto client = s3test::MakeClient("http://127.0.0.1:" + std::to_string(peer->port()));
  const std::string key = betweenAttempts ? "500-empty" : "k";
  StopWhileWaiting(
      event, [&] { return s3test::Requests(*peer) >= 1; },
      [&] { s3test::Bounded(client->GetObject(betweenAttempts ? "status" : "slow", key, 0, 0, ""), 100); }, *peer);
}

TEST(RestStopDeathTest, StopEventsEndAnS3WaitForAnAnswerOrForTheNextAttemptAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(S3WaitEndsOnStop(false, synch::get_app_shutdown_stop_evt()), testing::ExitedWithCode(0),
              "failure: Application is shutting down\\.");
  EXPECT_EXIT(S3WaitEndsOnStop(true, synch::get_job_termination_stop_evt()), testing::ExitedWithCode(0),
              "failure: Job is being terminated\\.");
}

[[noreturn]] void GlacierWaitEndsOnStop() {
  glaciertest::fake_glacier_t fake;
  auto client = fake.Client();
  StopWhileWaiting(
      synch::get_app_shutdown_stop_evt(),
      [&] { return !glaciertest::RequestLines(fake, "GET /-/vaults/outputs/jobs/silent/output").empty(); },
      [&] { glaciertest::Wait(client->GetArchiveJobOutput("outputs", "silent", 0, 100), 100); }, fake.Peer());
}

TEST(RestStopDeathTest, StopEventsEndAGlacierWaitForAnAnswerAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GlacierWaitEndsOnStop(), testing::ExitedWithCode(0), "failure: Application is shutting down\\.");
}

// Requests of both clients wait at once, for answers and between attempts,
// while the stop comes from another thread: each ends with the stop.
[[noreturn]] void ManyWaitsEndOnOneStop() {
  s3test::LoadS3Options({120});
  amazon_rest::detail::SetRetryBaseDelayMs(60000);
  auto peer = StartS3FaultPeer();
  auto s3 = s3test::MakeClient("http://127.0.0.1:" + std::to_string(peer->port()));
  glaciertest::fake_glacier_t fake;
  auto glacierClient = fake.Client();
  std::vector<pplx::task<void>> waits;
  for (int i = 0; i < 16; ++i)
    waits.push_back(s3->GetObject("slow", "k" + std::to_string(i), 0, 0, "").then([](amazon_rest::s3::SObjectData) {}));
  for (int i = 0; i < 8; ++i)
    waits.push_back(s3->GetObject("status", "500-empty", 0, 0, "").then([](amazon_rest::s3::SObjectData) {}));
  for (int i = 0; i < 8; ++i)
    waits.push_back(glacierClient->GetArchiveJobOutput("outputs", "silent", 0, 100).then([](glacier::SArchiveData) {}));
  StopWhileWaiting(
      synch::get_app_shutdown_stop_evt(),
      [&] {
        return s3test::Requests(*peer) >= 24 &&
               glaciertest::RequestLines(fake, "GET /-/vaults/outputs/jobs/silent/output").size() >= 8;
      },
      [&] {
        int stopped = 0;
        std::string other;
        for (auto& wait : waits) {
          try {
            glaciertest::Wait(wait, 100);
          } catch (const std::exception& e) {
            if (std::string(e.what()) == "Application is shutting down.")
              ++stopped;
            else
              other = e.what();
          }
        }
        if (stopped != static_cast<int>(waits.size()))
          throw std::runtime_error(std::to_string(stopped) + " of " + std::to_string(waits.size()) +
                                   " requests ended with the stop; another ended with: " + other);
        throw std::runtime_error("every request ended with the stop");
      },
      *peer);
}

TEST(RestStopDeathTest, OneStopEndsEveryRequestOfBothClientsWaitingAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ManyWaitsEndOnOneStop(), testing::ExitedWithCode(0), "failure: every request ended with the stop");
}

}  // namespace hostile_peer_process_test
