// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cloud/answer_rules.h"
#include "cloud/request_body.h"
#include "cloud/request_signing.h"
#include "cloud/retry_policy.h"
#include "cloud/s3/s3_documents.h"
#include "cloud/s3/s3_listings.h"
#include "cloud/s3/s3_object_data.h"
#include "cloud/s3/s3_values.h"
#include "cloud/s3_request_stats.h"
#include "cloud/tls/cert_utils.h"
#include "io/throttling.h"

namespace amazon_rest::s3 {

// An empty address means no proxy.
struct SS3ProxySettings {
  std::string Address;
  std::string UserName;
  std::string Password;

  bool operator==(const SS3ProxySettings&) const = default;
};

// The chain every client trusts for its HTTPS endpoint once IsSet.
struct SCustomCertificates {
  bool IsSet = false;
  netlib::ssl::cert_chain_t Chain;
};

struct SPutObjectResult {
  // Empty when the bucket keeps no versions.
  std::string VersionId;
};

enum class EPostObjectRestoreResponse : std::int32_t {
  // The service started the restore (202).
  RestoreStarted = 0,
  // A restored copy is already there (200).
  AlreadyRestored = 1,
};

inline constexpr char kS3UserAgent[] = "APN/1.0 Kolva/1.0 Backup/10.0";
inline constexpr std::uint64_t kMaxObjectSize = 0x50000000000ull;  // 5 TiB
inline constexpr std::uint64_t kMinPartSize = 0x2000000ull;        // 32 MiB
inline constexpr std::uint64_t kMaxPartCount = 10000;
// The service refuses a multi-object delete of more keys.
inline constexpr std::uint32_t kMaxKeysPerDeleteRequest = 1000;
// Listing pages and small documents: a page of 1000 keys of up to 1 KiB
// each stays far below this.
inline constexpr std::uint64_t kMaxDocumentBodyBytes = 64ull << 20;
// An unranged object read holds the whole object in memory.
inline constexpr std::uint64_t kMaxWholeObjectBytes = 2ull << 30;
// What of an error answer becomes its message.
inline constexpr std::uint64_t kMaxErrorBodyBytes = 1ull << 20;

// The retry budget in milliseconds, saturating where the product would not fit.
std::int32_t RetryBudgetMs(std::uint32_t seconds);

// One connection profile to an S3-compatible service. Every operation
// returns its task at once; argument errors throw from the call. The client
// takes no locks and must outlive every task it returned: the continuations
// hold a plain pointer to it.
class CAmazonS3RestApiClient {
 public:
  CAmazonS3RestApiClient(const std::string& endpoint, const std::string& region,
                         std::shared_ptr<IAmazonRestApiAuth> signer, const SCustomCertificates& certificates,
                         std::shared_ptr<io::CNetworkTrottlingCtx> throttling, bool virtualHostedStyle);
  CAmazonS3RestApiClient(const std::string& endpoint, const std::string& region, const SS3ProxySettings& proxy,
                         std::shared_ptr<IAmazonRestApiAuth> signer, const SCustomCertificates& certificates,
                         std::shared_ptr<io::CNetworkTrottlingCtx> throttling, bool virtualHostedStyle);

  // For requests started afterwards.
  void SetRetryTotalTimeout(std::uint32_t seconds) { m_retryTotalTimeoutSec = seconds; }
  std::uint32_t GetRetryTotalTimeout() const { return m_retryTotalTimeoutSec; }
  const std::string& GetEndpoint() const { return m_endpoint; }
  const std::string& GetHost() const { return m_host; }
  const std::string& GetRegion() const { return m_region; }
  bool IsVirtualHostedStyle() const { return m_virtualHostedStyle; }

  static web::http::client::http_client CreateHttpClient(const std::string& endpoint,
                                                         const SCustomCertificates& certificates,
                                                         const SS3ProxySettings& proxy);
  static std::uint64_t CalcPartSize(std::uint64_t objectSize);

  // Signs, sends and retries; the task yields the last attempt's response
  // once its whole body arrived, its headers kept the rule (an answer
  // refused on its headers is not read) and it passed CheckResponse with a
  // status the rule takes. A stop event ends the request at once with the
  // event's failure.
  pplx::task<web::http::http_response> MakeRequest(web::http::http_request request, ERequestTypes::type type,
                                                   const CRequestBody& body, const std::string& payloadHash,
                                                   const SAnswerRule& rule = kMaxDocumentBodyBytes);
  // A 2xx passes. 3xx (a redirect: nothing was done) and 1xx fail naming the
  // status and where the service points; 400 and above fail with
  // CAmazonRestApiException built from the error document.
  static pplx::task<web::http::http_response> CheckResponse(web::http::http_response response);

