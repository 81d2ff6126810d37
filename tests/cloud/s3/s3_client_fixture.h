// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/observed_task.h"
#include "cloud/request_signing.h"
#include "cloud/retry_policy.h"
#include "cloud/s3/s3_client.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "logging/options/options.h"
#include "tests/cloud/moto_peer.h"
#include "tests/support/map_options.h"
#include "tests/support/peer_process.h"
#include "tests/support/time_bounds.h"

namespace s3test {

// Waits for a task of the client, bounded, so a hang fails the test. A
// task given up on is still observed when it fails, so the failure of the
// test is this one and not the end of the process.
template <class T>
T Bounded(pplx::task<T> task, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(seconds);
  while (!task.is_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!task.is_done()) {
    pplx_utils::Observed(task);
    throw std::runtime_error("the S3 request did not end in time");
  }
  return task.get();
}

// The what() text of whatever `f` throws.
template <class F>
std::string what_text(F&& f) {
  try {
    f();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no exception>";
}

// Counts the S3 request events by id.
class s3_event_recorder_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t id) const override {
    return perf::EventGroup(id) == perf::EventGroup(perf::kEvtS3RequestStart);
  }
  bool IsGroupEnabled(std::int32_t id) const override { return IsEnabled(id); }
  void WriteEvent(std::int32_t id, std::uint64_t, const void*) override {
    std::lock_guard lock(m_lock);
    m_ids.push_back(id);
  }
  void Flush() override {}
  int Count(std::int32_t id) const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_ids.begin(), m_ids.end(), id));
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::int32_t> m_ids;
};

inline std::shared_ptr<amazon_rest::IAmazonRestApiAuth> MakeSigner(const std::string& endpoint,
                                                                   const std::string& accessKey = "S3RVER",
                                                                   const std::string& secret = "S3RVER") {
  return amazon_rest::s3::CreateS3Auth(accessKey, secret, "", endpoint, "us-east-1");
}

inline std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> MakeClient(const std::string& endpoint,
                                                                           bool virtualHosted = false) {
  return std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
      endpoint, "us-east-1", MakeSigner(endpoint), amazon_rest::s3::SCustomCertificates(),
      std::make_shared<io::CNetworkTrottlingCtx>(), virtualHosted);
}

// Object data that differs with the seed.
inline std::shared_ptr<cnt::array_t<char>> Pattern(std::size_t size, int seed) {
  auto data = std::make_shared<cnt::array_t<char>>(size);
  for (std::size_t i = 0; i < size; ++i) (*data)[i] = static_cast<char>((i * 7 + seed) % 253);
  return data;
}

// The keys of a listing, and the expected keys in the service's (byte) order.
inline void ExpectListedKeys(const amazon_rest::s3::SBucket& listing, std::vector<std::string> keys) {
  std::vector<std::string> listed;
  for (const auto& object : listing.Contents) listed.push_back(object.Key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(listed, keys);
}

// Number of lines "request <n> " the peer printed.
inline int Requests(const testsupport::peer_process_t& peer) {
  const std::string output = peer.output();
  const std::regex line("request [0-9]+ ");
  return static_cast<int>(
      std::distance(std::sregex_iterator(output.begin(), output.end(), line), std::sregex_iterator()));
}

// Whether the peer printed `text`, waiting a bounded while for it.
inline bool WaitForOutput(const testsupport::peer_process_t& peer, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (peer.output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The S3 options a test varies, loaded as the process's options.
struct s3_options_t {
  std::uint32_t requestTimeoutSec = 20;
  bool requestCounter = false;
  bool forceVirtualHostedStyle = false;
  std::uint32_t multiObjectDeleteLimit = 1000;
  std::uint32_t concurrentTaskLimit = 64;
  bool listObjectsCompatibility = true;
  std::uint32_t retryTotalTimeoutSec = 1800;
  std::uint32_t listingMaxPages = 100000;
  std::uint32_t listingMaxEntries = 1000000;
  // 0: four request time-outs.
  std::uint32_t requestDeadlineSec = 0;
};

inline void LoadS3Options(const s3_options_t& options) {
  testsupport::load_options({{"IsS3RequestCounterEnabled", options.requestCounter},
                             {"S3ForceVirtualHostedStyle", options.forceVirtualHostedStyle},
                             {"S3ListObjectsCompatibility", options.listObjectsCompatibility},
                             {"S3RequestTimeoutSec", options.requestTimeoutSec},
                             {"S3MultiObjectDeleteLimit", options.multiObjectDeleteLimit},
                             {"S3ConcurrentTaskLimit", options.concurrentTaskLimit},
                             {"S3RequestRetryTotalTimeoutSec", options.retryTotalTimeoutSec},
                             {"CloudListingMaxPages", options.listingMaxPages},
                             {"CloudListingMaxEntries", options.listingMaxEntries},
                             {"S3RequestDeadlineSec", options.requestDeadlineSec}});
}

// Short retries and time-outs for the duration of a test.
class short_waits_t {
 public:
  explicit short_waits_t(std::uint32_t timeoutSec = 20) : short_waits_t(s3_options_t{timeoutSec}) {}
  explicit short_waits_t(const s3_options_t& options) {
    amazon_rest::detail::SetRetryBaseDelayMs(20);
    LoadS3Options(options);
  }
  ~short_waits_t() {
    amazon_rest::detail::SetRetryBaseDelayMs(amazon_rest::kRetryBaseDelayMs);
    LoadS3Options({120});
  }
};

// The npm S3 server (installed by scripts/setup) over `dataDir`, with one bucket "bucket".
inline std::unique_ptr<testsupport::peer_process_t> StartS3rver(const std::string& dataDir) {
  const std::string module = std::string(EXTRACT_BINARY_DIR) + "/s3rver";
  if (!std::filesystem::exists(module + "/node_modules/@20minutes/s3rver/package.json"))
    throw std::runtime_error("the npm S3 server is missing from " + module + ": run scripts/setup");
  return std::make_unique<testsupport::peer_process_t>(
      std::vector<std::string>{"node", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3rver_peer.js", module,
                               dataDir, "bucket"},
      R"(listening on 127\.0\.0\.1:(\d+))", 30);
}

// moto's S3 server, from the python3 first on PATH; the caller skips first
// without moto (SKIP_WITHOUT_MOTO).
inline std::unique_ptr<testsupport::peer_process_t> StartMoto(bool ignoreSubdomainBucketName = false) {
  if (!clouddtest::HasMoto()) throw std::runtime_error(clouddtest::kMotoMissing);
  std::vector<std::string> argv = {"env"};
  if (ignoreSubdomainBucketName) argv.push_back("S3_IGNORE_SUBDOMAIN_BUCKETNAME=true");
  for (const char* word : {"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", "0"}) argv.emplace_back(word);
  return std::make_unique<testsupport::peer_process_t>(argv, R"(Running on http://127\.0\.0\.1:(\d+))", 60);
}

}  // namespace s3test
