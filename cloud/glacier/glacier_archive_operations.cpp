// SPDX-License-Identifier: GPL-3.0-or-later
// The archive, multipart-upload and upload-listing operations of the
// Glacier client.
#include <cpprest/http_client.h>

#include <memory>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_request.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/listing_bound.h"
#include "cloud/request_body.h"
#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest::glacier {

namespace {

using detail::MakeGlacierRequest;
using detail::ReadHeaderResult;
using detail::ReadJsonResult;
using detail::ReadNoResult;
using detail::VaultPath;
using web::http::http_request;
using web::http::http_response;
using web::http::methods;

// Builds, sends and checks the Glacier requests for whole archives, multipart uploads and their
// listings. A multipart upload runs from MultipartUploadInit, with a part size such as
// CalcPartSize gives, through UploadPart for each piece to MultipartUploadComplete or
// MultipartUploadAbort. Uploads send a tree hash computed from the data, and the hash in the
// service's answer is compared with it. Listings fetch their pages one after another, each marker
// leading to the next page, and deliver a single joined list.
constexpr std::uint64_t kMinCalcPartSize = 33554432;

std::string UploadsPath(const std::string& vaultName) { return VaultPath(vaultName) + "/multipart-uploads"; }

// The id becomes one segment of the request path, so it is checked before it is joined. The
// vault's part is built first, so a bad vault name is reported ahead of a bad id.
std::string UploadPath(const std::string& vaultName, const std::string& uploadId) {
  const std::string uploads = UploadsPath(vaultName);
  CheckPathSegment("upload id", uploadId);
  return uploads + "/" + uploadId;
}

std::string ArchivePath(const std::string& vaultName, const std::string& archiveId) {
  const std::string vault = VaultPath(vaultName);
  CheckPathSegment("archive id", archiveId);
  return vault + "/archives/" + archiveId;
}

// An empty marker stands for the first page and is left out of the query altogether.
http_request MakePageRequest(const std::string& path, const std::string& marker) {
  if (marker.empty()) return MakeGlacierRequest(methods::GET, path);
  return MakeGlacierRequest(methods::GET, path, {{"marker", marker.c_str()}});
}

// Attaches the bytes as the body and gives their payload hash.
std::string AttachBytes(http_request& request, std::vector<std::uint8_t>&& data) {
  // The hash must be taken before the move, because the request body takes over the bytes
  // afterwards.
  const std::string hash = ToHex(CalcSha256(data.data(), data.size()));
  CRequestBody(std::move(data)).AttachTo(request);
  return hash;
}

// A marker that is empty would ask for the first page again, and one equal
// to the marker asked with would ask for the same page: either loops the
// listing for ever.
void CheckNextMarker(const std::string& asked, const std::string& next, const char* listing) {
  if (next.empty()) throw exc::runtime_exc_t("The %1 page carries an empty marker.", std::string(listing));
  // Only an immediate repeat is caught here. A longer cycle, such as markers A, B, A, is left to
  // the listing's bound.
  if (next == asked)
    throw exc::runtime_exc_t("The %1 page repeats the marker '%2' it was asked with.", std::string(listing), next);
}

// These overloads let the page templates count entries although the two list types name their
// vectors differently.
std::size_t EntriesOf(const SMultipartUploadList& list) { return list.UploadsList.size(); }
std::size_t EntriesOf(const SMultipartUploadPartsList& list) { return list.Parts.size(); }

// Fetches the page after `list`'s marker and every later one, appending
// them to `list`; each page is asked for once the one before it is read,
// within the listing's bound of pages and entries.
template <class List, class Fetch>
pplx::task<List> FollowPages(std::shared_ptr<List> list, Fetch fetch, const char* listing,
                             std::shared_ptr<listing_bound_t> bound) {
  // No marker means the last page has been read. The list is moved out into the result, so the
  // shared object must not be used after this.
  if (!list->Marker) return pplx::task_from_result(std::move(*list));
  const std::string marker = GetOptionalValue(list->Marker);
  // Counted before the fetch, so that a listing past its bound stops without sending another
  // request.
  bound->NextPage();
  return fetch(marker).then([list, fetch, marker, listing, bound](http_response response) {
    List page = List::FromJson(ReadJsonBody(response));
    if (page.Marker) CheckNextMarker(marker, GetOptionalValue(page.Marker), listing);
    if constexpr (std::is_same_v<List, SMultipartUploadPartsList>) {
      list->Append(page, true);
    } else {
      list->Append(page);
    }
    bound->Keeping(EntriesOf(*list));
    // This starts the next fetch and returns its task, which the continuation unwraps, so the
    // caller's task completes once the last page is appended. Markers "a", then "b", then none
    // make three requests in all, the first of them without a marker.
    return FollowPages(list, fetch, listing, bound);
  });
}

// `what` names the listing in the errors of its bound.
template <class List, class Fetch>
pplx::task<List> ReadAllPages(Fetch fetch, const char* listing, const std::string& what) {
  return fetch(std::string()).then([fetch, listing, what](http_response response) {
    auto list = std::make_shared<List>(List::FromJson(ReadJsonBody(response)));
    // The first page was asked for without a marker, so the only fault that can show here is an
    // empty one.
    if (list->Marker) CheckNextMarker("", GetOptionalValue(list->Marker), listing);
    return FollowPages(list, fetch, listing, std::make_shared<listing_bound_t>(what));
  });
}

}  // namespace

