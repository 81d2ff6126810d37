// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/glacier/json_fields.h"

namespace web::http {
class http_response;
}

// Archive uploads to a Glacier vault: results of single and multipart
// uploads, the pages of uploads in progress and of the parts of one upload,
// and the tree hash and size of a whole archive from its parts.
namespace amazon_rest::glacier {

struct SArchiveUploadResult {
  std::string Location;
  std::string ArchiveId;
  std::string TreeHash;

  static SArchiveUploadResult FromResponse(const web::http::http_response& response);
};

struct SMultipartUploadInitResult {
  std::string Location;
  std::string MultipartUploadId;

  static SMultipartUploadInitResult FromResponse(const web::http::http_response& response);
};

struct SMultipartUploadResult {
  std::string Location;
  std::string ArchiveId;

  static SMultipartUploadResult FromResponse(const web::http::http_response& response);
};

struct SUploadPartResult {
  std::uint64_t Size = 0;
  std::uint64_t Offset = 0;
  // Raw 32 bytes.
  std::string TreeHash;
};

struct SMultipartUploadInfo {
  optional_field_t<std::string> ArchiveDescription;
  std::string CreationDate;
  std::string MultipartUploadId;
  std::uint64_t PartSizeInBytes = 0;
  std::string VaultARN;

  static SMultipartUploadInfo FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SMultipartUploadList {
  // Present while more pages follow: the value that asks for the next one.
  optional_field_t<std::string> Marker;
  std::vector<SMultipartUploadInfo> UploadsList;

  static SMultipartUploadList FromJson(const web::json::value& value);
  void Append(const SMultipartUploadList& page);
  std::string ToString() const;
};

struct SPartInfo {
  std::uint64_t Size = 0;
  // Position of the part's first byte within the archive.
  std::uint64_t Offset = 0;
  // Hexadecimal as read from a listing; raw 32 bytes for FromParts.
  std::string TreeHash;
};

struct SMultipartUploadPartsList {
  optional_field_t<std::string> Marker;
  std::vector<SPartInfo> Parts;

  // A part whose byte range ends before it starts fails the page.
  static SMultipartUploadPartsList FromJson(const web::json::value& value);
  void Append(const SMultipartUploadPartsList& page, bool checkTruncated);
};

struct SMultipartUploadArchiveInfo {
  // Raw 32 bytes.
  std::string TreeHash;
  std::uint64_t ArchiveSize = 0;

  static SMultipartUploadArchiveInfo FromParts(const std::vector<SPartInfo>& parts);
};

}  // namespace amazon_rest::glacier
