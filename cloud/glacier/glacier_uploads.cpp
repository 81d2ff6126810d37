// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_uploads.h"

#include <cpprest/http_msg.h>

#include <limits>

#include "cloud/glacier_tree_hash.h"
#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace amazon_rest::glacier {

namespace {

// Reserving first limits the append to one allocation. The two lists must be different objects,
// because insert may not be given a range of its own vector.
template <class T>
void AppendEntries(std::vector<T>& to, const std::vector<T>& from) {
  to.reserve(to.size() + from.size());
  to.insert(to.end(), from.begin(), from.end());
}

// The range "0-4194303" gives offset 0 and size 4194304; "0-0" is a part of one byte.
SPartInfo ReadPart(const web::json::value& element) {
  const web::json::object& part = element.as_object();
  const std::string range = FromLibText(part.at(U("RangeInBytes")).as_string());
  const SByteRange bytes = ParseByteRange(range);
  // Positions are inclusive: a range that ends before it starts, or spans
  // every position, has no size to hold.
  if (bytes.last < bytes.first || bytes.last - bytes.first == std::numeric_limits<std::uint64_t>::max()) {
    throw exc::runtime_exc_t(util::str_format("The byte range '%1' of a part is not a valid range.", range));
  }
  // Adding one cannot overflow here, since the only difference for which it would was refused
  // above. Without that test the size would wrap to zero, which CountContiguous takes for a part
  // that is not there.
  return SPartInfo{bytes.last - bytes.first + 1, bytes.first, FromLibText(part.at(U("SHA256TreeHash")).as_string())};
}

}  // namespace

// Everything is read from headers; the body plays no role. TreeHash is the digest the service
// reports, which a caller can compare with the one computed from the data sent.
SArchiveUploadResult SArchiveUploadResult::FromResponse(const web::http::http_response& response) {
  return ReadHeaderRecord("SArchiveUploadResult", [&] {
    SArchiveUploadResult result;
    result.Location = GetResponseHeader(response, "Location");
    result.ArchiveId = GetResponseHeader(response, "x-amz-archive-id");
    result.TreeHash = GetResponseHeader(response, "x-amz-sha256-tree-hash");
    return result;
  });
}

// The id read here is what CAmazonGlacierRestApiMultipartUpload::Init stores and sends with each
// later request of the upload.
SMultipartUploadInitResult SMultipartUploadInitResult::FromResponse(const web::http::http_response& response) {
  return ReadHeaderRecord("SMultipartUploadInitResult", [&] {
    SMultipartUploadInitResult result;
    result.Location = GetResponseHeader(response, "Location");
    result.MultipartUploadId = GetResponseHeader(response, "x-amz-multipart-upload-id");
    return result;
  });
}

// No tree hash is read here, unlike for an archive sent in one request: for a multipart upload it
// goes the other way, in the completion request that FromParts prepares.
SMultipartUploadResult SMultipartUploadResult::FromResponse(const web::http::http_response& response) {
  return ReadHeaderRecord("SMultipartUploadResult", [&] {
    SMultipartUploadResult result;
    result.Location = GetResponseHeader(response, "Location");
    result.ArchiveId = GetResponseHeader(response, "x-amz-archive-id");
    return result;
  });
}

// The description is the one optional field, as an upload can be started without it.
SMultipartUploadInfo SMultipartUploadInfo::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SMultipartUploadInfo", [&] {
    const json_members_t fields = value.as_object();
    SMultipartUploadInfo upload;
    GetOptionalString(fields, "ArchiveDescription", upload.ArchiveDescription);
    GetRequiredString(fields, "CreationDate", upload.CreationDate);
    GetRequiredString(fields, "MultipartUploadId", upload.MultipartUploadId);
    upload.PartSizeInBytes = GetRequiredUInt64(fields, "PartSizeInBytes");
    GetRequiredString(fields, "VaultARN", upload.VaultARN);
    return upload;
  });
}

std::string SMultipartUploadInfo::ToString() const {
  return util::str_format_numbered(
      "Archive Description: '%1', Creation Date: '%2', Multipart Upload Id: '%3', Part SizeInBytes: %4, VaultARN: "
      "'%5'",
      OptionalText(ArchiveDescription), CreationDate, MultipartUploadId, util::to_str(PartSizeInBytes), VaultARN);
}

// Marker names the point where the next page starts and is absent on the last page. The list
// itself is read with at(), which throws when the member is missing, so a malformed answer fails
// and does not pass for an empty list.
SMultipartUploadList SMultipartUploadList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SMultipartUploadList", [&] {
    const json_members_t fields = value.as_object();
    SMultipartUploadList list;
    GetOptionalString(fields, "Marker", list.Marker);
    for (const web::json::value& upload : value.at(U("UploadsList")).as_array()) {
      list.UploadsList.push_back(SMultipartUploadInfo::FromJson(upload));
    }
    return list;
  });
}

// The marker is replaced after the entries are in, so it belongs to the last page held. If copying
// the entries fails, the old marker stays and the same page can be asked for again.
void SMultipartUploadList::Append(const SMultipartUploadList& page) {
  try {
    AppendEntries(UploadsList, page.UploadsList);
    Marker = page.Marker;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append content to SMultipartUploadList", e);
  }
}

std::string SMultipartUploadList::ToString() const {
  return DescribeList("Marker: " + OptionalText(Marker) + "\nUploads List:", UploadsList);
}

// Parts stay in the order the service listed them; CAmazonGlacierRestApiMultipartUpload::Resume
// sorts them by offset itself. One bad range fails the whole page.
SMultipartUploadPartsList SMultipartUploadPartsList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SMultipartUploadPartsList", [&] {
    const json_members_t fields = value.as_object();
    SMultipartUploadPartsList list;
    GetOptionalString(fields, "Marker", list.Marker);
    for (const web::json::value& part : value.at(U("Parts")).as_array()) list.Parts.push_back(ReadPart(part));
    return list;
  });
}

void SMultipartUploadPartsList::Append(const SMultipartUploadPartsList& page, bool checkTruncated) {
  try {
    // A list without a marker is already complete, so a further page would not belong to it. A
    // fresh list has no marker either, so its first page must be appended with checkTruncated
    // false.
    if (checkTruncated && !Marker)
      throw exc::runtime_exc_t("Appending content to non-truncated SMultipartUploadPartsList");
    AppendEntries(Parts, page.Parts);
    Marker = page.Marker;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append content to SMultipartUploadPartsList", e);
  }
}

// The parts must be in archive order without gaps, which Complete checks before it calls this.
// Sizes 8, 8 and 5 give an ArchiveSize of 21.
SMultipartUploadArchiveInfo SMultipartUploadArchiveInfo::FromParts(const std::vector<SPartInfo>& parts) {
  SMultipartUploadArchiveInfo info;
  std::vector<std::string> digests;
  digests.reserve(parts.size());
  for (const SPartInfo& part : parts) {
    info.ArchiveSize += part.Size;
    digests.push_back(part.TreeHash);
  }
  // The archive's tree hash is built from the part digests, so the data need not be read again.
  // The order of the digests matters: swapping two different ones gives another hash, which the
  // service would refuse.
  info.TreeHash = CombineTreeHashes(digests);
  return info;
}

}  // namespace amazon_rest::glacier
