// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_client.h"

#include <cpprest/http_client.h>

#include "cloud/request_signing.h"
#include "cloud/rest_helpers.h"
#include "cloud/throttled_stream_buf.h"
#include "core/exc/exceptions.h"

namespace amazon_rest::glacier {

namespace {

bool IsPathSegmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

std::string RemoveScheme(const std::string& endpoint) {
  std::string rest = RemovePrefixIgnoreCase("https://", endpoint);
  return RemovePrefixIgnoreCase("http://", rest);
}

}  // namespace

void CheckPathSegment(const std::string& what, const std::string& value) {
  bool valid = !value.empty() && value != "." && value != "..";
  for (const char c : value) valid = valid && IsPathSegmentChar(c);
  if (!valid)
    throw exc::runtime_exc_t(
        "Invalid Amazon Glacier %1 '%2': only letters, digits, '-', '_' and '.' are allowed, and not '.' or '..' "
        "alone.",
        what, value);
}

CAmazonGlacierRestApiClient::CAmazonGlacierRestApiClient(const std::string& endpoint, const std::string& region,
                                                         std::shared_ptr<IAmazonRestApiAuth> auth)
    : m_endpoint(endpoint),
      m_hostSuffix(RemoveScheme(endpoint)),
      m_region(region),
      m_httpClient(std::make_unique<web::http::client::http_client>(web::uri(endpoint))),
      m_auth(std::move(auth)) {}

CAmazonGlacierRestApiClient::~CAmazonGlacierRestApiClient() = default;

pplx::task<web::http::http_response> CAmazonGlacierRestApiClient::MakeRequest(web::http::http_request request,
                                                                              const std::string& payloadHash,
                                                                              std::uint64_t maxBodyBytes) const {
  request.headers().add("Host", std::string(kGlacierServiceLabel) + "." + m_region + "." + m_hostSuffix);
  request.headers().add("x-amz-glacier-version", kGlacierApiVersion);
  // The body lands in our own buffer, which refuses to grow past the cap
  // while it arrives.
  cpprest::CThrottledStreamBuf<unsigned char> body(nullptr, maxBodyBytes == kNoBodyLimit
                                                                ? std::optional<std::uint64_t>()
                                                                : std::optional<std::uint64_t>(maxBodyBytes));
  request.set_response_stream(Concurrency::streams::ostream(body));
  web::http::http_request copy = request;
  web::http::client::http_client* client = m_httpClient.get();
  return m_auth->Sign(copy, payloadHash)
      .then([client](web::http::http_request signedRequest) { return client->request(signedRequest); })
      .then([body, maxBodyBytes](web::http::http_response response) {
        const bool error = response.status_code() >= 400;
        const std::uint64_t limit = error ? std::min(maxBodyBytes, kMaxErrorBodyBytes) : maxBodyBytes;
        if (error) {
          auto base = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(body.get_base());
          if (base) base->LowerLimit(limit);
        }
        const auto& headers = response.headers();
        const auto length = headers.find(web::http::header_names::content_length);
        if (length != headers.end()) {
          const std::uint64_t announced = StrToUInt64(length->second);
          if (announced > limit)
            throw exc::runtime_exc_t("The response announces a body of %1 bytes, larger than its limit of %2 bytes.",
                                     announced, limit);
        }
        return response.content_ready();
      });
}

}  // namespace amazon_rest::glacier
