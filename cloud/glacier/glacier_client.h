// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>
#include <pplx/pplxtasks.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/answer_rules.h"
#include "cloud/glacier/glacier_jobs.h"
#include "cloud/glacier/glacier_uploads.h"
#include "cloud/glacier/glacier_vaults.h"

namespace web::http::client {
class http_client;
}  // namespace web::http::client

namespace amazon_rest {
class IAmazonRestApiAuth;
}  // namespace amazon_rest

namespace amazon_rest::glacier {

inline constexpr const char* kGlacierServiceLabel = "glacier";
inline constexpr const char* kGlacierAccountSegment = "-";
inline constexpr const char* kGlacierApiVersion = "2012-06-01";

// Caps on what one answer may hold in memory before it is refused. An
// error document becomes the exception's message, so it stays small; a JSON
// result must hold a whole vault inventory (about 200 bytes an archive,
// so a million archives and more).
inline constexpr std::uint64_t kMaxErrorBodyBytes = 1048576;
inline constexpr std::uint64_t kMaxJsonResultBytes = 268435456;
// An answer that is only judged by its status and headers.
inline constexpr std::uint64_t kMaxStatusOnlyBodyBytes = kMaxErrorBodyBytes;
// A whole job output is held in memory up to this; larger ones are read in
// ranges.
inline constexpr std::uint64_t kMaxWholeOutputBytes = 2ull << 30;

// What a name or id of a request path may hold: letters, digits, "-", "_"
// and "." (the service's own names and ids need no others), and not "." or
// "..". Anything else could steer a signed request at another resource.
// `what` names the value in the message ("vault name", "job id", ...).
void CheckPathSegment(const std::string& what, const std::string& value);

// Largest archive the service stores (40 TiB) and the part-size bounds of a
// multipart upload.
inline constexpr std::uint64_t kMaxArchiveSize = 43980465111040;
inline constexpr std::uint64_t kMinPartSize = 1048576;
inline constexpr std::uint64_t kMaxPartSize = 4294967296;
inline constexpr std::uint64_t kMaxPartsPerUpload = 10000;

// The part size for a multipart upload of an archive of archiveSize bytes:
// the smallest power of two from 32 MiB on that needs at most 10000 parts.
std::uint64_t CalcPartSize(std::uint64_t archiveSize);

// The Amazon Glacier REST client (API version 2012-06-01). Every operation
// builds and signs its request on the caller's thread and returns a task;
// sending and reading the answer run on the HTTP library's threads. The
// client is immutable and may run any number of operations at once; it must
// outlive every task it started.
class CAmazonGlacierRestApiClient {
 public:
  CAmazonGlacierRestApiClient(const std::string& endpoint, const std::string& region,
                              std::shared_ptr<IAmazonRestApiAuth> auth);
  ~CAmazonGlacierRestApiClient();
  CAmazonGlacierRestApiClient(const CAmazonGlacierRestApiClient&) = delete;
  CAmazonGlacierRestApiClient& operator=(const CAmazonGlacierRestApiClient&) = delete;

  const std::string& GetEndpoint() const { return m_endpoint; }
  const std::string& GetHostSuffix() const { return m_hostSuffix; }
  const std::string& GetRegion() const { return m_region; }

  // Adds "Host" and "x-amz-glacier-version", signs with payloadHash (empty
  // for no body) and sends. The task completes once the whole body has
  // arrived; headers that break the rule (a body longer than its limit,
  // kMaxErrorBodyBytes for a status that is no success, or a chunked one,
  // which the service never sends) fail it before the body is read. A stop
  // event ends the request at once with the event's failure. The status is
  // not judged here.
  pplx::task<web::http::http_response> MakeRequest(web::http::http_request request, const std::string& payloadHash,
                                                   const SAnswerRule& rule = kMaxStatusOnlyBodyBytes) const;