// Gives the smallest size, doubling from 32 MiB, with which the archive fits into
// kMaxPartsPerUpload parts. A need of 40 MiB per part gives 64 MiB, and small or empty archives
// stay at 32 MiB. The result is a power of two, as MultipartUploadInit demands.
std::uint64_t CalcPartSize(std::uint64_t archiveSize) {
  if (archiveSize > kMaxArchiveSize)
    throw exc::runtime_exc_t("Archive is too large ([%1] bytes), Amazons Glacier supports 40 TiB objects at most",
                             util::to_str(archiveSize));
  // Divides rounding up, without a sum that could overflow: one byte more than kMaxPartsPerUpload
  // needs parts of 2 bytes.
  const std::uint64_t need = archiveSize / kMaxPartsPerUpload + (archiveSize % kMaxPartsPerUpload != 0 ? 1 : 0);
  std::uint64_t partSize = kMinCalcPartSize;
  while (partSize < need) partSize *= 2;
  // The doubling has no cap of its own, so the limit is applied to its result.
  if (partSize > kMaxPartSize)
    throw exc::runtime_exc_t("Part size is too large ([%1] bytes) for archive with size = [%2]", util::to_str(partSize),
                             util::to_str(archiveSize));
  return partSize;
}

pplx::task<SArchiveUploadResult> CAmazonGlacierRestApiClient::UploadArchive(const SArchiveData& archive) const {
  http_request request = MakeGlacierRequest(methods::POST, VaultPath(archive.VaultName) + "/archives");
  const std::string treeHash = ToHex(CalcTreeHash(archive.Data));
  request.headers().add(U("x-amz-sha256-tree-hash"), ToLibText(treeHash));
  if (!archive.ArchiveDescription.empty())
    request.headers().add(U("x-amz-archive-description"), ToLibText(archive.ArchiveDescription));
  // The archive belongs to the caller and is const, while AttachBytes consumes its vector, so a
  // copy is sent. The data is then in memory twice, which matters for large archives.
  std::vector<std::uint8_t> copy = archive.Data;
  const std::string hash = AttachBytes(request, std::move(copy));
  // The comparison that follows makes no exception for an empty hash, whereas UploadPart and
  // MultipartUploadComplete skip theirs when the answer carries none.
  return ReadHeaderResult<SArchiveUploadResult>(MakeRequest(std::move(request), hash))
      .then([treeHash](SArchiveUploadResult result) {
        // What the service computed over the bytes it received and stored.
        if (result.TreeHash != treeHash)
          throw exc::runtime_exc_t(
              "The service stored the archive with tree hash '%1', but the data sent has tree hash '%2'.",
              result.TreeHash, treeHash);
        return result;
      });
}

pplx::task<void> CAmazonGlacierRestApiClient::DeleteArchive(const std::string& vaultName,
                                                            const std::string& archiveId) const {
  // The path is built before any task exists, so a bad id throws at the call and not through the
  // returned task.
  return ReadNoResult(MakeRequest(MakeGlacierRequest(methods::DEL, ArchivePath(vaultName, archiveId)), ""));
}

