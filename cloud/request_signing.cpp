// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_signing.h"

#include <cpprest/http_msg.h>

#include <chrono>
#include <map>
#include <set>

#include "cloud/rest_helpers.h"
#include "core/util/c_compat.h"
#include "core/util/str_helpers.h"
#include "cloud/lib_text.h"

namespace amazon_rest {

namespace {

// Computes AWS Signature Version 4 authorization and puts it into a request's headers. Sign drives
// the path: it reads the clock once, adds the hash, date and optional token headers, then calls
// MakeAuthorization. That has MakeCanonicalRequest flatten the request to one text, hashes it into
// a string to sign, and signs that with a key derived from the secret. The signature covers the
// request as it stands at that moment, so its method, path, query and signed headers must be final
// before Sign.
constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";
constexpr const char* kScopeTerminator = "aws4_request";

// The service expects UTC, hence gmtime_r and no local time. strftime returns 0 when the text does
// not fit, which would give an empty string; the longest pattern used here makes 16 characters.
std::string FormatUtc(std::time_t time, const char* pattern) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof(text), pattern, &parts);
  return std::string(text, length);
}

std::time_t SystemNow() {
  return static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Computed on first use and kept; C++ makes the initialisation of a local static thread-safe, so
// concurrent signers can share it.
const std::string& EmptyPayloadHash() {
  static const std::string hash = ToHex(CalcSha256(std::string()));
  return hash;
}

// Both the x-amz-content-sha256 header and the last line of the canonical request go through this,
// so the two agree when the caller passes no hash.
const std::string& PayloadHashOrEmpty(const std::string& payloadHash) {
  return payloadHash.empty() ? EmptyPayloadHash() : payloadHash;
}

}  // namespace

// The map puts the parameters in byte order of their names, and a bare name still gets its "=":
// "b=2&acl&a=1" becomes "a=1&acl=&b=2". Names and values are copied as they come, already
// percent-encoded; encoding them again here would change the signature.
std::string MakeCanonicalQuery(const std::string& query) {
  std::map<std::string, std::string> entries;
  std::set<std::string> bare;
  std::size_t start = 0;
  while (start <= query.size()) {
    // Without a further '&' the part runs to the end of the query, and start then becomes size +
    // 1, which ends the loop. An empty query makes one pass with an empty part and yields an empty
    // result.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    start = end + 1;
    const auto equals = part.find('=');
    if (equals != std::string::npos) {
      // Only the first '=' separates, so "t=a==" keeps the value "a==".
      entries[part.substr(0, equals)] = part.substr(equals + 1);
    } else {
      const std::string name = util::str_trim(part, " \t&");
      // An empty part ("a=1&&b=2") names nothing.
      if (!name.empty()) bare.insert(name);
    }
  }
  // A bare name empties its value whatever else the query holds for it.
  for (const auto& name : bare) entries[name].clear();
  std::string canonical;
  for (const auto& [name, value] : entries) {
    if (!canonical.empty()) canonical += '&';
    canonical += name + "=" + value;
  }
  return canonical;
}

std::string MakeCanonicalRequest(const web::http::http_request& request, const std::string& payloadHash,
                                 std::string& signedHeaders) {
  // Names are lower-cased before they become keys, so the order is that of the lower-case names.
  // Both header texts below are built from this one map and therefore list the same names in the
  // same order.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers())
    headers[util::str_to_lower(FromLibText(name))] = util::str_trim(FromLibText(value), " ");
  std::string canonicalHeaders;
  signedHeaders.clear();
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }
  // canonicalHeaders already ends in a line feed, so the one added after it makes the empty line
  // the format requires before the signed-header list.
  return util::str_to_upper(FromLibText(request.method())) + "\n" + FromLibText(request.request_uri().path()) + "\n" +
         MakeCanonicalQuery(FromLibText(request.absolute_uri().query())) + "\n" + canonicalHeaders + "\n" + signedHeaders + "\n" +
         PayloadHashOrEmpty(payloadHash);
}