  pplx::task<SVaultList> ListVaults() const;
  // The vault's location.
  pplx::task<std::string> CreateVault(const std::string& vaultName) const;
  pplx::task<SVaultInfo> DescribeVault(const std::string& vaultName) const;
  pplx::task<void> DeleteVault(const std::string& vaultName) const;
  pplx::task<void> AddTagsToVault(const std::string& vaultName, const SVaultTags& tags) const;
  pplx::task<void> RemoveTagsFromVault(const std::string& vaultName, const std::vector<std::string>& tagKeys) const;
  pplx::task<SVaultTags> ListVaultTags(const std::string& vaultName) const;
  pplx::task<SDataRetrievalPolicy> GetDataRetrievalPolicy() const;
  pplx::task<void> SetDataRetrievalPolicy(const SDataRetrievalPolicy& policy) const;
  pplx::task<SProvisionedCapacityList> ListProvisionedCapacity() const;
  pplx::task<SPurchaseProvisionedCapacityResult> PurchaseProvisionedCapacity() const;

  pplx::task<SInitiateJobResult> InitiateJob(const std::string& vaultName, const IRetrievalJob& job) const;
  // One page; its marker is not followed.
  pplx::task<SJobList> ListJobs(const std::string& vaultName) const;
  pplx::task<SJobInfo> DescribeJob(const std::string& vaultName, const std::string& jobId) const;
  pplx::task<SInventoryList> GetInventoryJobOutput(const std::string& vaultName, const std::string& jobId) const;
  // offset and size both 0: the whole output; size 0: from offset to the
  // end, held only up to kMaxWholeOutputBytes (a longer one fails before it
  // is read: read it in ranges). The answer must name its length and carry
  // exactly that; the bytes are checked against "x-amz-sha256-tree-hash"
  // when the answer carries one.
  pplx::task<SArchiveData> GetArchiveJobOutput(const std::string& vaultName, const std::string& jobId,
                                               std::uint64_t offset, std::uint64_t size) const;

  // The data must not be empty; offset and size are not read.
  pplx::task<SArchiveUploadResult> UploadArchive(const SArchiveData& archive) const;
  pplx::task<void> DeleteArchive(const std::string& vaultName, const std::string& archiveId) const;
  // partSize: a power of two from 1 MiB to 4 GiB; refused before sending.
  pplx::task<SMultipartUploadInitResult> MultipartUploadInit(const std::string& vaultName, std::uint64_t partSize,
                                                             const std::string& archiveDescription) const;
  // The part goes to [offset, offset + size); the result carries the size,
  // the offset and the raw tree hash of what was sent.
  pplx::task<SUploadPartResult> UploadPart(const std::string& vaultName, const std::string& uploadId,
                                           std::uint64_t offset, std::vector<std::uint8_t>&& data) const;
  pplx::task<SMultipartUploadResult> MultipartUploadComplete(const std::string& vaultName, const std::string& uploadId,
                                                             const SMultipartUploadArchiveInfo& info) const;
  pplx::task<void> MultipartUploadAbort(const std::string& vaultName, const std::string& uploadId) const;

  // One page each, its marker not followed; the response has passed the
  // error check.
  pplx::task<web::http::http_response> MakeMultipartUploadGetListRequest(const std::string& vaultName,
                                                                         const std::string& marker) const;
  pplx::task<web::http::http_response> MakeMultipartUploadGetPartsListRequest(const std::string& vaultName,
                                                                              const std::string& uploadId,
                                                                              const std::string& marker) const;
  // Every page, in page order, without a marker. A page whose marker is
  // empty or repeats the one it was asked with fails the listing.
  pplx::task<SMultipartUploadList> MultipartUploadGetList(const std::string& vaultName) const;
  // As above; tree hashes as 32 raw bytes.
  pplx::task<SMultipartUploadPartsList> MultipartUploadGetPartsList(const std::string& vaultName,
                                                                    const std::string& uploadId) const;
  pplx::task<bool> IsMultipartUploadIdAlive(const std::string& vaultName, const std::string& uploadId) const;

 private:
  std::string m_endpoint;
  std::string m_hostSuffix;
  std::string m_region;
  std::unique_ptr<web::http::client::http_client> m_httpClient;
  std::shared_ptr<IAmazonRestApiAuth> m_auth;
};

}  // namespace amazon_rest::glacier
