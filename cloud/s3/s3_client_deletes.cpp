// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-object deletes of the S3 client: batches, retries of the keys that
// failed for a transient reason, and deletes of everything under a prefix.
#include <algorithm>
#include <set>

#include "cloud/complete_after.h"
#include "cloud/listing_bound.h"
#include "cloud/request_stop.h"
#include "cloud/response_text.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/task_container.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace amazon_rest::s3 {

namespace {

using web::http::http_response;

// Stands in as code and message for each key of a batch whose answer could not be parsed.
// IsRetryableDeleteError knows it, so those keys are sent again like an "InternalError".
constexpr char kUndeserializableResponse[] = "UndeserializableResponse";

// Keys per request and page. 0 would cut no batch at all, and the service
// refuses more than 1000 keys in one request.
std::uint32_t DeleteBatchLimit() {
  return std::clamp<std::uint32_t>(CAgentOptions::Instance().GetS3MultiObjectDeleteLimit(), 1,
                                   kMaxKeysPerDeleteRequest);
}

// Page deletes in flight; 0 would wait for a free slot among none.
std::size_t ConcurrentTaskLimit() {
  return std::max<std::uint32_t>(CAgentOptions::Instance().GetS3ConcurrentTaskLimit(), 1);
}

// Only these two codes count as passing trouble. Any other, such as AccessDenied, makes
// DeleteObjects give up.
bool IsRetryableDeleteError(const SMultiObjectDeleteResponse& error) {
  return error.Code == "InternalError" || error.Code == kUndeserializableResponse;
}

// Waits until fewer than `limit` tasks are held: for one to succeed, then
// drops every ended one. A failed task met there is thrown.
void WaitForFreeSlot(std::vector<pplx::task<void>>& tasks, std::size_t limit) {
  // With a limit of 4, three held tasks return at once, while four wait until one has ended and
  // been removed. The caller then adds its own, so no more than four are held.
  if (tasks.size() < limit) return;
  pplx_utils::WaitForAnySuccess(tasks);
  pplx_utils::RemoveDoneTasks(tasks);
}

}  // namespace

// A plain DeleteObjects call and each page of a prefix delete start with a full budget; the retry
// rounds inside DeleteObjects hand one budget on instead.
SRetryRequestTimeout CAmazonS3RestApiClient::FreshRetryBudget() const {
  return SRetryRequestTimeout(RetryBudgetMs(m_retryTotalTimeoutSec));
}

// Sends one batch and answers with the keys that failed. Refused keys are data here, not
// exceptions; a request that fails as a whole ends the task with its exception, and DeleteObjects
// does not retry that one.
pplx::task<SMultiObjectDeleteResult> CAmazonS3RestApiClient::MakeDeleteObjectsRequest(
    const std::string& bucket, const SMultiObjectDeleteRequest& request) {
  auto builder = MakeBucketUriBuilder(bucket);
  builder.append_query(U("delete"), false);
  auto httpRequest = MakeHttpRequest(web::http::methods::POST, builder, bucket);
  std::string document = request.ToXml();
  // Both digests are taken from the finished XML before it is moved into the body: the MD5 lets
  // the service verify the document, the SHA-256 goes along as the payload hash.
  httpRequest.headers().add("Content-MD5", MakeContentMd5(document.data(), document.size()));
  const std::string payloadHash = ToHex(CalcSha256(document));
  return MakeRequest(httpRequest, ERequestTypes::DeleteObjects, CRequestBody(std::move(document)), payloadHash)
      .then([](http_response response) { return ReadResponseText(response); })
      .then([objects = request.Objects](const std::string& text) {
        SMultiObjectDeleteResult result;
        try {
          result.Errors = ParseMultiObjectDeleteResult(text);
        } catch (const std::exception& e) {
          logging::channels::aws().warning_exc(
              "Going to retry MultiObjectDeleteRequest, because undeserializable response could mean remote service "
              "overload",
              e);
          result.Errors.clear();
          // Which keys were deleted is unknown, so the whole batch counts as failed. S3 reports a
          // key that is already gone as deleted, so the next round can clear it.
          for (const SObjectVersionKey& object : objects)
            result.Errors.push_back(
                {object.Key, object.VersionId, kUndeserializableResponse, kUndeserializableResponse});
        }
        return result;
      });
}

pplx::task<void> CAmazonS3RestApiClient::DeleteObjects(const std::string& bucket,
                                                       const SMultiObjectDeleteRequest& request) {
  return DeleteObjects(bucket, request, FreshRetryBudget());
}

