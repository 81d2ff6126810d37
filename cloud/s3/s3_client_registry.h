// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/s3/s3_client.h"
#include "core/util/guid.h"

namespace io {
class CCoutMultiplexor;
}  // namespace io

namespace amazon_rest {

namespace s3 {

// Which request styles are known to work, as bits.
enum class EAddressingStyle : std::int32_t {
  NotTested = 0,
  PathStyle = 1,
  VirtualHostedStyle = 2,
  Both = 3,
};

struct SS3ClientSettings {
  std::string ApiUri;
  std::string Region;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SecurityToken;
  SS3ProxySettings Proxy;
  EAddressingStyle AddressingStyle = EAddressingStyle::NotTested;
};

// Process-wide settings of the S3 clients by client id, and the one custom
// chain every client trusts. One lock serialises every operation; the probe
// holds it across its two requests.
class CS3ClientRegistry {
 public:
  std::map<util::guid_t, SS3ClientSettings> Clients;
  SCustomCertificates CustomCertificates;
  std::mutex Lock;
};

CS3ClientRegistry& GetS3ClientRegistry();

void RegisterS3Client(CS3ClientRegistry& registry, const util::guid_t& clientId, const std::string& apiUri,
                      const std::string& region, const std::string& accessKeyId, const std::string& secretAccessKey,
                      const std::string& securityToken, const SS3ProxySettings& proxy,
                      EAddressingStyle addressingStyle);
// Throws "Unknown Amazon S3 Rest API client id: {...}" for an id never registered.
SS3ClientSettings GetS3ClientSettings(CS3ClientRegistry& registry, const util::guid_t& clientId);
void SetCustomCertificates(CS3ClientRegistry& registry, const netlib::ssl::cert_chain_t& chain);
SCustomCertificates GetCustomCertificates(CS3ClientRegistry& registry);
// The client is built outside the lock.
std::shared_ptr<CAmazonS3RestApiClient> CreateS3Client(CS3ClientRegistry& registry, const util::guid_t& clientId,
                                                       std::shared_ptr<io::CNetworkTrottlingCtx> context);
// Lists at most one key of the bucket both ways (5 s retry budget each) and
// records the styles that answered; once recorded nothing is sent again.
EAddressingStyle DetectS3AddressingStyle(CS3ClientRegistry& registry, const util::guid_t& clientId,
                                         const std::string& bucket, std::shared_ptr<io::CNetworkTrottlingCtx> context);
// 1 and 2 stay; 0 and 3 follow the option S3ForceVirtualHostedStyle.
EAddressingStyle ResolveS3AddressingStyle(EAddressingStyle style);
EAddressingStyle GetDefaultS3AddressingStyle();

inline constexpr std::uint32_t kProbeRetryTotalTimeoutSec = 5;

}  // namespace s3

// The console multiplexor the Glacier upload stream writes to. No lock:
// it is stored before any upload stream is opened.
class AmazonRestApiEnvironmentContext {
 public:
  void SetCoutMultiplexor(const std::shared_ptr<io::CCoutMultiplexor>& multiplexor) { m_multiplexor = multiplexor; }
  // Throws when none was stored or it is gone.
  std::shared_ptr<io::CCoutMultiplexor> GetCoutMultiplexor() const;

 private:
  std::weak_ptr<io::CCoutMultiplexor> m_multiplexor;
};

AmazonRestApiEnvironmentContext& GetAmazonRestApiEnvironmentContext();

}  // namespace amazon_rest
