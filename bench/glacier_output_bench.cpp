// SPDX-License-Identifier: GPL-3.0-or-later
// Reading 256 MiB of Glacier job output in 4 MiB ranges from the fake
// service of tests/fixtures/cloud/glacier_peer.py: through the client, with
// its tree-hash check, beside raw signed GETs of the same ranges from the
// same peer. The check should cost about one SHA-256 pass over the bytes.
#include <benchmark/benchmark.h>

#include <cpprest/http_client.h>

#include <memory>
#include <string>

#include "cloud/glacier/glacier_client.h"
#include "cloud/request_signing.h"
#include "cloud/rest_helpers.h"
#include "tests/support/peer_process.h"

// Named, so that the cloud benchmarks compile together.
namespace glacier_output_bench {
namespace {

constexpr std::uint64_t kRange = std::uint64_t{4} << 20;
constexpr std::uint64_t kOutput = std::uint64_t{256} << 20;

struct peer_t {
  testsupport::peer_process_t process{
      {"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/glacier_peer.py"},
      R"(listening on 127\.0\.0\.1:(\d+))"};
  std::string endpoint = "http://127.0.0.1:" + std::to_string(process.port());
  std::shared_ptr<amazon_rest::IAmazonRestApiAuth> auth =
      amazon_rest::glacier::CreateGlacierAuth("AKIDGLACIERFAKE", "glacier-fake-secret", endpoint, "us-east-1");
};

// The peer makes an output's bytes on the first request for it: that
// request is made before any timing.
peer_t& Peer() {
  static peer_t& peer = []() -> peer_t& {
    static peer_t started;
    const amazon_rest::glacier::CAmazonGlacierRestApiClient client(started.endpoint, "us-east-1", started.auth);
    client.GetArchiveJobOutput("outputs", "bench", 0, 1).get();
    return started;
  }();
  return peer;
}

void BM_GlacierOutputCheckedRanges(benchmark::State& state) {
  peer_t& peer = Peer();
  const amazon_rest::glacier::CAmazonGlacierRestApiClient client(peer.endpoint, "us-east-1", peer.auth);
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < kOutput; offset += kRange) {
      const auto piece = client.GetArchiveJobOutput("outputs", "bench", offset, kRange).get();
      if (piece.Data.size() != kRange) state.SkipWithError("short range");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutput));
}
BENCHMARK(BM_GlacierOutputCheckedRanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawSignedGetsOfTheSameRanges(benchmark::State& state) {
  peer_t& peer = Peer();
  web::http::client::http_client client{web::uri(peer.endpoint)};
  const std::string host = "glacier.us-east-1.127.0.0.1:" + std::to_string(peer.process.port());
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < kOutput; offset += kRange) {
      web::http::http_request request(web::http::methods::GET);
      request.set_request_uri(web::uri("/-/vaults/outputs/jobs/bench/output"));
      request.headers().add("Range", amazon_rest::MakeByteRangeHeader(offset, kRange));
      request.headers().add("Host", host);
      request.headers().add("x-amz-glacier-version", "2012-06-01");
      peer.auth->Sign(request, "");
      const auto response = client.request(request).get();
      if (response.extract_vector().get().size() != kRange) state.SkipWithError("short range");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutput));
}
BENCHMARK(BM_RawSignedGetsOfTheSameRanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace glacier_output_bench
