#pragma once

#include <memory>
#include <string>

#include "cloud/glacier/glacier_client.h"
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
  fake_glacier_t()
      : m_peer({"/usr/bin/python3", std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/glacier_peer.py"},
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

}  // namespace glaciertest
