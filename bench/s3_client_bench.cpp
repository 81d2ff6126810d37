// SPDX-License-Identifier: GPL-3.0-or-later
// 256 MiB read from the npm S3 server in 4 MiB ranges, through the S3
// client and through bare signed requests of the HTTP library: the client's
// request path (retry loop, throttled buffer, response check, copy into the
// object record) should cost little beside the transfer itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cpprest/http_client.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/request_signing.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3fs/s3fs_file_streams.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/util/guid.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/support/peer_process.h"

// Named, so that the cloud benchmarks compile together.
namespace s3_client_bench {
namespace {

// Compares three pairs of runs against servers on loopback: ranged GETs through the client and
// bare, the read stream and bare GETs of the same size, and bulk deletes done in parallel and in
// sequence. Server() and Moto() each start a server process on first use and keep it until the
// program ends. The read runs share one 256 MiB object and leave it unchanged, so their order does
// not matter. The delete runs consume their keys, so each iteration puts a full set back first.
constexpr std::uint64_t kObjectSize = std::uint64_t{256} << 20;
constexpr std::uint64_t kRange = std::uint64_t{4} << 20;

struct server_t {
  server_t() {
    char pattern[] = "/tmp/extract-bench-s3-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    data = pattern;
  }
  ~server_t() {
    // Members are destroyed only after this body, so without the reset the folder would be removed
    // while the server still uses it.
    peer.reset();
    std::filesystem::remove_all(data);
  }
  std::string data;
  std::unique_ptr<testsupport::peer_process_t> peer;
  std::string endpoint;
  std::shared_ptr<amazon_rest::IAmazonRestApiAuth> signer;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client;
};

// Started once, with the object written through the client.
server_t* Server() {
  // Initialised once even with several threads; if the lambda throws, the static stays unset and
  // the next call starts over.
  static std::unique_ptr<server_t> server = [] {
    auto s = std::make_unique<server_t>();
    const std::string module = std::string(EXTRACT_BINARY_DIR) + "/s3rver";
    if (!std::filesystem::exists(module + "/node_modules/@20minutes/s3rver/package.json"))
      throw std::runtime_error("the npm S3 server is missing from " + module + ": run scripts/setup");
    // The group in the pattern captures the port from the line the server prints, and port() gives
    // it back below.
    s->peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"node", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3rver_peer.js",
                                 module, s->data, "bench"},
        R"(listening on 127\.0\.0\.1:(\d+))", 30);
    s->endpoint = "http://127.0.0.1:" + std::to_string(s->peer->port());
    // Kept beside the client so that the bare requests are signed by the same signer and differ
    // only in the path they take.
    s->signer = amazon_rest::s3::CreateS3Auth("S3RVER", "S3RVER", "", s->endpoint, "us-east-1");
    s->client = std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
        s->endpoint, "us-east-1", s->signer, amazon_rest::s3::SCustomCertificates(), nullptr, false);
    auto object = std::make_shared<cnt::array_t<char>>(kObjectSize);
    // The multiplication comes before the shift, so the value rises about every four bytes: i = 4
    // gives 124 >> 7 = 0, i = 5 gives 155 >> 7 = 1, i = 9 gives 279 >> 7 = 2. The cast keeps the
    // low eight bits.
    for (std::size_t i = 0; i < object->size(); ++i) (*object)[i] = static_cast<char>(i * 31 >> 7);
    // Waits for the upload, so the object is complete before a benchmark gets the server.
    s->client->PutObject("bench", "object", object, amazon_rest::s3::EObjectStorageClass::Standard, {}, {}).get();
    return s;
  }();
  return server.get();
}