  // Listings follow the pages up to maxKeys entries (0: all).
  pplx::task<SBucket> GetBucket(const std::string& bucket, const std::string& prefix, const std::string& delimiter,
                                const std::string& continuationToken, std::uint64_t maxKeys);
  pplx::task<SBucketObjectVersions> GetBucketObjectVersions(const std::string& bucket, const std::string& prefix,
                                                            const std::string& delimiter, const std::string& keyMarker,
                                                            const std::string& versionIdMarker, std::uint64_t maxKeys);
  pplx::task<web::http::http_response> SendListObjectsRequest(const std::string& bucket, const std::string& prefix,
                                                              const std::string& delimiter,
                                                              const std::string& continuationToken,
                                                              std::uint64_t maxKeys);
  pplx::task<web::http::http_response> SendListObjectVersionsRequest(
      const std::string& bucket, const std::string& prefix, const std::string& delimiter, const std::string& keyMarker,
      const std::string& versionIdMarker, std::uint64_t maxKeys);
  pplx::task<SBucket> ProcessGetBucketResponse(web::http::http_response response, std::uint64_t maxKeys,
                                               const std::string& requestedToken);
  pplx::task<SBucketObjectVersions> ProcessGetBucketObjectVersionsResponse(web::http::http_response response,
                                                                           std::uint64_t maxKeys,
                                                                           const std::string& requestedKeyMarker,
                                                                           const std::string& requestedVersionIdMarker);

  // Object operations. offset and size 0 read the whole object.
  pplx::task<SObjectData> GetObject(const std::string& bucket, const std::string& key, std::uint64_t offset,
                                    std::uint64_t size, const std::string& versionId);
  pplx::task<SObjectData> GetObjectHead(const std::string& bucket, const std::string& key,
                                        const std::string& versionId);
  pplx::task<bool> IsObjectExist(const std::string& bucket, const std::string& key);
  pplx::task<void> DeleteObject(const std::string& bucket, const std::string& key, const std::string& versionId);
  pplx::task<void> CopyObject(const std::string& bucket, const std::string& sourceKey,
                              const std::string& destinationKey, EObjectStorageClass storageClass);
  // The lock headers are sent when lock.HasMode.
  pplx::task<SPutObjectResult> PutObject(const std::string& bucket, const std::string& key,
                                         std::shared_ptr<cnt::array_t<char>> data, EObjectStorageClass storageClass,
                                         const SObjectLockInfo& lock,
                                         const std::map<std::string, std::string>& metadata);
  pplx::task<void> PutObjectRetention(const std::string& bucket, const std::string& key, EObjectLockMode mode,
                                      const std::string& retainUntilDate, const std::string& versionId);
  pplx::task<EPostObjectRestoreResponse> PostObjectRestore(const std::string& bucket, const std::string& key,
                                                           std::uint32_t days, EGlacierRetrievalTier tier);

  // Bucket operations and configuration.
  pplx::task<SBucketList> GetBuckets();
  pplx::task<void> HeadBucket(const std::string& bucket);
  // Created in the client's region.
  pplx::task<void> PutBucket(const std::string& bucket);
  pplx::task<void> DeleteBucket(const std::string& bucket);
  pplx::task<SBucketRegion> GetBucketRegion(const std::string& bucket);
  // A bucket without an object-lock configuration (404) yields the default.
  pplx::task<SBucketObjectLockConfig> GetBucketObjectLockConfig(const std::string& bucket);
  pplx::task<SBucketVersioning> GetBucketVersioning(const std::string& bucket);
  pplx::task<void> PutBucketLifecycle(const std::string& bucket, const SBucketLifecycle& lifecycle);
  pplx::task<void> PutBucketObjectLock(const std::string& bucket, const SBucketObjectLockConfig& config);
  pplx::task<void> PutBucketVersioning(const std::string& bucket, const SBucketVersioning& versioning);

