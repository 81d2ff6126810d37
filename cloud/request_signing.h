// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

// The HTTP library's types stay declared only: its headers do not reach the
// folders that include this one.
namespace web::http {
class http_request;
}  // namespace web::http
namespace pplx {
template <typename T>
class task;
}  // namespace pplx

namespace amazon_rest {

// Signs a prepared request (AWS Signature Version 4, header form) just
// before it is sent. The request must not yet carry the headers the signer
// adds: the HTTP library appends to a header that is already there.
class IAmazonRestApiAuth {
 public:
  virtual ~IAmazonRestApiAuth() = default;
  // Adds "x-amz-content-sha256", "x-amz-date", "x-amz-security-token" (with
  // a token) and "Authorization"; every header the request carries is
  // signed. payloadHash is the lower-case hexadecimal SHA-256 of the body,
  // empty for none. The task is already completed with the same request.
  virtual pplx::task<web::http::http_request> Sign(web::http::http_request& request,
                                                   const std::string& payloadHash) = 0;
  virtual std::string GetApiUri() const = 0;
  virtual std::string GetRegion() const = 0;
};

// Seconds since 1970-01-01 UTC, read once per signature.
using signing_clock_t = std::function<std::time_t()>;

// A permanent key pair, optionally with a security token. Immutable, so one
// object signs any number of concurrent requests; the signing key is derived
// anew for every request.
class CAmazonRestApiAuthPermanent : public IAmazonRestApiAuth {
 public:
  CAmazonRestApiAuthPermanent(std::string accessKeyId, std::string secretAccessKey, std::string securityToken,
                              std::string apiUri, std::string region, std::string serviceName,
                              signing_clock_t clock = {});

  pplx::task<web::http::http_request> Sign(web::http::http_request& request, const std::string& payloadHash) override;
  std::string GetApiUri() const override { return m_apiUri; }
  std::string GetRegion() const override { return m_region; }

  // The whole "Authorization" value for the request as it stands, at `now`;
  // Sign adds its headers first.
  std::string MakeAuthorization(const web::http::http_request& request, const std::string& payloadHash,
                                std::time_t now) const;

 private:
  std::string m_accessKeyId;
  std::string m_secretAccessKey;
  std::string m_securityToken;
  std::string m_apiUri;
  std::string m_region;
  std::string m_serviceName;
  signing_clock_t m_clock;
};

// The canonical request of the request as it stands, and its signed-header list.
std::string MakeCanonicalRequest(const web::http::http_request& request, const std::string& payloadHash,
                                 std::string& signedHeaders);
// The canonical query of a URI's encoded query component.
std::string MakeCanonicalQuery(const std::string& query);

namespace s3 {
std::shared_ptr<IAmazonRestApiAuth> CreateS3Auth(const std::string& accessKeyId, const std::string& secretAccessKey,
                                                 const std::string& securityToken, const std::string& apiUri,
                                                 const std::string& region);
}  // namespace s3

namespace glacier {
std::shared_ptr<IAmazonRestApiAuth> CreateGlacierAuth(const std::string& accessKeyId,
                                                      const std::string& secretAccessKey, const std::string& apiUri,
                                                      const std::string& region);
}  // namespace glacier

}  // namespace amazon_rest
