// SPDX-License-Identifier: GPL-3.0-or-later
// Multipart uploads of the S3 client and their listings.
#include "cloud/listing_bound.h"
#include "cloud/response_text.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/base64.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest::s3 {

namespace {

using web::http::http_response;
using methods = web::http::methods;

// A stored part's ETag is the MD5 of its bytes unless the service encrypts
// them with a key of KMS or of the customer.
bool IsEtagMd5(const http_response& response) {
  // A prefix test, so "aws:kms:dsse" counts as KMS too. "AES256" or a missing header does not
  // match, and the ETag stays comparable unless a customer key is named below.
  const std::string encryption = GetResponseHeaderOrDefault(response, "x-amz-server-side-encryption", "");
  if (encryption.rfind("aws:kms", 0) == 0) return false;
  return GetResponseHeaderOrDefault(response, "x-amz-server-side-encryption-customer-algorithm", "").empty();
}

// Number 0 is refused as well, since S3 counts parts from 1. Both part uploads call this first, so
// a bad number costs no request.
void CheckPartNumber(std::uint64_t partNumber) {
  if (partNumber < 1 || partNumber > kMaxPartCount)
    throw exc::runtime_exc_t("PartNumber = '%1', must be in range [1;10000] inclusive", std::to_string(partNumber));
}

}  // namespace

// Starts an upload. The upload id in the answer ties the later calls together: parts are sent with
// UploadPart or UploadPartCopy, their results go to MultipartUploadFinish, and
// MultipartUploadAbort drops the upload instead.
pplx::task<SMultipartUploadInit> CAmazonS3RestApiClient::MultipartUploadInit(const std::string& bucket,
                                                                             const std::string& key,
                                                                             EObjectStorageClass storageClass) {
  const std::string storageClassText = ToString(storageClass);
  auto builder = MakeObjectUriBuilder(bucket, key);
  builder.append_query(U("uploads"), false);
  auto request = MakeHttpRequest(methods::POST, builder, bucket);
  request.headers().add(U("x-amz-storage-class"), ToLibText(storageClassText));
  return MakeRequest(request, ERequestTypes::MultipartUploadInit, CRequestBody(), "")
      .then([](http_response response) { return ReadResponseText(response); })
      .then([](const std::string& text) { return SMultipartUploadInit::FromXml(text); });
}

// Sends one part from memory and checks the answer against the MD5 of what was sent. The digests
// are computed before the request starts, so the caller must leave the buffer unchanged until the
// task ends.
pplx::task<SUploadResult> CAmazonS3RestApiClient::UploadPart(const std::string& bucket, const std::string& key,
                                                             const std::string& uploadId, std::uint64_t partNumber,
                                                             std::shared_ptr<cnt::array_t<char>> data) {
  CheckPartNumber(partNumber);
  if (!data)
    throw exc::runtime_exc_t("UploadPart: no data buffer for part %1 of object '%2'", std::to_string(partNumber), key);
  auto builder = MakeObjectUriBuilder(bucket, key);
  AppendQueryParameter(builder, "partNumber", std::to_string(partNumber));
  AppendQueryParameter(builder, "uploadId", uploadId);
  auto request = MakeHttpRequest(methods::PUT, builder, bucket);
  const std::uint64_t size = data->size();
  request.headers().add(web::http::header_names::content_length, ToLibText(std::to_string(size)));
  // The raw 16 bytes are needed in two forms: base64 (24 characters) for the Content-MD5 header
  // and 32 hex digits for the comparison with the ETag.
  const std::string md5 = CalcMd5(*data);
  request.headers().add(U("Content-MD5"), ToLibText(util::base64_encode(md5.data(), md5.size())));
  const std::string payloadHash = CalcSha256Hex(*data);
  // The continuation holds data too, which keeps the buffer alive until the answer has been
  // handled.
  return MakeRequest(request, ERequestTypes::UploadPart, CRequestBody(data, m_throttling), payloadHash)
      .then([data, partNumber, size, md5, key](http_response response) {
        // Kept with its quotes: the completion sends it back unchanged.
        const std::string etag = GetResponseHeader(response, "ETag");
        // Appended, not put in front of a temporary: GCC 12 sees an overlong copy in the inlined
        // insert of '"\"" + text' (a false -Wstringop-overflow).
        std::string quotedMd5(1, '"');
        quotedMd5.append(ToHex(md5)).append(1, '"');
        // Compared with the quotes, as the header carries them. Under KMS or customer keys the
        // ETag is no MD5, and the comparison would reject good parts.
        if (IsEtagMd5(response) && etag != quotedMd5)
          throw exc::runtime_exc_t(
              "The service stored part %1 of object '%2' with ETag %3, which is not the MD5 \"%4\" of the part sent",
              std::to_string(partNumber), key, etag, ToHex(md5));
        return SUploadResult{etag, partNumber, size};
      });
}

