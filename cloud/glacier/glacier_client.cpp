// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_client.h"

#include <cpprest/http_client.h>

#include "cloud/http_transport.h"
#include "cloud/observed_task.h"
#include "cloud/request_deadline.h"
#include "cloud/request_signing.h"
#include "cloud/request_stop.h"
#include "cloud/rest_helpers.h"
#include "cloud/throttled_stream_buf.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest::glacier {

namespace {

// Sends signed requests to one Glacier endpoint and holds every answer to size, framing and time
// rules. The constructor prepares the HTTP client and signer that each MakeRequest call then
// shares without changing them. A request gets its headers first, then its signature, and only
// then a running deadline and the send. The answer is judged twice, by its headers before the body
// is awaited and by its byte count afterwards, and a last step replaces a bare transport error
// with the stop or expiry behind it. CheckPathSegment stands apart and throws on a value unfit for
// a request path.
bool IsPathSegmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The library's defaults, but a redirect is not followed: the HTTP library
// would follow one of a GET to wherever it points, signed headers and all;
// and the answer's head is waited for at most the time-out.
web::http::client::http_client_config ClientConfig() {
  web::http::client::http_client_config config;
  config.set_max_redirects(0);
  BoundAnswerWait(config);
  return config;
}

std::string RemoveScheme(const std::string& endpoint) {
  std::string rest = RemovePrefixIgnoreCase("https://", endpoint);
  return RemovePrefixIgnoreCase("http://", rest);
}

}  // namespace

void CheckPathSegment(const std::string& what, const std::string& value) {
  bool valid = !value.empty() && value != "." && value != "..";
  // An empty value never enters the loop, which is why emptiness is tested above. Once false, the
  // flag stays false, so one bad character anywhere refuses the value.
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
      m_httpClient(std::make_unique<web::http::client::http_client>(web::uri(ToLibText(endpoint)), ClientConfig())),
      m_auth(std::move(auth)) {
  UseBoundedTransport(*m_httpClient);
}

CAmazonGlacierRestApiClient::~CAmazonGlacierRestApiClient() = default;

pplx::task<web::http::http_response> CAmazonGlacierRestApiClient::MakeRequest(web::http::http_request request,
                                                                              const std::string& payloadHash,
                                                                              const SAnswerRule& rule) const {
  request.headers().add(U("Host"), ToLibText(std::string(kGlacierServiceLabel) + "." + m_region + "." + m_hostSuffix));
  request.headers().add(U("x-amz-glacier-version"), ToLibText(kGlacierApiVersion));
  // The body lands in our own buffer, which refuses to grow past the cap
  // while it arrives; until the headers tell which cap applies, an error
  // answer has room.
  cpprest::CThrottledStreamBuf<unsigned char> body(nullptr, std::max(rule.maxBodyBytes, kMaxErrorBodyBytes));
  request.set_response_stream(Concurrency::streams::ostream(body));
  const web::http::method method = request.method();
  auto stop = std::make_shared<CRequestStopScope>();
  // Copying an http_request copies a handle to the same message, so this one carries the headers
  // and the response stream set above.
  web::http::http_request copy = request;
  web::http::client::http_client* client = m_httpClient.get();
  const auto deadline = std::make_shared<CRequestDeadline>(
      RequestDeadlineBase(client->client_config().timeout<std::chrono::milliseconds>()),
      FromLibText(method) + " " + FromLibText(request.request_uri().to_string()), stop->Token());
  const auto judge = [body, rule, method, deadline](web::http::http_response response) {
    const web::http::status_code status = response.status_code();
    const bool success = status >= 200 && status < 300;
    // With a 256 MiB rule the buffer starts with room for 256 MiB, and a 404 brings the limit down
    // to 1 MiB. A 200 keeps the rule's own limit, even one below 1 MiB.
    const std::uint64_t limit = success ? rule.maxBodyBytes : kMaxErrorBodyBytes;
    if (auto base = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(body.get_base()))
      base->LowerLimit(limit);
    try {
      CheckAnswerFraming(response, AnswerHasBody(method, status), limit, success && rule.lengthRequired, false);
    } catch (...) {
      // The HTTP library stops reading the answer.
      deadline->Cancel();
      throw;
    }
    return response.content_ready().then([body, limit, method](web::http::http_response whole) {
      // Bytes that arrived before the headers lowered the cap.
      if (body.size() > limit)
        throw exc::runtime_exc_t("The response body is larger than its limit of %1 bytes.", util::to_str(limit));
      CheckAnswerComplete(whole, AnswerHasBody(method, whole.status_code()), body.size());
      return whole;
    });
  };
  auto answer = m_auth->Sign(copy, payloadHash)
      .then([client, deadline, judge](web::http::http_request signedRequest) {
        // The clock starts only once the request is signed, so time spent signing does not count
        // against it.
        deadline->Start(ExchangeProgress(signedRequest));
        return deadline->Bound(client->request(signedRequest, deadline->Token()).then(judge));
      })
      .then([stop, deadline](pplx::task<web::http::http_response> done) {
        // This continuation takes the task rather than its response, so it runs after a failure
        // too, and the deadline is finished on every outcome.
        deadline->Finish();
        try {
          return done.get();
        } catch (...) {
          // A stop is looked at before the deadline, so it is the one reported when both have
          // happened. An error caused by neither goes on unchanged.
          stop->ThrowIfStopped();
          deadline->ThrowIfExpired();
          throw;
        }
      });
  return pplx_utils::Observed(answer);
}

}  // namespace amazon_rest::glacier