pplx::task<SMultipartUploadInitResult> CAmazonGlacierRestApiClient::MultipartUploadInit(
    const std::string& vaultName, std::uint64_t partSize, const std::string& archiveDescription) const {
  // One unsigned comparison tests both ends of the range. A size below the minimum wraps round to
  // a huge number: 0 minus 1 MiB becomes 2^64 - 1048576, far above the right-hand side.
  if (partSize - kMinPartSize > kMaxPartSize - kMinPartSize)
    throw exc::runtime_exc_t("Part size must be >= 1048576 (1 MiB), and <= 4 GiB");
  if (!IsPowerOfTwo(partSize))
    throw exc::runtime_exc_t("Part size must a power of two (1, 2, 4, 8, 16 MiB, etc., to 4 GiB)");
  http_request request = MakeGlacierRequest(methods::POST, UploadsPath(vaultName));
  request.headers().add(U("x-amz-part-size"), ToLibText(util::to_str(partSize)));
  if (!archiveDescription.empty()) request.headers().add(U("x-amz-archive-description"), ToLibText(archiveDescription));
  return ReadHeaderResult<SMultipartUploadInitResult>(MakeRequest(std::move(request), ""));
}

pplx::task<SUploadPartResult> CAmazonGlacierRestApiClient::UploadPart(const std::string& vaultName,
                                                                      const std::string& uploadId, std::uint64_t offset,
                                                                      std::vector<std::uint8_t>&& data) const {
  http_request request = MakeGlacierRequest(methods::PUT, UploadPath(vaultName, uploadId));
  // Size and tree hash are recorded while data still holds the bytes; AttachBytes moves them away
  // below. Headers that depend on the data must also be set before that.
  SUploadPartResult result{data.size(), offset, CalcTreeHash(data)};
  request.headers().add(U("Content-Range"), ToLibText(MakeContentRangeHeader(offset, data.size())));
  request.headers().add(U("x-amz-sha256-tree-hash"), ToLibText(ToHex(result.TreeHash)));
  const std::string hash = AttachBytes(request, std::move(data));
  return MakeRequest(std::move(request), hash).then([result](http_response response) {
    CheckErrorResponse(response);
    // An answer without the hash header is accepted as it is; a hash that is present must match
    // the one sent.
    const std::string stored = GetResponseHeaderOrDefault(response, "x-amz-sha256-tree-hash", "");
    if (!stored.empty() && stored != ToHex(result.TreeHash))
      throw exc::runtime_exc_t(
          "The service stored the part at offset %1 with tree hash '%2', but the part sent has tree hash '%3'.",
          util::to_str(result.Offset), stored, ToHex(result.TreeHash));
    // The caller gets the locally computed hash in binary form, together with the part's offset
    // and size.
    return result;
  });
}

pplx::task<SMultipartUploadResult> CAmazonGlacierRestApiClient::MultipartUploadComplete(
    const std::string& vaultName, const std::string& uploadId, const SMultipartUploadArchiveInfo& info) const {
  // The hash and size in info describe the whole archive, not its last part. Both are taken as
  // given: nothing here recomputes them from the parts.
  http_request request = MakeGlacierRequest(methods::POST, UploadPath(vaultName, uploadId));
  request.headers().add(U("x-amz-sha256-tree-hash"), ToLibText(ToHex(info.TreeHash)));
  request.headers().add(U("x-amz-archive-size"), ToLibText(util::to_str(info.ArchiveSize)));
  // Kept as text for the continuation, which may run after this call has returned, when the
  // caller's info may no longer exist.
  const std::string treeHash = ToHex(info.TreeHash);
  return MakeRequest(std::move(request), "").then([treeHash](http_response response) {
    CheckErrorResponse(response);
    SMultipartUploadResult result = SMultipartUploadResult::FromResponse(response);
    const std::string stored = GetResponseHeaderOrDefault(response, "x-amz-sha256-tree-hash", "");
    if (!stored.empty() && stored != treeHash)
      throw exc::runtime_exc_t("The service assembled the archive with tree hash '%1', but its parts give '%2'.",
                               stored, treeHash);
    return result;
  });
}