// Has the service copy a part from another object, so the bytes do not pass through this client
// and there is no local MD5 to compare. The new ETag comes in the XML body rather than in a
// header.
pplx::task<SUploadResult> CAmazonS3RestApiClient::UploadPartCopy(const std::string& bucket, const std::string& key,
                                                                 const std::string& uploadId, std::uint64_t partNumber,
                                                                 const std::string& sourceBucket,
                                                                 const std::string& sourceKey, std::uint64_t offset,
                                                                 std::uint64_t size) {
  CheckPartNumber(partNumber);
  auto builder = MakeObjectUriBuilder(bucket, key);
  AppendQueryParameter(builder, "partNumber", std::to_string(partNumber));
  AppendQueryParameter(builder, "uploadId", uploadId);
  auto request = MakeHttpRequest(methods::PUT, builder, bucket);
  request.headers().add(U("x-amz-copy-source"), ToLibText(UriEncode(sourceBucket + "/" + sourceKey, false)));
  // Offset 0 with size 0 means the whole source object and sends no range. Offset 0 with size 100
  // still sends one, because either value being non-zero is enough.
  if (offset != 0 || size != 0) request.headers().add(U("x-amz-copy-source-range"), ToLibText(MakeByteRangeHeader(offset, size)));
  return MakeRequest(request, ERequestTypes::UploadPartCopy, CRequestBody(), "")
      .then([](http_response response) { return ReadResponseText(response); })
      .then([partNumber, size](const std::string& text) {
        return SUploadResult{SMultipartUploadPartCopyResult::FromXml(text).ETag, partNumber, size};
      });
}

// Drops the body of a successful answer. A failed request skips the continuation and reaches the
// caller through the task.
pplx::task<void> CAmazonS3RestApiClient::MultipartUploadAbort(const std::string& bucket, const std::string& key,
                                                              const std::string& uploadId) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  AppendQueryParameter(builder, "uploadId", uploadId);
  return MakeRequest(MakeHttpRequest(methods::DEL, builder, bucket), ERequestTypes::MultipartUploadAbort,
                     CRequestBody(), "")
      .then([](http_response) {});
}

// Joins the uploaded parts into the object. The list should hold the results of UploadPart and
// UploadPartCopy with their ETags as received. S3 expects the parts in ascending order of number,
// and this method hands them to ToXml as given.
pplx::task<SMultipartUploadResult> CAmazonS3RestApiClient::MultipartUploadFinish(const std::string& bucket,
                                                                                 const std::string& key,
                                                                                 const std::string& uploadId,
                                                                                 const SUploadResultList& parts) {
  std::string document = parts.ToXml();
  auto builder = MakeObjectUriBuilder(bucket, key);
  AppendQueryParameter(builder, "uploadId", uploadId);
  // Hashed in a statement of its own, because the next one moves the document away and the order
  // in which arguments are evaluated is not fixed.
  const std::string payloadHash = ToHex(CalcSha256(document));
  return MakeRequest(MakeHttpRequest(methods::POST, builder, bucket), ERequestTypes::MultipartUploadFinish,
                     CRequestBody(std::move(document)), payloadHash)
      .then([](http_response response) { return ReadResponseText(response); })
      .then([](const std::string& text) { return SMultipartUploadResult::FromXml(text); });
}

