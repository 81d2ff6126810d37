// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <limits>

#include "cloud/http_transport.h"
#include "cloud/listing_bound.h"
#include "cloud/observed_task.h"
#include "cloud/request_deadline.h"
#include "cloud/request_stop.h"
#include "cloud/response_text.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/retry_policy.h"
#include "cloud/s3/s3_documents.h"
#include "cloud/throttled_stream_buf.h"
#include "cloud/tls/cpprest_ssl_utils.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/util/base64.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "cloud/lib_text.h"
#include "logging/options/options.h"

namespace amazon_rest::s3 {

namespace {

using web::http::http_request;
using web::http::http_response;
using methods = web::http::methods;

void LogEvent(std::int32_t id, const std::string& method, const std::string& uri) {
  perf::LogPerfEvent(id, perf::CPerfEventArg(method), perf::CPerfEventArg(uri));
}

void LogEvent(std::int32_t id, const std::string& method, const std::string& uri, std::int32_t status) {
  perf::LogPerfEvent(id, perf::CPerfEventArg(method), perf::CPerfEventArg(uri), perf::CPerfEventArg(status));
}

// A handshake refused because the server's certificate did not verify: no
// retry can change that.
bool IsCertificateVerifyFailure(const web::http::http_exception& error) {
  // The error value is an int holding a packed OpenSSL code. Going through unsigned int first
  // keeps a negative value from being sign-extended where long has 64 bits, which would add high
  // bits to the packed number.
  const auto value = static_cast<unsigned long>(static_cast<unsigned int>(error.error_code().value()));
  return ERR_GET_LIB(value) == ERR_LIB_SSL && ERR_GET_REASON(value) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

// Looks for the codes anywhere in the text, because callers pass a composed message or even a raw
// response body, not a bare code.
bool HasAccessErrorText(const std::string& message) {
  for (const char* text : {"AccessDenied", "InvalidAccessKeyId", "InvalidSecurity", "NotSignedUp",
                           "SignatureDoesNotMatch", "UnrecognizedClientException"})
    if (message.find(text) != std::string::npos) return true;
  return false;
}

// The bytes a response body was received into.
std::vector<std::uint8_t> TakeBody(http_response& response) {
  // Reaches through the response's stream to the buffer that MakeRequest installed with
  // set_response_stream, and copies the bytes out, so the result no longer depends on the
  // response. With any other kind of buffer the library's own call is used, and get() waits until
  // the body is there.
  const auto base = response._get_impl()->outstream().streambuf().get_base();
  if (const auto throttled = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(base)) {
    const auto bytes = throttled->GetMemDev()->get_buffer();
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  return response.extract_vector().get();
}

// Gives 0 when the body did not go into the throttled buffer, so the size check in MakeRequest
// then finds nothing to object to.
std::uint64_t ReceivedBodyLength(const http_response& response) {
  const auto base = response._get_impl()->outstream().streambuf().get_base();
  if (const auto throttled = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(base))
    return throttled->GetMemDev()->get_buffer()->size();
  return 0;
}

// Judged as soon as the headers are in, before the HTTP library reads the
// body: an answer that is no success may hold only what an error message
// needs, and an answer refused here ends the request so that the library
// stops reading it.
void JudgeHeaders(const http_response& response, const cpprest::CThrottledStreamBuf<unsigned char>& received,
                  const std::string& method, const SAnswerRule& rule, CRequestDeadline& attempt) {
  const web::http::status_code status = response.status_code();
  const bool success = status >= 200 && status < 300;
  // The buffer was opened with the larger of the two limits; from here on only the one that fits
  // the status applies. With a rule of 100 bytes, a 200 answer is held to 100 and a 404 to
  // kMaxErrorBodyBytes.
  const std::uint64_t limit = success ? rule.maxBodyBytes : kMaxErrorBodyBytes;
  if (const auto base = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(received.get_base()))
    base->LowerLimit(limit);
  // The rule's demand for a length is passed on for successful answers only; an error answer is
  // not held to it, so that its text can still reach CheckResponse.
  try {
    // The service sends listings and error documents in chunks.
    CheckAnswerFraming(response, AnswerHasBody(ToLibText(method), status), limit, success && rule.lengthRequired, true);
  } catch (...) {
    attempt.Cancel();
    throw;
  }
}

// A redirect or another answer that is neither success nor error: the
// request was not carried out where it was sent, and the message says where
// the service points instead.
CAmazonRestApiException MakeRedirectError(const http_response& response, std::uint16_t status,
                                          const std::string& body) {
  std::string where;
  // Joins the parts with commas: no Location, endpoint `e` and region `r` give "endpoint 'e',
  // region 'r'". If nothing is found, `where` stays empty, and that selects the message about a
  // redirect that names no target.
  const auto add = [&where](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
  const std::string location = GetResponseHeaderOrDefault(response, "Location", "");
  if (!location.empty()) add("'" + location + "'");
  const std::string endpoint = GetErrorDocumentField(body, "Endpoint");
  if (!endpoint.empty()) add("endpoint '" + endpoint + "'");
  const std::string region = GetResponseHeaderOrDefault(response, "x-amz-bucket-region", "");
  if (!region.empty()) add("region '" + region + "'");
  const std::string statusText = util::to_str(status);
  std::string message;
  // The status is tested before `where`, so an answer below 200 is reported as not final even when
  // a header names some other place.
  if (status < 200)
    message =
        util::str_format("The service answered status %1, which is no final answer; nothing was done.", statusText);
  else if (where.empty())
    message = util::str_format(
        "The service redirects the request (status %1) without naming where to; nothing was done.", statusText);
  else
    message =
        util::str_format("The service redirects the request (status %1) to %2; nothing was done.", statusText, where);
  // IsRetriableError lists no status below 400, so the retry loop gives up on this error at once,
  // whatever code the body holds. The last argument says that it is not an access error.
  return CAmazonRestApiException(status, message, "", GetErrorDocumentField(body, "Code"), false);
}

// A copy is answered 200 before it is done, so the service reports a copy
// that failed in the body of that answer.
void ThrowIfErrorDocument(const std::string& text) {
  // Parsing is the test itself: text that FromXml refuses is taken as no error document, and the
  // function returns normally. Only text that parses leads to the throw below.
  SErrorResponse document;
  try {
    document = SErrorResponse::FromXml(text);
  } catch (const std::exception&) {
    return;
  }
  const std::string message = util::str_format_numbered("S3 error: %1\nCode: %2", document.Message, document.Code);
  // The status stays 200, as the service sent it. CopyObject calls this on the task MakeRequest
  // returned, outside the retry loop, so the error goes to the caller without another attempt.
  throw CAmazonRestApiException(
      200, message, util::str_format_numbered("Request ID: %1\nOther: %2", document.RequestId, document.Other),
      document.Code, HasAccessErrorText(message));
}

// Shared by GetObject and GetObjectHead for what both take from the headers; the lock details are
// added by GetObjectHead alone.
void FillFromHeaders(SObjectData& data, const http_response& response) {
  data.RestoreStatus = SObjectRestoreStatus::FromResponse(response);
  data.VersionId = GetVersionId(response);
  data.Metadata = GetResponseHeadersByPrefix(response.headers(), "x-amz-meta-", true);
}

}  // namespace

std::int32_t RetryBudgetMs(std::uint32_t seconds) {
  // Multiplied in 64 bits, since 32 bits would wrap from 4294968 seconds on. 2147483 seconds give
  // 2147483000 ms; one second more would pass 2147483647 and is held at that value, so a huge
  // setting stays a long budget and does not turn negative.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
  return ms > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(ms);
}

// Delegates with default proxy settings; CreateHttpClient sets up a proxy only when an address is
// given.
CAmazonS3RestApiClient::CAmazonS3RestApiClient(const std::string& endpoint, const std::string& region,
                                               std::shared_ptr<IAmazonRestApiAuth> signer,
                                               const SCustomCertificates& certificates,
                                               std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                                               bool virtualHostedStyle)
    : CAmazonS3RestApiClient(endpoint, region, SS3ProxySettings(), std::move(signer), certificates,
                             std::move(throttling), virtualHostedStyle) {}

// CreateHttpClient runs while the members are still being initialised, which works because it uses
// only its arguments and the global options and touches no member. The total retry timeout is read
// once here, so a later change of that option does not reach an existing client.
CAmazonS3RestApiClient::CAmazonS3RestApiClient(const std::string& endpoint, const std::string& region,
                                               const SS3ProxySettings& proxy,
                                               std::shared_ptr<IAmazonRestApiAuth> signer,
                                               const SCustomCertificates& certificates,
                                               std::shared_ptr<io::CNetworkTrottlingCtx> throttling,
                                               bool virtualHostedStyle)
    : m_endpoint(endpoint),
      m_region(region),
      m_httpClient(CreateHttpClient(endpoint, certificates, proxy)),
      m_signer(std::move(signer)),
      m_retryTotalTimeoutSec(CAgentOptions::Instance().GetS3RequestRetryTotalTimeoutSec()),
      m_throttling(std::move(throttling)),
      m_virtualHostedStyle(virtualHostedStyle) {
  // Drops the scheme, whichever of the two it is, but keeps a port and a path; SetHostHeader cuts
  // the path off later.
  m_host = RemovePrefixIgnoreCase("http://", RemovePrefixIgnoreCase("https://", endpoint));
}

// The configuration has to be complete before the client is constructed, because the client works
// with its own copy and would not see later changes. UseBoundedTransport comes last, as it takes
// the finished client.
web::http::client::http_client CAmazonS3RestApiClient::CreateHttpClient(const std::string& endpoint,
                                                                        const SCustomCertificates& certificates,
                                                                        const SS3ProxySettings& proxy) {
  const auto& channel = logging::channels::aws();
  channel.info(util::str_format("Creating HTTP client. API URI: [%1]", endpoint));
  const web::uri uri(ToLibText(endpoint));
  web::http::client::http_client_config config;
  if (!proxy.Address.empty()) {
    // A user name decides whether credentials are set at all; a password without one is ignored.
    // The log line tells only whether there are credentials, not what they are.
    const bool hasCredentials = !proxy.UserName.empty();
    channel.info(util::str_format("HTTP proxy: [%1], has credentials: [%2]", proxy.Address,
                                  std::string(hasCredentials ? "true" : "false")));
    web::web_proxy webProxy{web::uri(ToLibText(proxy.Address))};
    if (hasCredentials) webProxy.set_credentials(web::credentials(ToLibText(proxy.UserName), ToLibText(proxy.Password)));
    config.set_proxy(webProxy);
  }
  // Trust settings matter for TLS only, so a plain http endpoint skips them. The custom chain and
  // the default certificates exclude each other: the custom one is taken whenever it is set.
  if (uri.scheme() == U("https")) {
    if (!CAgentOptions::Instance().IsS3CertificateValidationEnabled())
      config.set_validate_certificates(false);
    else if (certificates.IsSet)
      cpprest_ssl_utils::AddCustomTrustedCertificate(uri, config, certificates.Chain);
    else
      cpprest_ssl_utils::AddDefaultTrustedCertificates(config, FromLibText(uri.host()));
  }
  // MakeRequest reads this timeout back from the client to work out the deadline of its attempts,
  // so both follow the same option.
  config.set_timeout(std::chrono::seconds(CAgentOptions::Instance().GetS3RequestTimeoutSec()));
  // The HTTP library would follow a redirect of a GET to wherever it
  // points, signed headers and all; a redirect fails the request instead.
  config.set_max_redirects(0);
  BoundAnswerWait(config);
  web::http::client::http_client client(uri, config);
  UseBoundedTransport(client);
  return client;
}

std::uint64_t CAmazonS3RestApiClient::CalcPartSize(std::uint64_t objectSize) {
  // Checked before the rounding below, which keeps the sum there far away from the 64-bit limit.
  if (objectSize > kMaxObjectSize)
    throw exc::runtime_exc_t("Object is too large ([%1] bytes), Amazons S3 supports 5 TiB objects at most",
                             std::to_string(objectSize));
  // Rounded up, because rounding down would leave a remainder that needs one part more than
  // allowed: an object of kMaxPartCount * n + 1 bytes gets parts of n + 1 bytes. Small and empty
  // objects come out below kMinPartSize and are raised to it.
  const std::uint64_t size = (objectSize + kMaxPartCount - 1) / kMaxPartCount;
  return size < kMinPartSize ? kMinPartSize : size;
}

// The bucket has to be named in one place only: in the path here, or in the Host header that
// MakeHttpRequest sets for the virtual-hosted style. Both test the same flag and must be changed
// together.
web::uri_builder CAmazonS3RestApiClient::MakeBucketUriBuilder(const std::string& bucket) const {
  web::uri_builder builder;
  builder.set_path(U("/"));
  if (!m_virtualHostedStyle) AppendPathSegment(builder, bucket);
  return builder;
}

web::uri_builder CAmazonS3RestApiClient::MakeObjectUriBuilder(const std::string& bucket, const std::string& key) const {
  web::uri_builder builder = MakeBucketUriBuilder(bucket);
  AppendPathSegment(builder, key);
  return builder;
}

void CAmazonS3RestApiClient::AppendPathSegment(web::uri_builder& builder, const std::string& segment) {
  // The `false` given to append_path says that the text is already encoded; encoding it again
  // would turn each "%" into "%25" and name another object.
  builder.append_path(ToLibText(UriEncode(segment, false)), false);
}

void CAmazonS3RestApiClient::AppendQueryParameter(web::uri_builder& builder, const std::string& name,
                                                  const std::string& value) {
  // Name and value are encoded separately, before the "=" is put between them, so a "&" or "="
  // inside a prefix or a token stays part of the value instead of starting a new parameter.
  builder.append_query(ToLibText(UriEncode(name, true) + "=" + UriEncode(value, true)), false);
}

// The URI holds only path and query; the client adds scheme and address. In the virtual-hosted
// style the connection therefore still goes to the configured endpoint, while the Host header
// names the bucket: bucket `b` and host `h` give `b.h`.
http_request CAmazonS3RestApiClient::MakeHttpRequest(const web::http::method& method, const web::uri_builder& builder,
                                                     const std::string& bucket) const {
  http_request request(method);
  request.set_request_uri(web::uri(builder.to_string()));
  SetHostHeader(request, m_virtualHostedStyle ? bucket + "." + m_host : m_host);
  return request;
}

void CAmazonS3RestApiClient::SetHostHeader(http_request& request, const std::string& host) {
  // The old value is removed first because add() would append to it. The cut at "/" turns
  // `h:9000/base` into `h:9000`; without a slash find() returns npos and substr() keeps the whole
  // text.
  request.headers().remove(web::http::header_names::host);
  request.headers().add(web::http::header_names::host, ToLibText(host.substr(0, host.find('/'))));
}

std::string CAmazonS3RestApiClient::MakeContentMd5(const void* data, std::size_t length) {
  // Content-MD5 carries the digest itself in base64, not its hexadecimal text, so the digest is
  // encoded as plain bytes.
  const std::string digest = CalcMd5(data, length);
  return util::base64_encode(digest.data(), digest.size());
}

// Runs one API call with all its attempts. The `attempt` function below signs, sends and checks
// once; WithRetry calls it with a fresh copy of the request each time. The lambdas hold a plain
// `this`, so the client must stay alive until the returned task has finished.
pplx::task<http_response> CAmazonS3RestApiClient::MakeRequest(http_request request, ERequestTypes::type type,
                                                              const CRequestBody& body, const std::string& payloadHash,
                                                              const SAnswerRule& rule) {
  // Set on the original request, from which WithRetry copies the headers, so each attempt carries
  // it although it is added once.
  request.headers().add(web::http::header_names::user_agent, ToLibText(std::string(kS3UserAgent)));
  const std::string method = FromLibText(request.method());
  const std::string uri = FromLibText(request.request_uri().to_string());
  LogEvent(perf::kEvtS3RequestStart, method, uri);
  // One scope serves the whole call: the attempts and the waits between them share its token, and
  // the last continuation asks it whether a stop was the cause of the failure.
  auto stop = std::make_shared<CRequestStopScope>();
  const auto deadlineBase = RequestDeadlineBase(m_httpClient.client_config().timeout<std::chrono::milliseconds>());
  auto attempt = [this, payloadHash, method, uri, type, rule, stop,
                  deadlineBase](http_request copy) -> pplx::task<http_response> {
    try {
      // Counts attempts, not calls, since it runs again for each retry. A throw is turned into a
      // failed task because WithRetry judges failures only in its continuation; thrown directly,
      // the error would bypass that handling.
      CAmazonS3RestApiContext::IncreaseRequestCounter(type);
    } catch (...) {
      return pplx::task_from_exception<http_response>(std::current_exception());
    }
    // Each attempt gets its own deadline object, because starting, finishing and expiring belong
    // to a single exchange. The stop token links it to the scope shared by the whole call.
    const auto deadline = std::make_shared<CRequestDeadline>(deadlineBase, method + " " + uri, stop->Token());
    // Signing is part of the attempt, so a retry after a long wait carries a signature made for it
    // and not the one of the first try.
    return m_signer->Sign(copy, payloadHash)
        .then([this, method, uri, rule, deadline](http_request signedRequest) {
          // Room for an error answer until the headers tell which limit applies.
          const cpprest::CThrottledStreamBuf<unsigned char> received(m_throttling,
                                                                     std::max(rule.maxBodyBytes, kMaxErrorBodyBytes));
          // The library writes the body into this buffer as it arrives; ReceivedBodyLength and
          // TakeBody find the buffer again through the response.
          signedRequest.set_response_stream(Concurrency::streams::ostream(received));
          LogEvent(perf::kEvtS3RequestSent, method, uri);
          // Started after signing and before the request goes out, so the deadline covers the
          // exchange from its beginning but not the time the signer took.
          deadline->Start(ExchangeProgress(signedRequest));
          return deadline->Bound(m_httpClient.request(signedRequest, deadline->Token())
                                     .then([received, method, uri, rule, deadline](http_response response) {
                                       LogEvent(perf::kEvtS3ResponseHeaders, method, uri, response.status_code());
                                       JudgeHeaders(response, received, method, rule, *deadline);
                                       return response.content_ready();
                                     }));
        })
        .then([method, uri](http_response response) {
          LogEvent(perf::kEvtS3ResponseBody, method, uri, response.status_code());
          // Completeness is checked before the status is judged, so that CheckResponse does not
          // parse a body that was cut short as if it were the whole error document.
          CheckAnswerComplete(response, AnswerHasBody(ToLibText(method), response.status_code()),
                              ReceivedBodyLength(response));
          return CheckResponse(response);
        })
        .then([method, uri, rule, deadline](pplx::task<http_response> checked) {
          // This continuation takes the task and not its value, so it also runs after a failure,
          // and the deadline is finished on every path before the result is looked at.
          deadline->Finish();
          http_response response;
          try {
            response = checked.get();
          } catch (const web::http::http_exception& error) {
            // An attempt cancelled by its deadline shows up as some error of the dropped
            // connection. Asking the deadline first makes the expiry the reported cause; the same
            // holds for the general handler below.
            deadline->ThrowIfExpired();
            if (!IsCertificateVerifyFailure(error)) throw;
            // Not the HTTP library's error type, so the retry loop gives up at once.
            throw exc::runtime_exc_t(error.what());
          } catch (...) {
            deadline->ThrowIfExpired();
            throw;
          }
          // Bytes that arrived before the headers lowered the limit.
          if (ReceivedBodyLength(response) > rule.maxBodyBytes)
            throw exc::runtime_exc_t("The response body is larger than its limit of %1 bytes.",
                                     util::to_str(rule.maxBodyBytes));
          // CheckResponse has already turned everything outside 2xx into an error. This narrows
          // the rest to the statuses the caller named; a GetObject without a range, for one,
          // refuses a 206 here.
          CheckExpectedStatus(response.status_code(), rule.statuses, method + " " + uri);
          if (CAgentOptions::Instance().IsS3RequestCounterEnabled()) {
            // A copy without the body is measured, so only the status line and the headers are
            // counted; GetObject adds the bytes of its body itself.
            http_response headersOnly(response.status_code());
            headersOnly.set_reason_phrase(response.reason_phrase());
            headersOnly.headers() = response.headers();
            CAmazonS3RestApiContext::IncreaseReceivedBytes(headersOnly.to_string().size());
          }
          return response;
        });
  };
  // The setting limits only the waits between attempts. How long an attempt itself may take is up
  // to its own deadline, so a call can last longer than this budget.
  const SRetryRequestTimeout budget(RetryBudgetMs(m_retryTotalTimeoutSec));
  auto answer = WithRetry(budget, request, body, attempt, stop->Token()).then([stop](pplx::task<http_response> done) {
    try {
      return done.get();
    } catch (...) {
      // A stop ends the request with the stop's own failure, whatever the
      // dropped connection made of the attempt.
      stop->ThrowIfStopped();
      throw;
    }
  });
  return pplx_utils::Observed(answer);
}

// Sorts the answers three ways: 2xx passes unchanged, anything else below 400 becomes a redirect
// error, and from 400 on the error is built from the service's document. The throws happen inside
// the attempt's task, so the retry loop gets to judge the status and the code.
pplx::task<http_response> CAmazonS3RestApiClient::CheckResponse(http_response response) {
  const std::uint16_t status = response.status_code();
  if (status >= 200 && status < 300) return pplx::task_from_result(response);
  if (status < 400)
    return ReadResponseText(response).then([response, status](pplx::task<std::string> read) -> http_response {
      std::string body;
      try {
        body = read.get();
      } catch (const std::exception& error) {
        // A body that cannot be read is only logged. The status alone already decides that this is
        // an error, and the message is then built from the headers.
        logging::channels::aws().error_exc("Failed to read Amazon S3 redirect response", error);
      }
      throw MakeRedirectError(response, status, body);
    });
  return ReadResponseText(response).then([response, status](pplx::task<std::string> read) -> http_response {
    std::string errorCode;
    std::string message;
    std::string detail;
    std::string body;
    try {
      body = read.get();
      // The throw is caught at the end of this same block and only logged. The shortened text
      // stays in `body` and becomes the message, while code and detail remain empty.
      if (body.size() > kMaxErrorBodyBytes) {
        body.resize(kMaxErrorBodyBytes);
        throw exc::runtime_exc_t("The error answer is longer than %1 bytes", std::to_string(kMaxErrorBodyBytes));
      }
      if (!body.empty()) {
        const auto document = SErrorResponse::FromXml(body);
        errorCode = document.Code;
        message = util::str_format_numbered("S3 error: %1\nCode: %2", document.Message, document.Code);
        detail = util::str_format_numbered("Request ID: %1\nOther: %2", document.RequestId, document.Other);
      } else {
        // An answer to a HEAD request has no body, so the reason phrase stands in for it and the
        // error still gets a message if the server sent one.
        body = FromLibText(response.reason_phrase());
      }
    } catch (const std::exception& error) {
      logging::channels::aws().error_exc("Failed to parse Amazon S3 error response", error);
    }
    // Reached without a parsed document, for example when a proxy answers with an HTML page: the
    // raw text is passed on rather than lost.
    if (message.empty() && !body.empty()) message = body;
    // A 403 counts as an access error whatever its text says. Other statuses need one of the known
    // codes in the message, such as a 400 that names InvalidAccessKeyId.
    const bool accessError = status == 403 || HasAccessErrorText(message);
    throw CAmazonRestApiException(status, message, detail, errorCode, accessError);
  });
}

// Asks for a single page. Following the continuation tokens is left to ProcessGetBucketResponse,
// which calls this again for each further page.
pplx::task<http_response> CAmazonS3RestApiClient::SendListObjectsRequest(const std::string& bucket,
                                                                         const std::string& prefix,
                                                                         const std::string& delimiter,
                                                                         const std::string& continuationToken,
                                                                         std::uint64_t maxKeys) {
  auto builder = MakeBucketUriBuilder(bucket);
  AppendQueryParameter(builder, "list-type", "2");
  if (!prefix.empty()) AppendQueryParameter(builder, "prefix", prefix);
  if (!delimiter.empty()) AppendQueryParameter(builder, "delimiter", delimiter);
  if (!continuationToken.empty()) AppendQueryParameter(builder, "continuation-token", continuationToken);
  // The service returns at most 1000 keys per page, which is also its default, so only smaller
  // limits are worth sending. 250 is sent as max-keys=250; 5000 is not sent, and the paging loop
  // does the counting. 0 means no limit.
  if (maxKeys > 0 && maxKeys < 1000) AppendQueryParameter(builder, "max-keys", std::to_string(maxKeys));
  return MakeRequest(MakeHttpRequest(methods::GET, builder, bucket), ERequestTypes::GetBucket, CRequestBody(), "");
}

pplx::task<http_response> CAmazonS3RestApiClient::SendListObjectVersionsRequest(
    const std::string& bucket, const std::string& prefix, const std::string& delimiter, const std::string& keyMarker,
    const std::string& versionIdMarker, std::uint64_t maxKeys) {
  auto builder = MakeBucketUriBuilder(bucket);
  // `versions` is a flag without a value, which AppendQueryParameter cannot express because it
  // puts a "=" behind the name. The literal needs no encoding.
  builder.append_query(U("versions"), false);
  if (!prefix.empty()) AppendQueryParameter(builder, "prefix", prefix);
  if (!delimiter.empty()) AppendQueryParameter(builder, "delimiter", delimiter);
  if (!keyMarker.empty()) AppendQueryParameter(builder, "key-marker", keyMarker);
  // The service reads this marker together with the key marker: the pair names the place where the
  // previous page ended.
  if (!versionIdMarker.empty()) AppendQueryParameter(builder, "version-id-marker", versionIdMarker);
  if (maxKeys > 0 && maxKeys < 1000) AppendQueryParameter(builder, "max-keys", std::to_string(maxKeys));
  return MakeRequest(MakeHttpRequest(methods::GET, builder, bucket), ERequestTypes::GetBucketObjectVersions,
                     CRequestBody(), "");
}

// Fetches the first page and passes the limit and the token it was asked with on to
// ProcessGetBucketResponse, which needs the one to know when to stop and the other to notice a
// repeated page.
pplx::task<SBucket> CAmazonS3RestApiClient::GetBucket(const std::string& bucket, const std::string& prefix,
                                                      const std::string& delimiter,
                                                      const std::string& continuationToken, std::uint64_t maxKeys) {
  return SendListObjectsRequest(bucket, prefix, delimiter, continuationToken, maxKeys)
      .then([this, maxKeys, continuationToken](http_response response) {
        return ProcessGetBucketResponse(response, maxKeys, continuationToken);
      });
}

pplx::task<SBucket> CAmazonS3RestApiClient::ProcessGetBucketResponse(http_response response, std::uint64_t maxKeys,
                                                                     const std::string& requestedToken) {
  // Further pages are appended to the first answer, whose own name, prefix and delimiter are used
  // to ask for them. Each page is waited for with get(), so this continuation occupies its thread
  // until the listing is complete.
  return ReadResponseText(response).then([this, maxKeys, requestedToken](const std::string& text) {
    SBucket bucket = SBucket::FromXml(text);
    // Starts with the caller's token, so the repeat check already works for the first page. A
    // listing begun without a token and marked truncated without naming one is refused by the same
    // comparison.
    std::string askedWith = requestedToken;
    // Told of each further page before it is requested, and afterwards of the number of entries
    // held, objects and common prefixes together.
    listing_bound_t bound(
        util::str_format("object listing of bucket '%1' under prefix '%2'", bucket.Name, bucket.Prefix));
    while (bucket.IsTruncated) {
      // A service answering with the token it was asked with would be
      // asked the same page for ever.
      if (bucket.NextContinuationToken == askedWith)
        throw exc::runtime_exc_t("The object listing of bucket '%1' repeats the continuation token '%2'", bucket.Name,
                                 askedWith);
      std::uint64_t pageLimit = 0;
      // With a maxKeys of 2500 and full pages, the limit is 1500 after the first 1000 objects,
      // which is too large to be sent, then 500, which goes out as max-keys, and at 2500 the loop
      // ends. Without a limit pageLimit stays 0.
      if (maxKeys != 0) {
        // Leaving here keeps IsTruncated set, so the caller can see that there is more. Only
        // objects count towards maxKeys, common prefixes do not.
        if (bucket.Contents.size() >= maxKeys) break;
        pageLimit = maxKeys - bucket.Contents.size();
      }
      // Kept aside before the request, because the next round compares the token of the new page
      // with the one used to get it.
      askedWith = bucket.NextContinuationToken;
      bound.NextPage();
      auto page = SendListObjectsRequest(bucket.Name, bucket.Prefix, bucket.Delimiter, askedWith, pageLimit).get();
      bucket.Append(SBucket::FromXml(ReadResponseText(page).get()), true);
      bound.Keeping(bucket.Contents.size() + bucket.CommonPrefixes.size());
    }
    return bucket;
  });
}

pplx::task<SBucketObjectVersions> CAmazonS3RestApiClient::GetBucketObjectVersions(
    const std::string& bucket, const std::string& prefix, const std::string& delimiter, const std::string& keyMarker,
    const std::string& versionIdMarker, std::uint64_t maxKeys) {
  return SendListObjectVersionsRequest(bucket, prefix, delimiter, keyMarker, versionIdMarker, maxKeys)
      .then([this, maxKeys, keyMarker, versionIdMarker](http_response response) {
        return ProcessGetBucketObjectVersionsResponse(response, maxKeys, keyMarker, versionIdMarker);
      });
}

pplx::task<SBucketObjectVersions> CAmazonS3RestApiClient::ProcessGetBucketObjectVersionsResponse(
    http_response response, std::uint64_t maxKeys, const std::string& requestedKeyMarker,
    const std::string& requestedVersionIdMarker) {
  // The same loop as for the object listing, except that a position is a pair of markers, so both
  // are carried along and compared.
  return ReadResponseText(response).then(
      [this, maxKeys, requestedKeyMarker, requestedVersionIdMarker](const std::string& text) {
        SBucketObjectVersions versions = SBucketObjectVersions::FromXml(text);
        std::string keyMarker = requestedKeyMarker;
        std::string versionIdMarker = requestedVersionIdMarker;
        listing_bound_t bound(util::str_format("object versions listing of bucket '%1' under prefix '%2'",
                                               versions.Name, versions.Prefix));
        while (versions.IsTruncated) {
          // Without new markers the next request would ask for a page
          // already seen, for ever.
          if (versions.NextKeyMarker.empty() && versions.NextVersionIdMarker.empty())
            throw exc::runtime_exc_t(
                "The object versions listing of bucket '%1' is truncated but names no next markers", versions.Name);
          // Both markers have to repeat before the listing counts as standing still. A key with
          // very many versions can keep its key marker over several pages while only the version
          // marker moves on.
          if (versions.NextKeyMarker == keyMarker && versions.NextVersionIdMarker == versionIdMarker)
            throw exc::runtime_exc_t(
                "The object versions listing of bucket '%1' repeats the markers it was asked with ('%2', '%3')",
                versions.Name, keyMarker, versionIdMarker);
          std::uint64_t pageLimit = 0;
          if (maxKeys != 0) {
            if (versions.Versions.size() >= maxKeys) break;
            // With a maxKeys of 1200 and 1000 versions held, the next page is asked for with
            // max-keys=200. Only entries in Versions are counted.
            pageLimit = maxKeys - versions.Versions.size();
          }
          // Both markers are taken over together; a new key marker next to an old version marker
          // would be a position the service never gave.
          keyMarker = versions.NextKeyMarker;
          versionIdMarker = versions.NextVersionIdMarker;
          bound.NextPage();
          auto page = SendListObjectVersionsRequest(versions.Name, versions.Prefix, versions.Delimiter, keyMarker,
                                                    versionIdMarker, pageLimit)
                          .get();
          versions.Append(SBucketObjectVersions::FromXml(ReadResponseText(page).get()), true);
          bound.Keeping(versions.Versions.size() + versions.CommonPrefixes.size());
        }
        return versions;
      });
}

// Offset and size both 0 ask for the whole object. The bytes are returned only after the status
// and size checks in MakeRequest, the comparison with the announced length and, for a range, the
// comparison with Content-Range.
pplx::task<SObjectData> CAmazonS3RestApiClient::GetObject(const std::string& bucket, const std::string& key,
                                                          std::uint64_t offset, std::uint64_t size,
                                                          const std::string& versionId) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  if (!versionId.empty()) AppendQueryParameter(builder, "versionId", versionId);
  auto request = MakeHttpRequest(methods::GET, builder, bucket);
  // A size of 0 with an offset above 0 is a ranged request too, but one without an expected
  // length; its body is then limited by kMaxWholeObjectBytes.
  const bool ranged = offset != 0 || size != 0;
  if (ranged) request.headers().add(web::http::header_names::range, ToLibText(MakeByteRangeHeader(offset, size)));
  // A peer ignoring the range cannot make the body grow past what was asked.
  SAnswerRule rule(size != 0 ? size : kMaxWholeObjectBytes);
  // Makes JudgeHeaders demand a length as soon as the headers are in; the comparison with the
  // bytes received further down depends on it.
  rule.lengthRequired = true;
  // A part of the object (206) must not pass for all of it.
  rule.statuses = ranged ? std::vector<std::uint16_t>{200, 206} : std::vector<std::uint16_t>{200};
  return MakeRequest(request, ERequestTypes::GetObject, CRequestBody(), "", rule)
      .then([bucket, key, ranged, offset, size](http_response response) {
        SObjectData data;
        data.Name = key;
        data.BucketName = bucket;
        data.Data = TakeBody(response);
        CAmazonS3RestApiContext::IncreaseReceivedBytes(data.Data.size());
        std::uint64_t announced = 0;
        // GetAnnouncedLength has to come first, since it fills `announced`. This runs after the
        // retry loop has ended, so a mismatch goes straight to the caller.
        if (!GetAnnouncedLength(response, announced) || announced != data.Data.size())
          throw exc::runtime_exc_t("The answer for object '%1' announces %2 bytes but carries %3 bytes", key,
                                   GetResponseHeaderOrDefault(response, "Content-Length", "no length"),
                                   std::to_string(data.Data.size()));
        if (ranged) {
          // Offset 100 and size 50 pass with range 100-149 of 1000 and 50 bytes. For an object of
          // 120 bytes, 100-119 with 20 bytes passes too: fewer bytes than asked for are accepted,
          // more are not. `last < first` is tested before the subtraction, which is unsigned and
          // would wrap.
          const auto range = ParseContentRange(response);
          const std::uint64_t received = data.Data.size();
          // The bytes must be the ones asked for: a wrong offset or length
          // would put other data in the caller's place.
          if (range.first != offset || range.last < range.first || range.last >= range.total ||
              range.last - range.first + 1 != received || (size != 0 && received > size))
            throw exc::runtime_exc_t(
                "The answer for bytes %1 of object '%2' names range %3-%4 of %5 bytes but carries %6 bytes",
                MakeByteRangeHeader(offset, size), key, std::to_string(range.first), std::to_string(range.last),
                std::to_string(range.total), std::to_string(received));
          // The total comes from Content-Range and is the size of the whole object, not of this
          // part, so a caller reading piece by piece can tell where the end is.
          data.Offset = range.first;
          data.TotalObjectSize = range.total;
        } else {
          data.Offset = 0;
          data.TotalObjectSize = data.Data.size();
        }
        FillFromHeaders(data, response);
        return data;
      });
}

pplx::task<SObjectData> CAmazonS3RestApiClient::GetObjectHead(const std::string& bucket, const std::string& key,
                                                              const std::string& versionId) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  if (!versionId.empty()) AppendQueryParameter(builder, "versionId", versionId);
  return MakeRequest(MakeHttpRequest(methods::HEAD, builder, bucket), ERequestTypes::GetObjectHead, CRequestBody(), "")
      .then([bucket, key](http_response response) {
        SObjectData data;
        data.Name = key;
        data.BucketName = bucket;
        // For a HEAD request Content-Length gives the size of the object although no body follows,
        // so Data stays empty while the total size is known.
        data.TotalObjectSize = StrToUInt64(GetResponseHeader(response, "Content-Length"));
        FillFromHeaders(data, response);
        data.LockInfo = SObjectLockInfo::FromResponse(response);
        return data;
      });
}

pplx::task<bool> CAmazonS3RestApiClient::IsObjectExist(const std::string& bucket, const std::string& key) {
  return MakeRequest(MakeHttpRequest(methods::HEAD, MakeObjectUriBuilder(bucket, key), bucket),
                     ERequestTypes::IsObjectExist, CRequestBody(), "")
      .then([](pplx::task<http_response> answer) {
        // The continuation takes the task so that the 404 can be caught. IsRetriableError does not
        // list 404, so a missing object is reported without any waits. Other failures, a 403 among
        // them, are passed on and do not read as "does not exist".
        try {
          answer.get();
          return true;
        } catch (const CAmazonRestApiException& error) {
          if (error.GetStatusCode() == 404) return false;
          throw;
        }
      });
}

pplx::task<void> CAmazonS3RestApiClient::DeleteObject(const std::string& bucket, const std::string& key,
                                                      const std::string& versionId) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  // With a version id S3 removes that version for good; without one, a versioned bucket only gets
  // a delete marker on top and keeps the older data.
  if (!versionId.empty()) AppendQueryParameter(builder, "versionId", versionId);
  return MakeRequest(MakeHttpRequest(methods::DEL, builder, bucket), ERequestTypes::DeleteObject, CRequestBody(), "")
      .then([](http_response) {});
}

pplx::task<void> CAmazonS3RestApiClient::CopyObject(const std::string& bucket, const std::string& sourceKey,
                                                    const std::string& destinationKey,
                                                    EObjectStorageClass storageClass) {
  // Thrown directly to the caller and not through the returned task, as no request exists yet. A
  // key of "/" would leave a copy source that names only the bucket.
  if (sourceKey.empty() || sourceKey == "/")
    throw exc::runtime_exc_t("CopyObject: the source key is empty (bucket '%1')", bucket);
  const std::string storageClassText = ToString(storageClass);
  auto request = MakeHttpRequest(methods::PUT, MakeObjectUriBuilder(bucket, destinationKey), bucket);
  // Encoded as a path, as the service decodes it: a blank, "+", "%", "?" or
  // a non-ASCII byte taken literally would name another object.
  const std::string source = bucket + (sourceKey.front() == '/' ? "" : "/") + sourceKey;
  // Key `k` in bucket `b` gives `b/k`, and so does key `/k`. Source and destination are in the
  // same bucket; this function cannot copy between buckets.
  request.headers().add(U("x-amz-copy-source"), ToLibText(UriEncode(source, false)));
  request.headers().add(U("x-amz-storage-class"), ToLibText(storageClassText));
  return MakeRequest(request, ERequestTypes::CopyObject, CRequestBody(), "")
      .then([](http_response response) { return ReadResponseText(response); })
      .then([](const std::string& text) { ThrowIfErrorDocument(text); });
}

// Content-MD5 and the payload hash are computed once, and each attempt sends the same buffer. The
// caller must therefore leave the data unchanged until the returned task has finished.
pplx::task<SPutObjectResult> CAmazonS3RestApiClient::PutObject(const std::string& bucket, const std::string& key,
                                                               std::shared_ptr<cnt::array_t<char>> data,
                                                               EObjectStorageClass storageClass,
                                                               const SObjectLockInfo& lock,
                                                               const std::map<std::string, std::string>& metadata) {
  if (!data) throw exc::runtime_exc_t("PutObject: no data buffer for object '%1'", key);
  const std::string storageClassText = ToString(storageClass);
  auto request = MakeHttpRequest(methods::PUT, MakeObjectUriBuilder(bucket, key), bucket);
  auto& headers = request.headers();
  headers.add(web::http::header_names::content_length, ToLibText(std::to_string(data->size())));
  headers.add(U("x-amz-storage-class"), ToLibText(storageClassText));
  // S3 expects the mode and the retain-until date together, so the lock headers are sent as one
  // group or not at all; the legal hold state belongs to that group.
  if (lock.HasMode) {
    headers.add(U("x-amz-object-lock-mode"), ToLibText(ToString(lock.Mode)));
    headers.add(U("x-amz-object-lock-retain-until-date"), ToLibText(lock.RetainUntilDate));
    headers.add(U("x-amz-object-lock-legal-hold"), ToLibText(std::string(lock.LegalHold ? "ON" : "OFF")));
  }
  // The prefix is the one FillFromHeaders looks for, so entries written here come back in the
  // Metadata of GetObject and GetObjectHead.
  for (const auto& [name, value] : metadata) headers.add(ToLibText("x-amz-meta-" + name), ToLibText(value));
  headers.add(U("Content-MD5"), ToLibText(MakeContentMd5(data->data(), data->size())));
  const std::string payloadHash = CalcSha256Hex(*data);
  // The capture holds a share in the buffer until the request has ended, even if the caller drops
  // its own pointer earlier.
  return MakeRequest(request, ERequestTypes::PutObject, CRequestBody(data, m_throttling), payloadHash)
      .then([data](http_response response) { return SPutObjectResult{GetVersionId(response)}; });
}

pplx::task<void> CAmazonS3RestApiClient::PutObjectRetention(const std::string& bucket, const std::string& key,
                                                            EObjectLockMode mode, const std::string& retainUntilDate,
                                                            const std::string& versionId) {
  // Other lock modes are refused before a request is built; this failure too is thrown directly
  // and not through the task.
  if (mode != EObjectLockMode::Governance && mode != EObjectLockMode::Compliance)
    throw exc::runtime_exc_t("PutObjectRetention: Unsupported object lock mode [%1]", ToString(mode));
  auto builder = MakeObjectUriBuilder(bucket, key);
  builder.append_query(U("retention"), false);
  if (!versionId.empty()) AppendQueryParameter(builder, "versionId", versionId);
  auto request = MakeHttpRequest(methods::PUT, builder, bucket);
  // Checksum and hash have to be taken before the document is moved into the request body, since
  // the string's content is unspecified after that. Both must cover exactly the text that is sent.
  std::string document = MakeRetention(ToString(mode), retainUntilDate);
  request.headers().add(U("Content-MD5"), ToLibText(MakeContentMd5(document.data(), document.size())));
  const std::string payloadHash = ToHex(CalcSha256(document));
  return MakeRequest(request, ERequestTypes::PutObjectRetention, CRequestBody(std::move(document)), payloadHash)
      .then([](http_response) {});
}

// Asks for an archived object to be made readable for a number of days. If S3 answers 409 because
// a restore is already running, that code is not among the retriable ones, so the caller gets it
// as an error without any waits.
pplx::task<EPostObjectRestoreResponse> CAmazonS3RestApiClient::PostObjectRestore(const std::string& bucket,
                                                                                 const std::string& key,
                                                                                 std::uint32_t days,
                                                                                 EGlacierRetrievalTier tier) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  builder.append_query(U("restore"), false);
  auto request = MakeHttpRequest(methods::POST, builder, bucket);
  std::string document = MakeRestoreRequest(days, ToString(tier));
  // Hashed before the move into the request body below, for the same reason as in
  // PutObjectRetention.
  const std::string payloadHash = ToHex(CalcSha256(document));
  SAnswerRule rule(kMaxDocumentBodyBytes);
  // The result below knows just these two outcomes. Any other 2xx status fails in
  // CheckExpectedStatus and is not mistaken for a restore that has started.
  rule.statuses = {200, 202};
  return MakeRequest(request, ERequestTypes::PostObjectRestore, CRequestBody(std::move(document)), payloadHash, rule)
      .then([](http_response response) {
        // S3 answers 202 when it accepts a new restore and 200 when a restored copy is already
        // there.
        return response.status_code() == 200 ? EPostObjectRestoreResponse::AlreadyRestored
                                             : EPostObjectRestoreResponse::RestoreStarted;
      });
}

}  // namespace amazon_rest::s3
