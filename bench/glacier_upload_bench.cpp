// SPDX-License-Identifier: GPL-3.0-or-later
// Writing 1 GiB through the Glacier write stream (32 MiB parts, each hashed
// twice before sending) to the fake service of
// tests/fixtures/cloud/glacier_peer.py in its "discard" vault, which drops
// part bodies unread by any check, beside the same parts PUT by a raw
// cpprestsdk loop with as many parts in flight (8). The stream should reach
// at least 70% of the raw loop.
#include <benchmark/benchmark.h>

#include <cpprest/http_client.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client_registry.h"
#include "cloud/glacierfs/glacierfs_file_streams.h"
#include "cloud/glacierfs/glacierfs_path.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client_registry.h"
#include "logging/cout_multiplexor.h"
#include "tests/support/peer_process.h"

// Named, so that the cloud benchmarks compile together.
namespace glacier_upload_bench {
namespace {

constexpr std::uint64_t kPart = std::uint64_t{32} << 20;
// A whole multiple of kPart, 1 GiB / 32 MiB = 32 parts. Both loops send a full part at every step,
// so a size that is no multiple would write past the end.
constexpr std::uint64_t kArchive = std::uint64_t{1} << 30;
constexpr std::size_t kInFlight = 8;
// Ties the registration in Peer() to the client_id of the stream's path; both must use the same
// id.
const util::guid_t kClient("{9d3e1f60-1b2c-4d5e-8f70-000000000b1a}");

// The order of the members matters: endpoint is built from process.port(), so process has to be
// declared, and thus started, first.
struct peer_t {
  testsupport::peer_process_t process{
      {"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/glacier_peer.py"},
      R"(listening on 127\.0\.0\.1:(\d+))"};
  std::string endpoint = "http://127.0.0.1:" + std::to_string(process.port());
};

// The first call starts the peer and registers the client, later calls return the same one, so
// both benchmarks share one process.
peer_t& Peer() {
  static peer_t& peer = []() -> peer_t& {
    static peer_t started;
    amazon_rest::glacier::GetGlacierClientRegistry().RegisterClient(kClient, started.endpoint, "us-east-1",
                                                                    "AKIDGLACIERFAKE", "glacier-fake-secret");
    static const auto multiplexor = io::GetProcessCoutMultiplexor();
    amazon_rest::GetAmazonRestApiEnvironmentContext().SetCoutMultiplexor(multiplexor);
    return started;
  }();
  return peer;
}

// i * 131 alone repeats every 256 bytes; i >> 12 shifts the pattern by one each 4 KiB, so byte 0
// is 0 and byte 4096 is 1.
std::vector<std::uint8_t> Source() {
  std::vector<std::uint8_t> data(kPart);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  return data;
}

void BM_GlacierWriteStream1GiB(benchmark::State& state) {
  // Called ahead of the loop, which keeps the peer's start out of the measured time.
  Peer();
  const std::vector<std::uint8_t> source = Source();
  for (auto _ : state) {
    fslib::amazon_glacier_restfs::amazon_glacier_restfs_path_t path;
    path.client_id = kClient;
    path.vault_name = "discard";
    // A new id for each iteration, so no two write to the same target.
    path.target_id = util::guid_to_astr(util::guid_t::create_new());
    fslib::amazon_glacier_restfs::amazon_glacier_restfs_file_wstream_t stream(
        fslib::amazon_glacier_restfs::SerializeAmazonGlacierRestApiPath(path), kArchive);
    for (std::uint64_t at = 0; at < kArchive; at += kPart) stream.Write(source.data(), source.size());
    // Closed within the timed loop, so the work left until then counts too.
    stream.Close(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchive));
}
BENCHMARK(BM_GlacierWriteStream1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawPutsOfTheSameParts(benchmark::State& state) {
  peer_t& peer = Peer();
  const std::vector<std::uint8_t> source = Source();
  web::http::client::http_client client{web::uri(peer.endpoint)};
  for (auto _ : state) {
    std::deque<pplx::task<web::http::http_response>> inFlight;
    for (std::uint64_t at = 0; at < kArchive; at += kPart) {
      // With 8 requests in flight, the loop waits for the oldest before sending another, even if a
      // later one is done already. get() rethrows the failure of a request.
      if (inFlight.size() == kInFlight) {
        inFlight.front().get();
        inFlight.pop_front();
      }
      web::http::http_request request(web::http::methods::PUT);
      request.set_request_uri(web::uri("/-/vaults/discard/multipart-uploads/raw"));
      request.headers().add("Content-Range", amazon_rest::MakeContentRangeHeader(at, kPart));
      // The stream takes its vector over by move, while source is needed for the next part, so
      // each request gets a copy of 32 MiB, made in measured time.
      std::vector<std::uint8_t> body = source;
      request.set_body(Concurrency::streams::bytestream::open_istream(std::move(body)), kPart,
                       "application/octet-stream");
      inFlight.push_back(client.request(request));
    }
    // The last 8 requests are still in flight here; the iteration may end only once they are done.
    for (auto& task : inFlight) task.get();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchive));
}
BENCHMARK(BM_RawPutsOfTheSameParts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace glacier_upload_bench
