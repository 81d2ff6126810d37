// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Listing pages of the S3 service as plain records. Texts stay as they
// stand in the XML (dates included); truncated listings are joined page by
// page with Append, which checks that the pages belong together.
namespace amazon_rest::s3 {

struct SBucketInfo {
  std::string Name;
  std::string CreationDate;

  std::string ToString() const;
};

struct SBucketList {
  std::string OwnerID;
  std::string OwnerDisplayName;
  std::vector<SBucketInfo> Buckets;

  static SBucketList FromXml(const std::string& text);
  std::string ToString() const;
};

struct SBucketObject {
  std::string Key;
  std::string LastModified;
  // With its quote marks, as the service sends it.
  std::string ETag;
  std::uint64_t Size = 0;
  std::string StorageClass;

  std::string ToString() const;
};

struct SBucket {
  std::string Name;
  std::string Prefix;
  std::string Delimiter;
  std::string NextContinuationToken;
  bool IsTruncated = false;
  std::vector<SBucketObject> Contents;
  std::vector<std::string> CommonPrefixes;

  static SBucket FromXml(const std::string& text);
  void Append(const SBucket& page, bool check);
  std::string ToString() const;
};

struct SBucketObjectVersion {
  bool IsDeleteMarker = false;
  std::string Key;
  std::string VersionId;
  bool IsLatest = false;
  std::string LastModified;
  std::string ETag;
  std::uint64_t Size = 0;
  std::string StorageClass;

  std::string ToString() const;
};

struct SBucketObjectVersions {
  std::string Name;
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string VersionIdMarker;
  std::string NextKeyMarker;
  std::string NextVersionIdMarker;
  bool IsTruncated = false;
  // Every delete marker of the page first, then every version.
  std::vector<SBucketObjectVersion> Versions;
  std::vector<std::string> CommonPrefixes;

  static SBucketObjectVersions FromXml(const std::string& text);
  void Append(const SBucketObjectVersions& page, bool check);
  std::string ToString() const;
};

struct SMultipartUploadInfo {
  std::string ObjectName;
  std::string UploadId;
  std::string InitiatorID;
  std::string InitiatorDisplayName;
  std::string OwnerID;
  std::string OwnerDisplayName;
  std::string StorageClass;
  std::string Initiated;

  std::string ToString() const;
};

struct SMultipartUploadList {
  std::string BucketName;
  std::vector<SMultipartUploadInfo> Uploads;
  bool IsTruncated = false;
  // Empty when the service leaves them out.
  std::string NextKeyMarker;
  std::string NextUploadIdMarker;

  static SMultipartUploadList FromXml(const std::string& text);
  void Append(const SMultipartUploadList& page);
  std::string ToString() const;
};

// One uploaded part.
struct SUploadResult {
  std::string ETag;
  std::uint64_t PartNumber = 0;
  std::uint64_t Size = 0;

  bool operator==(const SUploadResult&) const = default;
};

struct SMultipartUploadPartsList {
  std::vector<SUploadResult> Parts;
  bool IsTruncated = false;
  std::uint64_t PartNumberMarker = 0;
  // 0 when the service leaves it out.
  std::uint64_t NextPartNumberMarker = 0;

  static SMultipartUploadPartsList FromXml(const std::string& text);
  void Append(const SMultipartUploadPartsList& page, bool check);
};

}  // namespace amazon_rest::s3