void BM_S3ClientGetObjectRanges(benchmark::State& state) {
  auto* server = Server();
  for (auto _ : state) {
    std::uint64_t received = 0;
    // 256 MiB / 4 MiB = 64 requests, one after another, since each get() waits for its answer.
    for (std::uint64_t offset = 0; offset < kObjectSize; offset += kRange)
      received += server->client->GetObject("bench", "object", offset, kRange, "").get().Data.size();
    // A truncated body would otherwise pass for a faster transfer.
    if (received != kObjectSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3ClientGetObjectRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bare signed GETs of the object in ranges of `range` bytes.
void RawSignedGets(benchmark::State& state, std::uint64_t range) {
  // Callers pass 4 MiB or 1 MiB, which divide the object into 64 or 256 whole ranges, so no
  // request reaches past its end.
  auto* server = Server();
  // One HTTP client for the whole run, so that connections can be reused between requests.
  web::http::client::http_client http(web::uri(server->endpoint));
  for (auto _ : state) {
    std::uint64_t received = 0;
    for (std::uint64_t offset = 0; offset < kObjectSize; offset += range) {
      web::http::http_request request(web::http::methods::GET);
      request.set_request_uri(web::uri("/bench/object"));
      request.headers().add("Host", server->endpoint.substr(7));
      request.headers().add("Range", amazon_rest::MakeByteRangeHeader(offset, range));
      // Signing comes after the headers and the address are set; changing a signed part afterwards
      // would make the signature invalid.
      server->signer->Sign(request, "").get();
      // extract_vector finishes only when the whole body has arrived, so the transfer itself is
      // inside the timing.
      received += http.request(request).get().extract_vector().get().size();
    }
    if (received != kObjectSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}

void BM_RawSignedGetRanges(benchmark::State& state) { RawSignedGets(state, kRange); }
BENCHMARK(BM_RawSignedGetRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same object through the back-end's read stream in 1 MiB reads, beside
// bare signed GETs of the same 1 MiB ranges.
constexpr std::uint64_t kStreamRead = std::uint64_t{1} << 20;

void BM_S3ReadStream1MiB(benchmark::State& state) {
  auto* server = Server();
  // The id links the registration to the path: the stream is given only the path's text, which
  // carries the id, bucket and object but no endpoint or keys.
  const util::guid_t id = util::astr_to_guid("{5a0c3e1d-2b4f-4c6a-8e9d-0f1a2b3c4d5e}");
  amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), id, server->endpoint, "us-east-1", "S3RVER",
                                    "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
  fslib::amazons3restfs::amazons3restfs_path_t path;
  path.client_id = id;
  path.bucket = "bench";
  path.object = "object";
  const std::string text = fslib::amazons3restfs::SerializeAmazonS3RestApiPath(path);
  std::vector<char> buffer(kStreamRead);
  for (auto _ : state) {
    // A new stream for each iteration, so that reading starts at the object's beginning and the
    // cost of opening is counted.
    fslib::amazons3restfs::amazons3restfs_file_rstream_t stream(text, nullptr);
    // Adds up what each Read returned and stops at zero, so reads shorter than the buffer do no
    // harm as long as the total is right.
    std::uint64_t received = 0;
    while (const std::uint64_t read = stream.Read(buffer.data(), buffer.size())) received += read;
    if (received != kObjectSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3ReadStream1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSignedGet1MiB(benchmark::State& state) { RawSignedGets(state, kStreamRead); }
BENCHMARK(BM_RawSignedGet1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 keys deleted from moto page by page: deletes in flight while the
// next page is listed, beside one page at a time.
constexpr int kDeleteKeys = 10000;

// Members are destroyed in reverse order, so the client goes before the process it talks to.
struct moto_t {
  std::unique_ptr<testsupport::peer_process_t> peer;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client;
};

moto_t* Moto() {
  static std::unique_ptr<moto_t> moto = [] {
    auto m = std::make_unique<moto_t>();
    // Port 0 lets the system choose a free port; the pattern picks the real one from the server's
    // output.
    m->peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", "0"},
        R"(Running on http://127\.0\.0\.1:(\d+))", 60);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(m->peer->port());
    m->client = std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
        endpoint, "us-east-1", amazon_rest::s3::CreateS3Auth("a", "b", "", endpoint, "us-east-1"),
        amazon_rest::s3::SCustomCertificates(), nullptr, false);
    // The bucket has to exist before PutDeleteKeys runs; it is created once, and the deletes only
    // empty it.
    auto request = amazon_rest::s3::s3_raw_request_t::Request(*m->client, web::http::methods::PUT, "bulk");
    m->client->MakeRequest(request, amazon_rest::s3::ERequestTypes::PutBucket, amazon_rest::CRequestBody(), "").get();
    return m;
  }();
  return moto.get();
}

void PutDeleteKeys(moto_t& moto) {
  const auto data = std::make_shared<cnt::array_t<char>>(1);
  // 100 rounds of 100 uploads, each round awaited before the next, which keeps at most 100 in
  // flight.
  for (int first = 0; first < kDeleteKeys; first += 100) {
    std::vector<pplx::task<amazon_rest::s3::SPutObjectResult>> puts;
    // Adding 100000 gives every key six digits, k/100000 to k/109999, so they sort in numeric
    // order. All uploads share the one-byte array.
    for (int i = first; i < first + 100; ++i)
      puts.push_back(moto.client->PutObject("bulk", "k/" + std::to_string(100000 + i), data,
                                            amazon_rest::s3::EObjectStorageClass::Standard, {}, {}));
    for (auto& put : puts) put.get();
  }
}

template <bool parallel>
void BM_DeleteByPrefix10000(benchmark::State& state) {
  auto* moto = Moto();
  for (auto _ : state) {
    // The previous iteration deleted the keys, so they are put back with the clock stopped.
    state.PauseTiming();
    PutDeleteKeys(*moto);
    state.ResumeTiming();
    if (parallel)
      moto->client->DeleteObjectsInParallel("bulk", "k/").get();
    else
      moto->client->DeleteObjectsInSequence("bulk", "k/").get();
  }
  // Asks for a single key, as one left over is enough to fail the run.
  if (!moto->client->GetBucket("bulk", "k/", "", "", 1).get().Contents.empty()) state.SkipWithError("keys left");
  state.SetItemsProcessed(state.iterations() * kDeleteKeys);
}
// A fixed count, because each iteration also costs 10,000 untimed uploads that a search for a
// stable time would multiply.
BENCHMARK(BM_DeleteByPrefix10000<true>)
    ->Name("BM_DeleteObjectsInParallel10000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_DeleteByPrefix10000<false>)
    ->Name("BM_DeleteObjectsInSequence10000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
}  // namespace s3_client_bench
