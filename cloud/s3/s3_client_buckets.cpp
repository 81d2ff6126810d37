// SPDX-License-Identifier: GPL-3.0-or-later
// Bucket operations and bucket configuration of the S3 client.
#include "cloud/response_text.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client.h"

namespace amazon_rest::s3 {

namespace {

using web::http::http_response;
using methods = web::http::methods;

}  // namespace

// Shared path of the bucket operations below, apart from GetBuckets. The document decides the
// shape: an empty one sends no body, passes an empty payload hash and ignores withMd5, while any
// other is hashed and sent as the body. MakeRequest fails the task on an answer outside 2xx, so
// callers that drop the response still report errors.
pplx::task<http_response> CAmazonS3RestApiClient::SendBucketRequest(const web::http::method& method,
                                                                    const std::string& bucket,
                                                                    const std::string& subResource,
                                                                    ERequestTypes::type type, std::string document,
                                                                    bool withMd5) {
  auto builder = MakeBucketUriBuilder(bucket);
  // The bare word is the whole query: no "=", no value, no encoding.
  if (!subResource.empty()) builder.append_query(subResource, false);
  auto request = MakeHttpRequest(method, builder, bucket);
  if (document.empty()) return MakeRequest(request, type, CRequestBody(), "");
  // Added before MakeRequest, because that call signs the request, and computed while document
  // still holds the bytes.
  if (withMd5) request.headers().add("Content-MD5", MakeContentMd5(document.data(), document.size()));
  // Kept as its own statement ahead of the move below: the evaluation order of call arguments is
  // unspecified, so hashing inside the call could read a string already moved from.
  const std::string payloadHash = ToHex(CalcSha256(document));
  return MakeRequest(request, type, CRequestBody(std::move(document)), payloadHash);
}

pplx::task<SBucketList> CAmazonS3RestApiClient::GetBuckets() {
  // To the service itself: no bucket in the path or the host, whatever the addressing.
  web::http::http_request request(methods::GET);
  // This request does not go through MakeHttpRequest, so its host is set here, before signing.
  SetHostHeader(request, m_host);
  return MakeRequest(request, ERequestTypes::GetBuckets, CRequestBody(), "")
      .then([](http_response response) { return ReadResponseText(response); })
      .then([](const std::string& text) { return SBucketList::FromXml(text); });
}

// The empty continuation takes a plain response, so it runs only on success; a missing bucket
// shows up as a failed task, not as a value.
pplx::task<void> CAmazonS3RestApiClient::HeadBucket(const std::string& bucket) {
  return SendBucketRequest(methods::HEAD, bucket, "", ERequestTypes::HeadBucket, "", false).then([](http_response) {});
}

pplx::task<void> CAmazonS3RestApiClient::PutBucket(const std::string& bucket) {
  return SendBucketRequest(methods::PUT, bucket, "", ERequestTypes::PutBucket, MakeCreateBucketConfiguration(m_region),
                           false)
      .then([](http_response) {});
}

// S3 refuses to delete a bucket that still holds objects, and that refusal reaches the caller as
// the task's failure.
pplx::task<void> CAmazonS3RestApiClient::DeleteBucket(const std::string& bucket) {
  return SendBucketRequest(methods::DEL, bucket, "", ERequestTypes::DeleteBucket, "", false).then([](http_response) {});
}

pplx::task<SBucketRegion> CAmazonS3RestApiClient::GetBucketRegion(const std::string& bucket) {
  return SendBucketRequest(methods::GET, bucket, "location", ERequestTypes::GetBucketRegion, "", false)
      .then([](http_response response) { return ReadResponseText(response); })
      .then([](const std::string& text) { return SBucketRegion::FromXml(text); });
}

// The continuation takes the task instead of the response, since a value continuation would be
// skipped on failure and could not turn a 404 into the default configuration.
pplx::task<SBucketObjectLockConfig> CAmazonS3RestApiClient::GetBucketObjectLockConfig(const std::string& bucket) {
  return SendBucketRequest(methods::GET, bucket, "object-lock", ERequestTypes::GetBucketObjectLockConfig, "", false)
      .then([](pplx::task<http_response> answer) {
        // answer.get() rethrows the request's failure, so it has to stay inside the try. A 404
        // becomes a default object, while a 403 is rethrown.
        try {
          return SBucketObjectLockConfig::FromXml(ReadResponseText(answer.get()).get());
        } catch (const CAmazonRestApiException& error) {
          // Every 404, whatever its error code: the bucket has no configuration.
          if (error.GetStatusCode() == 404) return SBucketObjectLockConfig();
          throw;
        }
      });
}

pplx::task<SBucketVersioning> CAmazonS3RestApiClient::GetBucketVersioning(const std::string& bucket) {
  return SendBucketRequest(methods::GET, bucket, "versioning", ERequestTypes::GetBucketVersioning, "", false)
      .then([](http_response response) { return SBucketVersioning::FromXml(ReadResponseText(response).get()); });
}

// ToXml runs before the call returns, so the caller need not keep lifecycle alive for the task.
pplx::task<void> CAmazonS3RestApiClient::PutBucketLifecycle(const std::string& bucket,
                                                            const SBucketLifecycle& lifecycle) {
  return SendBucketRequest(methods::PUT, bucket, "lifecycle", ERequestTypes::PutBucketLifecycle, lifecycle.ToXml(),
                           true)
      .then([](http_response) {});
}

pplx::task<void> CAmazonS3RestApiClient::PutBucketObjectLock(const std::string& bucket,
                                                             const SBucketObjectLockConfig& config) {
  return SendBucketRequest(methods::PUT, bucket, "object-lock", ERequestTypes::PutBucketObjectLock, config.ToXml(),
                           true)
      .then([](http_response) {});
}

// The versioning state is likewise serialized up front, and the continuation discards the answer
// once it has passed.
pplx::task<void> CAmazonS3RestApiClient::PutBucketVersioning(const std::string& bucket,
                                                             const SBucketVersioning& versioning) {
  return SendBucketRequest(methods::PUT, bucket, "versioning", ERequestTypes::PutBucketVersioning, versioning.ToXml(),
                           true)
      .then([](http_response) {});
}

}  // namespace amazon_rest::s3
