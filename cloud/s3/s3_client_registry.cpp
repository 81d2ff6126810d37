// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_client_registry.h"

#include "core/exc/exceptions.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace amazon_rest {

namespace s3 {

namespace {

// Returns a reference into the map and takes no lock, so callers must hold registry.Lock for as
// long as they use it. An unknown id throws rather than adding an empty entry, as operator[]
// would.
SS3ClientSettings& FindSettings(CS3ClientRegistry& registry, const util::guid_t& clientId) {
  const auto found = registry.Clients.find(clientId);
  if (found == registry.Clients.end())
    throw exc::runtime_exc_t("Unknown Amazon S3 Rest API client id: %1", util::guid_to_astr(clientId));
  return found->second;
}

std::shared_ptr<IAmazonRestApiAuth> MakeSigner(const SS3ClientSettings& settings) {
  return CreateS3Auth(settings.AccessKeyId, settings.SecretAccessKey, settings.SecurityToken, settings.ApiUri,
                      settings.Region);
}

// Whether one listing answered; a failure is only a warning.
bool Answered(pplx::task<SBucket>& listing, const char* format, const std::string& apiUri) {
  // get() blocks until the listing ends and rethrows its failure, which the caller takes to mean
  // that this style did not work.
  try {
    listing.get();
    return true;
  } catch (const std::exception& error) {
    logging::channels::aws().warning_exc(format, apiUri, error);
    return false;
  }
}

}  // namespace

// Created on first use, which C++ makes thread-safe; the contents are guarded by registry.Lock.
CS3ClientRegistry& GetS3ClientRegistry() {
  static CS3ClientRegistry registry;
  return registry;
}

// An id registered before is overwritten, together with an addressing style detected for it. This
// does not reach clients that were created earlier.
void RegisterS3Client(CS3ClientRegistry& registry, const util::guid_t& clientId, const std::string& apiUri,
                      const std::string& region, const std::string& accessKeyId, const std::string& secretAccessKey,
                      const std::string& securityToken, const SS3ProxySettings& proxy,
                      EAddressingStyle addressingStyle) {
  std::lock_guard guard(registry.Lock);
  registry.Clients[clientId] =
      SS3ClientSettings{apiUri, region, accessKeyId, secretAccessKey, securityToken, proxy, addressingStyle};
}

// Returned by value: the copy is made while the lock is still held, so a later registration cannot
// change it.
SS3ClientSettings GetS3ClientSettings(CS3ClientRegistry& registry, const util::guid_t& clientId) {
  std::lock_guard guard(registry.Lock);
  return FindSettings(registry, clientId);
}

void SetCustomCertificates(CS3ClientRegistry& registry, const netlib::ssl::cert_chain_t& chain) {
  std::lock_guard guard(registry.Lock);
  registry.CustomCertificates = SCustomCertificates{true, chain};
}

SCustomCertificates GetCustomCertificates(CS3ClientRegistry& registry) {
  std::lock_guard guard(registry.Lock);
  return registry.CustomCertificates;
}

std::shared_ptr<CAmazonS3RestApiClient> CreateS3Client(CS3ClientRegistry& registry, const util::guid_t& clientId,
                                                       std::shared_ptr<io::CNetworkTrottlingCtx> context) {
  std::shared_ptr<IAmazonRestApiAuth> signer;
  SS3ProxySettings proxy;
  SCustomCertificates certificates;
  EAddressingStyle style;
  {
    // The lock covers only the lookup, the signer and the copies. The settings reference ends with
    // this block, and what is needed later sits in the locals, so the client is built without the
    // lock.
    std::lock_guard guard(registry.Lock);
    const auto& settings = FindSettings(registry, clientId);
    signer = MakeSigner(settings);
    proxy = settings.Proxy;
    certificates = registry.CustomCertificates;
    style = settings.AddressingStyle;
  }
  const bool virtualHosted = ResolveS3AddressingStyle(style) == EAddressingStyle::VirtualHostedStyle;
  // URI and region are taken from the signer, so requests are addressed and signed with the same
  // values.
  return std::make_shared<CAmazonS3RestApiClient>(signer->GetApiUri(), signer->GetRegion(), proxy, signer, certificates,
                                                  std::move(context), virtualHosted);
}

// Probes both styles with a listing of at most one key and stores the outcome in the settings. A
// stored style other than NotTested is returned without a request.
EAddressingStyle DetectS3AddressingStyle(CS3ClientRegistry& registry, const util::guid_t& clientId,
                                         const std::string& bucket, std::shared_ptr<io::CNetworkTrottlingCtx> context) {
  std::lock_guard guard(registry.Lock);
  auto& settings = FindSettings(registry, clientId);
  if (settings.AddressingStyle != EAddressingStyle::NotTested) return settings.AddressingStyle;
  const auto signer = MakeSigner(settings);
  CAmazonS3RestApiClient pathStyle(signer->GetApiUri(), signer->GetRegion(), signer, registry.CustomCertificates,
                                   context, false);
  CAmazonS3RestApiClient virtualHosted(signer->GetApiUri(), signer->GetRegion(), signer, registry.CustomCertificates,
                                       context, true);
  pathStyle.SetRetryTotalTimeout(kProbeRetryTotalTimeoutSec);
  virtualHosted.SetRetryTotalTimeout(kProbeRetryTotalTimeoutSec);
  // Both listings are started before either is waited for, so the probes can overlap.
  auto pathListing = pathStyle.GetBucket(bucket, "", "", "", 1);
  auto virtualListing = virtualHosted.GetBucket(bucket, "", "", "", 1);
  // One bit per style: path style adds 1 and virtual hosted style adds 2, so both give 3 and
  // neither leaves 0.
  std::int32_t style = 0;
  if (Answered(pathListing, "Failed to test path style access for [%1]", settings.ApiUri)) style |= 1;
  if (Answered(virtualListing, "Failed to test virtual hosted style access for [%1]", settings.ApiUri)) style |= 2;
  settings.AddressingStyle = static_cast<EAddressingStyle>(style);
  return settings.AddressingStyle;
}

// Any value other than the two definite styles, such as NotTested, falls back to the default
// chosen by the option.
EAddressingStyle ResolveS3AddressingStyle(EAddressingStyle style) {
  if (style == EAddressingStyle::PathStyle || style == EAddressingStyle::VirtualHostedStyle) return style;
  return GetDefaultS3AddressingStyle();
}

EAddressingStyle GetDefaultS3AddressingStyle() {
  return CAgentOptions::Instance().IsS3ForceVirtualHostedStyle() ? EAddressingStyle::VirtualHostedStyle
                                                                 : EAddressingStyle::PathStyle;
}

}  // namespace s3

// The context does not own the multiplexor. lock() gives shared ownership for as long as the
// caller keeps the result, and a multiplexor that was never set or is already gone throws instead
// of giving null.
std::shared_ptr<io::CCoutMultiplexor> AmazonRestApiEnvironmentContext::GetCoutMultiplexor() const {
  auto multiplexor = m_multiplexor.lock();
  if (!multiplexor) throw exc::runtime_exc_t("Failed to get CoutMultiplexor from AmazonRestApiEnvironmentContext");
  return multiplexor;
}

AmazonRestApiEnvironmentContext& GetAmazonRestApiEnvironmentContext() {
  static AmazonRestApiEnvironmentContext context;
  return context;
}

}  // namespace amazon_rest
