// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The npm S3 server with the bucket "bucket", optionally behind the fault
// peer as a proxy, a client id registered for the disk (through the proxy
// when there is one), a client straight to the server for checks, and short
// retries for S3 requests.
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3disk/s3_disk_path.h"
#include "core/util/guid.h"
#include "logging/options/options.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/support/map_options.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace s3disk_test {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// S3 options with a retry budget of a few seconds: a part that keeps failing
// ends the request soon.
class short_s3_retries_t {
 public:
  short_s3_retries_t() {
    amazon_rest::detail::SetRetryBaseDelayMs(20);
    testsupport::load_options({{"S3RequestTimeoutSec", 60}, {"S3RequestRetryTotalTimeoutSec", 1}});
  }
  ~short_s3_retries_t() {
    amazon_rest::detail::SetRetryBaseDelayMs(amazon_rest::kRetryBaseDelayMs);
    s3test::LoadS3Options({120});
  }
};

// The npm S3 server neither lists nor aborts multipart uploads; moto does
// both, and tests that look at open uploads run on it (skipping without it).
struct proxy_options_t {
  bool enabled = false;
  // Requests ("<METHOD> <target>") answered 500 every time.
  std::string fail{};
  // Requests that wait for the release file.
  std::string hold{};
  bool moto = false;
};

class s3disk_peer_t {
 public:
  explicit s3disk_peer_t(const proxy_options_t& proxy = {}) : releaseFile(scratch.path() + "/release") {
    server = proxy.moto ? s3test::StartMoto() : s3test::StartS3rver(data.path());
    serverEndpoint = "http://127.0.0.1:" + std::to_string(server->port());
    if (proxy.moto) {
      auto maker = s3test::MakeClient(serverEndpoint);
      auto request = amazon_rest::s3::s3_raw_request_t::Request(*maker, web::http::methods::PUT, "bucket");
      s3test::Bounded(maker->MakeRequest(request, amazon_rest::s3::ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
    }
    std::string diskEndpoint = serverEndpoint;
    if (proxy.enabled) {
      std::vector<std::string> argv = {"/usr/bin/python3",
                                       std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3_fault_peer.py",
                                       "--upstream", std::to_string(server->port())};
      if (!proxy.fail.empty()) argv.insert(argv.end(), {"--fail", proxy.fail});
      if (!proxy.hold.empty()) argv.insert(argv.end(), {"--hold", proxy.hold, "--release", releaseFile});
      this->proxy = std::make_unique<testsupport::peer_process_t>(argv, R"(listening on 127\.0\.0\.1:(\d+))", 30);
      diskEndpoint = "http://127.0.0.1:" + std::to_string(this->proxy->port());
    }
    clientId = util::guid_t::create_new();
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), clientId, diskEndpoint, "us-east-1",
                                      "S3RVER", "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
    client = s3test::MakeClient(serverEndpoint);
    diskClient = s3test::MakeClient(diskEndpoint);
  }

  std::string DiskPath(const std::string& key) const {
    return disklib::amazon_s3::MakeAmazonS3DiskPath({clientId, "bucket", key});
  }

  void Put(const std::string& key, const std::vector<char>& bytes) const {
    s3test::Bounded(client->PutObject("bucket", key, std::make_shared<cnt::array_t<char>>(bytes),
                                      amazon_rest::s3::EObjectStorageClass::Standard, {}, {}));
  }
  std::vector<char> Get(const std::string& key) const {
    const auto data = s3test::Bounded(client->GetObject("bucket", key, 0, 0, ""));
    return std::vector<char>(data.Data.begin(), data.Data.end());
  }
  std::uint64_t Size(const std::string& key) const {
    return s3test::Bounded(client->GetObjectHead("bucket", key, "")).TotalObjectSize;
  }
  // Keys of the bucket, in the service's order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& object : s3test::Bounded(client->GetBucket("bucket", "", "", "", 0)).Contents)
      keys.push_back(object.Key);
    return keys;
  }
  std::size_t OpenUploads() const {
    return s3test::Bounded(client->MultipartUploadGetList("bucket", "")).Uploads.size();
  }
  // The proxy's request lines ("<METHOD> <target>[ copy][ size=<n>]") matching the pattern.
  std::vector<std::string> Requests(const std::string& pattern = "") const {
    std::vector<std::string> lines;
    const std::regex line("request [0-9]+ ([^\n]*)");
    const std::regex wanted(pattern);
    const std::string output = proxy->output();
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
      const std::string text = (*it)[1];
      if (std::regex_search(text, wanted)) lines.push_back(text);
    }
    return lines;
  }
  // Waits a bounded while for `count` matching proxy lines.
  bool WaitForRequests(const std::string& pattern, std::size_t count) const {
    return WaitFor([&] { return Requests(pattern).size() >= count; });
  }
  // Waits a bounded while for the condition.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  short_s3_retries_t retries;
  testsupport::temp_dir_t data;
  testsupport::temp_dir_t scratch;
  std::string releaseFile;
  std::unique_ptr<testsupport::peer_process_t> server;
  std::unique_ptr<testsupport::peer_process_t> proxy;
  std::string serverEndpoint;
  util::guid_t clientId;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> diskClient;
};

inline std::vector<char> Pattern(std::size_t size, int seed) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 4093) % 251);
  return bytes;
}

}  // namespace s3disk_test
