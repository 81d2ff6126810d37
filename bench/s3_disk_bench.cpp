// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB written into the npm S3 server on loopback through the S3 disk's
// area writer, beside the same bytes sent as plain UploadPart calls of the
// same part size and concurrency through the S3 client: the disk's write
// stream (part buffers, pool, task bookkeeping) should cost little beside
// the transfer itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3disk/s3_disk.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "cloud/s3disk/s3_disk_path.h"
#include "cloud/s3disk/s3_write_stream.h"
#include "core/synch/completion_port.h"
#include "core/util/guid.h"
#include "io/area/area_read_dev.h"
#include "io/throttling.h"
#include "logging/options.h"
#include "tests/support/peer_process.h"

// Named, so that the cloud benchmarks compile together.
namespace s3_disk_bench {
namespace {

constexpr std::uint64_t kObjectSize = std::uint64_t{1} << 30;
// The area size a restore hands over.
constexpr std::uint64_t kAreaSize = std::uint64_t{1} << 20;

struct s3_disk_server_t {
  s3_disk_server_t() {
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
    client = amazon_rest::s3::CreateS3Client(amazon_rest::s3::GetS3ClientRegistry(), clientId,
                                             std::make_shared<io::CNetworkTrottlingCtx>());
    bytes.resize(kObjectSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 >> 7);
    disklib::amazon_s3::InstallS3DiskBackend();
  }
  ~s3_disk_server_t() {
    peer.reset();
    std::filesystem::remove_all(data);
  }
  std::string data;
  std::unique_ptr<testsupport::peer_process_t> peer;
  util::guid_t clientId;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client;
  std::vector<char> bytes;
};

s3_disk_server_t* Server() {
  static std::unique_ptr<s3_disk_server_t> server = std::make_unique<s3_disk_server_t>();
  return server.get();
}

void BM_S3DiskAreaWriter1GiB(benchmark::State& state) {
  auto* server = Server();
  const std::string path = disklib::amazon_s3::MakeAmazonS3DiskPath({server->clientId, "bench", "disk"});
  for (auto _ : state) {
    auto disk = disklib::CreateDiskByPath(path, false, std::make_shared<io::CNetworkTrottlingCtx>());
    disk->Resize(kObjectSize);
    auto writer = disk->TryCreateAreaWriter();
    auto reader = io::area::baseimpl::CreateBasicAreaReaderFromMemory(kAreaSize, server->bytes.data(), kObjectSize);
    while (auto area = reader->ReadArea()) writer->ProcessArea(area);
    writer->Finalize(std::make_shared<synch::completion_port_t>());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3DiskAreaWriter1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same parts as the disk's stream cuts them, as many in flight as its pool
// allows, each copied into its own buffer as the stream does.
void BM_S3ClientUploadParts1GiB(benchmark::State& state) {
  auto* server = Server();
  const auto plan = disklib::amazon_s3::PlanS3Parts(kObjectSize, CAgentOptions::Instance().GetS3MultipartUploadMinParts());
  for (auto _ : state) {
    auto& client = *server->client;
    const std::string uploadId =
        client.MultipartUploadInit("bench", "plain", amazon_rest::s3::EObjectStorageClass::Standard).get().UploadId;
    amazon_rest::s3::SUploadResultList parts;
    std::vector<pplx::task<amazon_rest::s3::SUploadResult>> inFlight;
    std::uint64_t number = 1;
    for (std::uint64_t offset = 0; offset < kObjectSize; offset += plan.partSize, ++number) {
      if (inFlight.size() >= plan.concurrentParts) {
        parts.Parts.push_back(inFlight.front().get());
        inFlight.erase(inFlight.begin());
      }
      const std::uint64_t size = std::min(plan.partSize, kObjectSize - offset);
      auto part = std::make_shared<cnt::array_t<char>>(server->bytes.begin() + offset,
                                                       server->bytes.begin() + offset + size);
      inFlight.push_back(client.UploadPart("bench", "plain", uploadId, number, part));
    }
    for (auto& task : inFlight) parts.Parts.push_back(task.get());
    client.MultipartUploadFinish("bench", "plain", uploadId, parts).get();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3ClientUploadParts1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace s3_disk_bench