// Asks for one page. Empty markers are left out, which makes it the first page; S3 heeds the
// upload id marker only together with a key marker.
pplx::task<http_response> CAmazonS3RestApiClient::MakeMultipartUploadGetListRequest(const std::string& bucket,
                                                                                    const std::string& prefix,
                                                                                    const std::string& keyMarker,
                                                                                    const std::string& uploadIdMarker) {
  auto builder = MakeBucketUriBuilder(bucket);
  builder.append_query(U("uploads"), false);
  if (!prefix.empty()) AppendQueryParameter(builder, "prefix", prefix);
  if (!keyMarker.empty()) AppendQueryParameter(builder, "key-marker", keyMarker);
  if (!uploadIdMarker.empty()) AppendQueryParameter(builder, "upload-id-marker", uploadIdMarker);
  return MakeRequest(MakeHttpRequest(methods::GET, builder, bucket), ERequestTypes::MultipartUploadGetList,
                     CRequestBody(), "");
}

// Joins all pages into one list. The first page is awaited as a task, but further ones are fetched
// with blocking get() calls inside the continuation, which holds its thread until the last page is
// in. The prefix matches the start of keys, so uploads of longer keys are listed as well.
pplx::task<SMultipartUploadList> CAmazonS3RestApiClient::MultipartUploadGetList(const std::string& bucket,
                                                                                const std::string& prefix) {
  return MakeMultipartUploadGetListRequest(bucket, prefix, "", "").then([this, bucket, prefix](http_response response) {
    SMultipartUploadList list = SMultipartUploadList::FromXml(ReadResponseText(response).get());
    std::string keyMarker;
    std::string uploadIdMarker;
    listing_bound_t bound(util::str_format("multipart upload listing of bucket '%1' and key '%2'", bucket, prefix));
    while (list.IsTruncated) {
      // A page that does not move its markers would be asked for again for ever.
      if ((list.NextKeyMarker.empty() && list.NextUploadIdMarker.empty()) ||
          (list.NextKeyMarker == keyMarker && list.NextUploadIdMarker == uploadIdMarker))
        throw exc::runtime_exc_t(
            "The multipart upload listing of bucket '%1' and key '%2' is truncated but its next markers do not move "
            "(key marker '%3', upload id marker '%4')",
            bucket, prefix, list.NextKeyMarker, list.NextUploadIdMarker);
      // The next request is made with these markers, and the check above compares them with what
      // that page answers. If (k, 5) is answered with (k, 7) the loop goes on; with (k, 5) again
      // it throws.
      keyMarker = list.NextKeyMarker;
      uploadIdMarker = list.NextUploadIdMarker;
      bound.NextPage();
      const http_response page = MakeMultipartUploadGetListRequest(bucket, prefix, keyMarker, uploadIdMarker).get();
      // The loop test and the marker check read list again, so Append has to take over the page's
      // truncation flag and markers along with its uploads.
      list.Append(SMultipartUploadList::FromXml(ReadResponseText(page).get()));
      bound.Keeping(list.Uploads.size());
    }
    return list;
  });
}

// Marker 0 is left out of the query and asks for the first page; part numbers start at 1, so it
// cannot be mistaken for a real one.
pplx::task<http_response> CAmazonS3RestApiClient::MakeMultipartUploadGetPartsListRequest(
    const std::string& bucket, const std::string& key, const std::string& uploadId, std::uint64_t partNumberMarker) {
  auto builder = MakeObjectUriBuilder(bucket, key);
  AppendQueryParameter(builder, "uploadId", uploadId);
  if (partNumberMarker != 0) AppendQueryParameter(builder, "part-number-marker", std::to_string(partNumberMarker));
  return MakeRequest(MakeHttpRequest(methods::GET, builder, bucket), ERequestTypes::MultipartUploadGetPartsList,
                     CRequestBody(), "");
}

