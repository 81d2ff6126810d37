// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB written into the npm S3 server on loopback through the S3 disk's
// area writer, beside the same bytes sent as plain UploadPart calls of the
// same part size and concurrency through the S3 client: the disk's write
// stream (part buffers, pool, task bookkeeping) should cost little beside
// the transfer itself. The Windows program runs the same two
// (win_s3_disk_bench.cpp).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/s3_disk_bench.h"
#include "tests/support/peer_process.h"

namespace s3_disk_bench {

namespace {

struct s3rver_t : server_t {
  s3rver_t() {
    char pattern[] = "/tmp/extract-bench-s3disk-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    data = pattern;
    const std::string module = std::string(EXTRACT_BINARY_DIR) + "/s3rver";
    if (!std::filesystem::exists(module + "/node_modules/@20minutes/s3rver/package.json"))
      throw std::runtime_error("the npm S3 server is missing from " + module + ": run scripts/setup");
    peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"node", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3rver_peer.js",
                                 module, data, "bench"},
        R"(listening on 127\.0\.0\.1:(\d+))", 30);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(peer->port());
    clientId = util::guid_t::create_new();
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), clientId, endpoint, "us-east-1",
                                      "S3RVER", "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
    Prepare(*this);
  }
  ~s3rver_t() {
    peer.reset();
    std::filesystem::remove_all(data);
  }
  std::string data;
  std::unique_ptr<testsupport::peer_process_t> peer;
};

}  // namespace

server_t* Server() {
  static std::unique_ptr<s3rver_t> server = std::make_unique<s3rver_t>();
  return server.get();
}

BENCHMARK(BM_S3DiskAreaWriter1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_S3ClientUploadParts1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace s3_disk_bench