pplx::task<void> CAmazonGlacierRestApiClient::MultipartUploadAbort(const std::string& vaultName,
                                                                   const std::string& uploadId) const {
  return ReadNoResult(MakeRequest(MakeGlacierRequest(methods::DEL, UploadPath(vaultName, uploadId)), ""));
}

pplx::task<http_response> CAmazonGlacierRestApiClient::MakeMultipartUploadGetListRequest(
    const std::string& vaultName, const std::string& marker) const {
  // The answer is limited to kMaxJsonResultBytes. The response goes on with its body unparsed, and
  // the page readers turn it into a list.
  return MakeRequest(MakePageRequest(UploadsPath(vaultName), marker), "", kMaxJsonResultBytes)
      .then([](http_response response) {
        // The status is checked before the response is handed on, so an error answer is not parsed
        // as a page.
        CheckErrorResponse(response);
        return response;
      });
}

pplx::task<http_response> CAmazonGlacierRestApiClient::MakeMultipartUploadGetPartsListRequest(
    const std::string& vaultName, const std::string& uploadId, const std::string& marker) const {
  // Completing and aborting use this same path. The method tells them apart: GET lists the parts,
  // POST completes the upload and DELETE aborts it.
  return MakeRequest(MakePageRequest(UploadPath(vaultName, uploadId), marker), "", kMaxJsonResultBytes)
      .then([](http_response response) {
        CheckErrorResponse(response);
        return response;
      });
}

pplx::task<SMultipartUploadList> CAmazonGlacierRestApiClient::MultipartUploadGetList(
    const std::string& vaultName) const {
  // Checked here, so that a bad name throws at the call like every request.
  UploadsPath(vaultName);
  // The lambda keeps this and is called again for each later page, so the client must outlive the
  // returned task.
  auto fetch = [this, vaultName](const std::string& marker) {
    return MakeMultipartUploadGetListRequest(vaultName, marker);
  };
  return ReadAllPages<SMultipartUploadList>(fetch, "multipart uploads",
                                            util::str_format("multipart uploads listing of vault '%1'", vaultName));
}

pplx::task<SMultipartUploadPartsList> CAmazonGlacierRestApiClient::MultipartUploadGetPartsList(
    const std::string& vaultName, const std::string& uploadId) const {
  // Called for its checks alone, with the result dropped: a bad vault name or upload id throws
  // here, before any task is started.
  UploadPath(vaultName, uploadId);
  auto fetch = [this, vaultName, uploadId](const std::string& marker) {
    return MakeMultipartUploadGetPartsListRequest(vaultName, uploadId, marker);
  };
  return ReadAllPages<SMultipartUploadPartsList>(
             fetch, "multipart upload parts",
             util::str_format("parts listing of upload '%1' of vault '%2'", uploadId, vaultName))
      .then([](SMultipartUploadPartsList list) {
        // The listing carries tree hashes as hex text. They are turned into the binary form that
        // UploadPart returns, so 64 hex digits must become 32 bytes; a single part of another
        // length fails the whole listing.
        for (SPartInfo& part : list.Parts) {
          part.TreeHash = HexToBytes(part.TreeHash);
          if (part.TreeHash.size() != kTreeHashDigestSize)
            throw exc::runtime_exc_t("A listed part's tree hash is %1 bytes long, not 32.",
                                     util::to_str(part.TreeHash.size()));
        }
        return list;
      });
}

pplx::task<bool> CAmazonGlacierRestApiClient::IsMultipartUploadIdAlive(const std::string& vaultName,
                                                                       const std::string& uploadId) const {
  // All pages of the vault's listing are fetched before the search begins, even if the id is on
  // the first one, so the cost grows with the number of open uploads. A failed listing comes out
  // as an exception from the task, not as false.
  return MultipartUploadGetList(vaultName).then([uploadId](const SMultipartUploadList& list) {
    for (const SMultipartUploadInfo& upload : list.UploadsList)
      if (upload.MultipartUploadId == uploadId) return true;
    return false;
  });
}

}  // namespace amazon_rest::glacier