// Sends all batches at once and gathers the failures of all answers before deciding. One error
// that cannot be retried fails the call, even if others could be; otherwise the failed keys go
// through this method again after a delay. The client must outlive the returned task, since the
// continuations use it.
pplx::task<void> CAmazonS3RestApiClient::DeleteObjects(const std::string& bucket,
                                                       const SMultiObjectDeleteRequest& request,
                                                       SRetryRequestTimeout budget) {
  // The page-wise deletes rely on this when a listing page is empty.
  if (request.Objects.empty()) return pplx::task_from_result();
  const std::size_t limit = DeleteBatchLimit();
  auto batches = std::make_shared<pplx_utils::STaskContainer<SMultiObjectDeleteResult>>("S3MultiObjectDelete",
                                                                                        logging::channels::aws());
  const auto& objects = request.Objects;
  // With 2500 keys and a limit of 1000, first is 0, 1000 and 2000, and the min cuts the last batch
  // to 500. A limit of 0 would never advance, which DeleteBatchLimit rules out.
  for (std::size_t first = 0; first < objects.size(); first += limit) {
    SMultiObjectDeleteRequest batch;
    batch.Objects.assign(objects.begin() + first, objects.begin() + std::min(objects.size(), first + limit));
    batches->Tasks.push_back(MakeDeleteObjectsRequest(bucket, batch));
  }
  return pplx::when_all(batches->Tasks.begin(), batches->Tasks.end())
      .then([this, bucket, batches, budget](const std::vector<SMultiObjectDeleteResult>& results) -> pplx::task<void> {
        std::vector<SMultiObjectDeleteResponse> errors;
        for (const SMultiObjectDeleteResult& result : results)
          errors.insert(errors.end(), result.Errors.begin(), result.Errors.end());
        if (errors.empty()) return pplx::task_from_result();
        const std::string others = std::to_string(errors.size() - 1);
        for (const SMultiObjectDeleteResponse& error : errors)
          if (!IsRetryableDeleteError(error))
            throw exc::runtime_exc_t(
                "DeleteMultipleObjects request failed to delete object [%1] and [%2] others, error: %3, message: '%4'",
                error.Key, others, error.Code, error.Message);
        // Only the keys that failed are sent again.
        SMultiObjectDeleteRequest retry;
        for (const SMultiObjectDeleteResponse& error : errors) retry.Objects.push_back({error.Key, error.VersionId});
        // Refused keys arrive inside an answer that was itself accepted, so a failure with status
        // 500 is made up to put them through ShouldRetry. It is also what the caller gets when no
        // further round is allowed.
        const CAmazonRestApiException failure(
            500,
            util::str_format("DeleteMultipleObjects request failed to delete object [%1] and [%2] others",
                             errors.front().Key, others),
            errors.front().Message, "InternalError", false);
        if (!ShouldRetry(failure, budget)) throw failure;
        // The captured budget is const inside the lambda, so a copy is charged with the delay.
        // Handing on the copy lets the next round start with what is left; a fresh budget could
        // retry without end.
        SRetryRequestTimeout next = budget;
        const std::uint32_t delayMs = next.ConsumeNextDelay();
        // A stop ends the wait at once and the retry with it.
        auto stop = std::make_shared<CRequestStopScope>();
        // The lambda holds the stop scope and so keeps it alive during the wait. The check comes
        // first because the wait may have ended early.
        return pplx_utils::complete_after(delayMs, stop->Token()).then([this, bucket, retry, next, stop] {
          stop->ThrowIfStopped();
          return DeleteObjects(bucket, retry, next);
        });
      });
}

// Both ways block the caller while they list, so a listing error is thrown from the call itself
// and not through the task. The sequence finishes a page's deletes before it lists again; the
// parallel way lists on by continuation token while earlier deletes run.
pplx::task<void> CAmazonS3RestApiClient::DeleteObjectsByPrefix(const std::string& bucket, const std::string& prefix) {
  if (CAgentOptions::Instance().IsS3ListObjectsCompatibility()) return DeleteObjectsInParallel(bucket, prefix);
  return DeleteObjectsInSequence(bucket, prefix);
}

