// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/request_signing.h"
#include "tests/support/peer_process.h"

namespace glaciertest {

// The keys tests/fixtures/cloud/glacier_peer.py checks signatures with.
inline constexpr const char* kPeerAccessKey = "AKIDGLACIERFAKE";
inline constexpr const char* kPeerSecretKey = "glacier-fake-secret";
inline constexpr const char* kPeerRegion = "us-east-1";

// The fake Glacier service of tests/fixtures/cloud/glacier_peer.py,
// started for one test and stopped by pid.
class fake_glacier_t {
 public:
  // pageSize: entries per page of the upload and part listings.
  explicit fake_glacier_t(int pageSize = 1000)
      : m_peer({"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/glacier_peer.py",
                "--page-size", std::to_string(pageSize)},
               R"(listening on 127\.0\.0\.1:(\d+))") {}

  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(m_peer.port()); }
  std::string Host() const { return "glacier.us-east-1.127.0.0.1:" + std::to_string(m_peer.port()); }
  testsupport::peer_process_t& Peer() { return m_peer; }

  std::unique_ptr<amazon_rest::glacier::CAmazonGlacierRestApiClient> Client(
      const std::string& secret = kPeerSecretKey) const {
    auto auth = amazon_rest::glacier::CreateGlacierAuth(kPeerAccessKey, secret, Endpoint(), kPeerRegion);
    return std::make_unique<amazon_rest::glacier::CAmazonGlacierRestApiClient>(Endpoint(), kPeerRegion, auth);
  }

 private:
  testsupport::peer_process_t m_peer;
};

// Pseudo-random bytes, the same for the same seed.
inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint8_t> data(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(data.data() + i, &word, 8);
  }
  for (; i < size; ++i) data[i] = static_cast<std::uint8_t>(generator());
  return data;
}

// What the fake holds for an archive (a request of the fake's own).
struct stored_archive_t {
  std::uint64_t size = 0;
  std::string sha256;
  std::string treeHash;
};

inline stored_archive_t StoredArchive(const amazon_rest::glacier::CAmazonGlacierRestApiClient& client,
                                      const std::string& vault, const std::string& archiveId) {
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri("/-/vaults/" + vault + "/archives/" + archiveId));
  web::http::http_response response = client.MakeRequest(request, "", 1048576).get();
  amazon_rest::glacier::CheckErrorResponse(response);
  const web::json::value json = amazon_rest::glacier::ReadJsonBody(response);
  return {json.at("Size").as_number().to_uint64(), json.at("SHA256").as_string(),
          json.at("SHA256TreeHash").as_string()};
}

// The lines of the fake's requests whose method and path start as given.
inline std::vector<std::string> RequestLines(fake_glacier_t& fake, const std::string& methodAndPath) {
  std::vector<std::string> lines;
  const std::string output = fake.Peer().output();
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.rfind("request " + methodAndPath, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace glaciertest