// An empty clock is replaced by the system clock, so Sign can call m_clock without a check.
// Passing a clock makes signatures repeatable.
CAmazonRestApiAuthPermanent::CAmazonRestApiAuthPermanent(std::string accessKeyId, std::string secretAccessKey,
                                                         std::string securityToken, std::string apiUri,
                                                         std::string region, std::string serviceName,
                                                         signing_clock_t clock)
    : m_accessKeyId(std::move(accessKeyId)),
      m_secretAccessKey(std::move(secretAccessKey)),
      m_securityToken(std::move(securityToken)),
      m_apiUri(std::move(apiUri)),
      m_region(std::move(region)),
      m_serviceName(std::move(serviceName)),
      m_clock(clock ? std::move(clock) : signing_clock_t(SystemNow)) {}

std::string CAmazonRestApiAuthPermanent::MakeAuthorization(const web::http::http_request& request,
                                                           const std::string& payloadHash, std::time_t now) const {
  // Both texts come from the same `now`, so the day in the scope matches the time stamp: 0 gives
  // "19700101" and "19700101T000000Z".
  const std::string date = FormatUtc(now, "%Y%m%d");
  const std::string timeStamp = FormatUtc(now, "%Y%m%dT%H%M%SZ");
  std::string signedHeaders;
  const std::string canonicalRequest = MakeCanonicalRequest(request, payloadHash, signedHeaders);
  const std::string scope = date + "/" + m_region + "/" + m_serviceName + "/" + kScopeTerminator;
  const std::string stringToSign =
      std::string(kAlgorithm) + "\n" + timeStamp + "\n" + scope + "\n" + ToHex(CalcSha256(canonicalRequest));
  // Each raw digest is the key of the next step; hexadecimal text here would give a different
  // signing key. The chain binds the key to one day, region and service, and only the final
  // signature is written as hexadecimal.
  const std::string kDate = CalcHmacSha256("AWS4" + m_secretAccessKey, date);
  const std::string kRegion = CalcHmacSha256(kDate, m_region);
  const std::string kService = CalcHmacSha256(kRegion, m_serviceName);
  const std::string kSigning = CalcHmacSha256(kService, kScopeTerminator);
  return std::string(kAlgorithm) + " Credential=" + m_accessKeyId + "/" + scope + ",SignedHeaders=" + signedHeaders +
         ",Signature=" + CalcHmacSha256Hex(kSigning, stringToSign);
}

pplx::task<web::http::http_request> CAmazonRestApiAuthPermanent::Sign(web::http::http_request& request,
                                                                      const std::string& payloadHash) {
  // A second reading could fall into the next second, and x-amz-date would then differ from the
  // signed time stamp.
  const std::time_t now = m_clock();
  auto& headers = request.headers();
  headers.add(U("x-amz-content-sha256"), ToLibText(PayloadHashOrEmpty(payloadHash)));
  headers.add(U("x-amz-date"), ToLibText(FormatUtc(now, "%Y%m%dT%H%M%SZ")));
  if (!m_securityToken.empty()) headers.add(U("x-amz-security-token"), ToLibText(m_securityToken));
  // Has to come last: headers added earlier are covered by the signature, while Authorization
  // itself is not, since its value is computed before it is added.
  headers.add(U("Authorization"), ToLibText(MakeAuthorization(request, payloadHash, now)));
  return pplx::task_from_result(request);
}

namespace s3 {
std::shared_ptr<IAmazonRestApiAuth> CreateS3Auth(const std::string& accessKeyId, const std::string& secretAccessKey,
                                                 const std::string& securityToken, const std::string& apiUri,
                                                 const std::string& region) {
  // The service name enters both the scope and the signing key, so a signature made for one
  // service does not fit another.
  return std::make_shared<CAmazonRestApiAuthPermanent>(accessKeyId, secretAccessKey, securityToken, apiUri, region,
                                                       "s3");
}
}  // namespace s3

namespace glacier {
std::shared_ptr<IAmazonRestApiAuth> CreateGlacierAuth(const std::string& accessKeyId,
                                                      const std::string& secretAccessKey, const std::string& apiUri,
                                                      const std::string& region) {
  // The empty token makes Sign leave out x-amz-security-token.
  return std::make_shared<CAmazonRestApiAuthPermanent>(accessKeyId, secretAccessKey, std::string(), apiUri, region,
                                                       "glacier");
}
}  // namespace glacier

}  // namespace amazon_rest