  // Multipart uploads. Part numbers outside 1 to 10000 throw from the call.
  pplx::task<SMultipartUploadInit> MultipartUploadInit(const std::string& bucket, const std::string& key,
                                                       EObjectStorageClass storageClass);
  // The caller keeps `data` unchanged until the task ends.
  pplx::task<SUploadResult> UploadPart(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                       std::uint64_t partNumber, std::shared_ptr<cnt::array_t<char>> data);
  // offset and size 0 copy the whole source; size 0 alone copies to its end.
  pplx::task<SUploadResult> UploadPartCopy(const std::string& bucket, const std::string& key,
                                           const std::string& uploadId, std::uint64_t partNumber,
                                           const std::string& sourceBucket, const std::string& sourceKey,
                                           std::uint64_t offset, std::uint64_t size);
  pplx::task<void> MultipartUploadAbort(const std::string& bucket, const std::string& key, const std::string& uploadId);
  pplx::task<SMultipartUploadResult> MultipartUploadFinish(const std::string& bucket, const std::string& key,
                                                           const std::string& uploadId, const SUploadResultList& parts);
  // Both listings follow every page.
  pplx::task<SMultipartUploadList> MultipartUploadGetList(const std::string& bucket, const std::string& prefix);
  pplx::task<SUploadResultList> MultipartUploadGetPartsList(const std::string& bucket, const std::string& key,
                                                            const std::string& uploadId);
  // Whether an upload with this id is listed under the key as prefix.
  pplx::task<bool> IsMultipartUploadIdAlive(const std::string& bucket, const std::string& key,
                                            const std::string& uploadId);

  // Multi-object deletes. Failures met before the task is returned (a
  // listing, a failed delete met while waiting for a free slot) are thrown.
  pplx::task<SMultiObjectDeleteResult> MakeDeleteObjectsRequest(const std::string& bucket,
                                                                const SMultiObjectDeleteRequest& request);
  // Keys failing with a transient error are deleted again after a delay
  // taken from the budget.
  pplx::task<void> DeleteObjects(const std::string& bucket, const SMultiObjectDeleteRequest& request,
                                 SRetryRequestTimeout budget);
  pplx::task<void> DeleteObjects(const std::string& bucket, const SMultiObjectDeleteRequest& request);
  pplx::task<void> DeleteObjectsByPrefix(const std::string& bucket, const std::string& prefix);
  // Waits on the calling thread; the task returned has ended.
  pplx::task<void> DeleteObjectsInSequence(const std::string& bucket, const std::string& prefix);
  pplx::task<void> DeleteObjectsInParallel(const std::string& bucket, const std::string& prefix);
  // Every version and delete marker under the prefix.
  pplx::task<void> DeleteObjectsAllVersions(const std::string& bucket, const std::string& prefix);

 private:
  // Tests and benchmarks assemble the requests the client has no operation
  // for (a bucket made without its configuration document) as the client does.
  friend struct s3_raw_request_t;

  // Request assembly.
  web::uri_builder MakeBucketUriBuilder(const std::string& bucket) const;
  web::uri_builder MakeObjectUriBuilder(const std::string& bucket, const std::string& key) const;
  static void AppendPathSegment(web::uri_builder& builder, const std::string& segment);
  static void AppendQueryParameter(web::uri_builder& builder, const std::string& name, const std::string& value);
  web::http::http_request MakeHttpRequest(const web::http::method& method, const web::uri_builder& builder,
                                          const std::string& bucket) const;
  static void SetHostHeader(web::http::http_request& request, const std::string& host);
  // The "Content-MD5" value: Base64 of the MD5 digest of exactly these bytes.
  static std::string MakeContentMd5(const void* data, std::size_t length);

  SRetryRequestTimeout FreshRetryBudget() const;
  // A request to the bucket, with an optional bare sub-resource word and an
  // XML body (with "Content-MD5" when withMd5).
  pplx::task<web::http::http_response> SendBucketRequest(const web::http::method& method, const std::string& bucket,
                                                         const std::string& subResource, ERequestTypes::type type,
                                                         std::string document, bool withMd5);
  pplx::task<web::http::http_response> MakeMultipartUploadGetListRequest(const std::string& bucket,
                                                                         const std::string& prefix,
                                                                         const std::string& keyMarker,
                                                                         const std::string& uploadIdMarker);
  pplx::task<web::http::http_response> MakeMultipartUploadGetPartsListRequest(const std::string& bucket,
                                                                              const std::string& key,
                                                                              const std::string& uploadId,
                                                                              std::uint64_t partNumberMarker);
  pplx::task<SUploadResultList> ProcessMultipartUploadGetPartsListResponse(const std::string& bucket,
                                                                           const std::string& key,
                                                                           const std::string& uploadId,
                                                                           web::http::http_response response);
  pplx::task<SUploadResultList> ProcessMultipartUploadGetPartsListResponseRecursive(const std::string& bucket,
                                                                                    const std::string& key,
                                                                                    const std::string& uploadId,
                                                                                    SMultipartUploadPartsList list);

  std::string m_endpoint;
  std::string m_host;
  std::string m_region;
  web::http::client::http_client m_httpClient;
  std::shared_ptr<IAmazonRestApiAuth> m_signer;
  std::uint32_t m_retryTotalTimeoutSec;
  std::shared_ptr<io::CNetworkTrottlingCtx> m_throttling;
  bool m_virtualHostedStyle;
};

}  // namespace amazon_rest::s3