// With 2500 keys and a limit of 1000 the passes delete 1000, 1000 and 500 keys, and the third
// page, not truncated, ends the loop. The work is done when the method returns, so its task is
// already complete.
pplx::task<void> CAmazonS3RestApiClient::DeleteObjectsInSequence(const std::string& bucket, const std::string& prefix) {
  const std::uint32_t limit = DeleteBatchLimit();
  std::set<std::string> deleted;
  listing_bound_t bound(util::str_format("object listing of bucket '%1' under prefix '%2'", bucket, prefix));
  for (;;) {
    // Always from the first key under the prefix: the keys before it are gone.
    const SBucket page = GetBucket(bucket, prefix, "", "", limit).get();
    SMultiObjectDeleteRequest request;
    for (const SBucketObject& object : page.Contents) {
      // The pass would be the same as the one before, for ever.
      if (deleted.count(object.Key) != 0)
        throw exc::runtime_exc_t(
            "The object listing of bucket '%1' under prefix '%2' still lists '%3' after it was deleted, so the "
            "delete does not take effect",
            bucket, prefix, object.Key);
      request.Objects.push_back({object.Key, ""});
    }
    // Has to finish before the next listing, or keys still being deleted would be listed again and
    // taken for a delete without effect.
    DeleteObjects(bucket, request, FreshRetryBudget()).get();
    if (!page.IsTruncated) break;
    // Only the last page is remembered: a delete that did nothing shows its keys again in the very
    // next listing.
    deleted.clear();
    for (const SObjectVersionKey& object : request.Objects) deleted.insert(object.Key);
    bound.NextPage();
  }
  return pplx::task_from_result();
}

pplx::task<void> CAmazonS3RestApiClient::DeleteObjectsInParallel(const std::string& bucket, const std::string& prefix) {
  const std::uint32_t limit = DeleteBatchLimit();
  const std::size_t inFlight = ConcurrentTaskLimit();
  auto deletes =
      std::make_shared<pplx_utils::STaskContainer<void>>("S3MultiObjectDeleteParallel", logging::channels::aws());
  std::string token;
  listing_bound_t bound(util::str_format("object listing of bucket '%1' under prefix '%2'", bucket, prefix));
  for (;;) {
    const SBucket page = GetBucket(bucket, prefix, "", token, limit).get();
    // An empty token would ask for the first page again and a repeated one for the same page. This
    // is checked before the page's deletes start.
    if (page.IsTruncated && (page.NextContinuationToken.empty() || page.NextContinuationToken == token))
      throw exc::runtime_exc_t(
          "The object listing of bucket '%1' under prefix '%2' is truncated but its continuation token does not move",
          bucket, prefix);
    token = page.NextContinuationToken;
    SMultiObjectDeleteRequest request;
    for (const SBucketObject& object : page.Contents) request.Objects.push_back({object.Key, ""});
    WaitForFreeSlot(deletes->Tasks, inFlight);
    deletes->Tasks.push_back(DeleteObjects(bucket, request, FreshRetryBudget()));
    if (!page.IsTruncated) break;
    bound.NextPage();
  }
  // The continuation does nothing but hold the container until the joined task is through.
  return pplx::when_all(deletes->Tasks.begin(), deletes->Tasks.end()).then([deletes] {});
}

// Works like DeleteObjectsInParallel, but names each version by key and version id and moves
// through the listing by a pair of markers.
pplx::task<void> CAmazonS3RestApiClient::DeleteObjectsAllVersions(const std::string& bucket,
                                                                  const std::string& prefix) {
  const std::uint32_t limit = DeleteBatchLimit();
  const std::size_t inFlight = ConcurrentTaskLimit();
  auto deletes = std::make_shared<pplx_utils::STaskContainer<void>>("S3MultiObjectAllVersionsDeleteParallel",
                                                                    logging::channels::aws());
  std::string keyMarker;
  std::string versionIdMarker;
  listing_bound_t bound(util::str_format("object versions listing of bucket '%1' under prefix '%2'", bucket, prefix));
  for (;;) {
    const SBucketObjectVersions page =
        GetBucketObjectVersions(bucket, prefix, "", keyMarker, versionIdMarker, limit).get();
    // One key can have more versions than a page holds, so an unchanged key marker is fine while
    // the version marker moves: (a, v1) to (a, v2) goes on, (a, v2) twice throws.
    if (page.IsTruncated && ((page.NextKeyMarker.empty() && page.NextVersionIdMarker.empty()) ||
                             (page.NextKeyMarker == keyMarker && page.NextVersionIdMarker == versionIdMarker)))
      throw exc::runtime_exc_t(
          "The object versions listing of bucket '%1' under prefix '%2' is truncated but its markers do not move",
          bucket, prefix);
    keyMarker = page.NextKeyMarker;
    versionIdMarker = page.NextVersionIdMarker;
    SMultiObjectDeleteRequest request;
    for (const SBucketObjectVersion& version : page.Versions)
      request.Objects.push_back({version.Key, version.VersionId});
    WaitForFreeSlot(deletes->Tasks, inFlight);
    deletes->Tasks.push_back(DeleteObjects(bucket, request, FreshRetryBudget()));
    if (!page.IsTruncated) break;
    bound.NextPage();
  }
  return pplx::when_all(deletes->Tasks.begin(), deletes->Tasks.end()).then([deletes] {});
}

}  // namespace amazon_rest::s3
