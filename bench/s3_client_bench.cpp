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
#include "tests/support/peer_process.h"

namespace {

constexpr std::uint64_t kObjectSize = std::uint64_t{256} << 20;
constexpr std::uint64_t kRange = std::uint64_t{4} << 20;

struct server_t {
  server_t() {
    char pattern[] = "/tmp/extract-bench-s3-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    data = pattern;
  }
  ~server_t() {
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
  static std::unique_ptr<server_t> server = [] {
    auto s = std::make_unique<server_t>();
    const std::string module = std::string(EXTRACT_BINARY_DIR) + "/s3rver";
    if (!std::filesystem::exists(module + "/node_modules/@20minutes/s3rver/package.json"))
      throw std::runtime_error("the npm S3 server is missing from " + module + ": run scripts/setup");
    s->peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"node", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3rver_peer.js",
                                 module, s->data, "bench"},
        R"(listening on 127\.0\.0\.1:(\d+))", 30);
    s->endpoint = "http://127.0.0.1:" + std::to_string(s->peer->port());
    s->signer = amazon_rest::s3::CreateS3Auth("S3RVER", "S3RVER", "", s->endpoint, "us-east-1");
    s->client = std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
        s->endpoint, "us-east-1", s->signer, amazon_rest::s3::SCustomCertificates(), nullptr, false);
    auto object = std::make_shared<cnt::array_t<char>>(kObjectSize);
    for (std::size_t i = 0; i < object->size(); ++i) (*object)[i] = static_cast<char>(i * 31 >> 7);
    s->client->PutObject("bench", "object", object, amazon_rest::s3::EObjectStorageClass::Standard, {}, {}).get();
    return s;
  }();
  return server.get();
}

void BM_S3ClientGetObjectRanges(benchmark::State& state) {
  auto* server = Server();
  for (auto _ : state) {
    std::uint64_t received = 0;
    for (std::uint64_t offset = 0; offset < kObjectSize; offset += kRange)
      received += server->client->GetObject("bench", "object", offset, kRange, "").get().Data.size();
    if (received != kObjectSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_S3ClientGetObjectRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSignedGetRanges(benchmark::State& state) {
  auto* server = Server();
  web::http::client::http_client http(web::uri(server->endpoint));
  for (auto _ : state) {
    std::uint64_t received = 0;
    for (std::uint64_t offset = 0; offset < kObjectSize; offset += kRange) {
      web::http::http_request request(web::http::methods::GET);
      request.set_request_uri(web::uri("/bench/object"));
      request.headers().add("Host", server->endpoint.substr(7));
      request.headers().add("Range", amazon_rest::MakeByteRangeHeader(offset, kRange));
      server->signer->Sign(request, "").get();
      received += http.request(request).get().extract_vector().get().size();
    }
    if (received != kObjectSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_RawSignedGetRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