// Fetches the first page and leaves the rest to the two Process methods: one parses the text, the
// other asks for further pages until one is not truncated.
pplx::task<SUploadResultList> CAmazonS3RestApiClient::MultipartUploadGetPartsList(const std::string& bucket,
                                                                                  const std::string& key,
                                                                                  const std::string& uploadId) {
  return MakeMultipartUploadGetPartsListRequest(bucket, key, uploadId, 0)
      .then([this, bucket, key, uploadId](http_response response) {
        return ProcessMultipartUploadGetPartsListResponse(bucket, key, uploadId, response);
      });
}

pplx::task<SUploadResultList> CAmazonS3RestApiClient::ProcessMultipartUploadGetPartsListResponse(
    const std::string& bucket, const std::string& key, const std::string& uploadId, http_response response) {
  return ReadResponseText(response).then([this, bucket, key, uploadId](const std::string& text) {
    return ProcessMultipartUploadGetPartsListResponseRecursive(bucket, key, uploadId,
                                                               SMultipartUploadPartsList::FromXml(text));
  });
}

// Each round adds one page to the list and passes it on. With 2500 parts numbered from 1 and pages
// of 1000, the markers asked with are 0, 1000 and 2000, and the third page ends the recursion.
// Unlike MultipartUploadGetList, it waits for pages by chaining tasks, not with get().
pplx::task<SUploadResultList> CAmazonS3RestApiClient::ProcessMultipartUploadGetPartsListResponseRecursive(
    const std::string& bucket, const std::string& key, const std::string& uploadId, SMultipartUploadPartsList list) {
  if (!list.IsTruncated) return pplx::task_from_result(SUploadResultList{std::move(list.Parts)});
  // A marker that does not move past the one asked with repeats the page for ever.
  if (list.NextPartNumberMarker <= list.PartNumberMarker)
    throw exc::runtime_exc_t(
        "The parts listing of upload '%1' of bucket '%2' and key '%3' is truncated but its next part number marker %4 "
        "does not move past %5",
        uploadId, bucket, key, std::to_string(list.NextPartNumberMarker), std::to_string(list.PartNumberMarker));
  // Markers that keep rising would list for ever; an upload holds no part
  // beyond the last number there is.
  if (list.NextPartNumberMarker >= kMaxPartCount)
    throw exc::runtime_exc_t(
        "The parts listing of upload '%1' of bucket '%2' and key '%3' is truncated at part number %4, where no upload "
        "has more",
        uploadId, bucket, key, std::to_string(list.NextPartNumberMarker));
  return MakeMultipartUploadGetPartsListRequest(bucket, key, uploadId, list.NextPartNumberMarker)
      .then([](http_response page) { return ReadResponseText(page); })
      .then([this, bucket, key, uploadId, list](const std::string& text) {
        // The captured list is const in this lambda, so the pages are joined in a copy, which is
        // then moved into the next round.
        SMultipartUploadPartsList joined = list;
        joined.Append(SMultipartUploadPartsList::FromXml(text), true);
        // Returning the task makes the outer one end only when the innermost round has, with its
        // result or its exception.
        return ProcessMultipartUploadGetPartsListResponseRecursive(bucket, key, uploadId, std::move(joined));
      });
}

// Looks the id up among the unfinished uploads. The key serves as a prefix, so "a/b" also lists
// uploads of "a/bc", and the id comparison picks the right one. A finished or aborted upload is no
// longer listed and gives false; a failed listing is an exception, not false.
pplx::task<bool> CAmazonS3RestApiClient::IsMultipartUploadIdAlive(const std::string& bucket, const std::string& key,
                                                                  const std::string& uploadId) {
  return MultipartUploadGetList(bucket, key).then([uploadId](const SMultipartUploadList& list) {
    for (const SMultipartUploadInfo& upload : list.Uploads)
      if (upload.UploadId == uploadId) return true;
    return false;
  });
}

}  // namespace amazon_rest::s3
