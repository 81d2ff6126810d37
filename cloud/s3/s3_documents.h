// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/s3/s3_listings.h"
#include "cloud/s3/s3_values.h"

// Request bodies the S3 client sends and the small documents it receives:
// bucket settings, multipart results, multi-object delete and errors.
namespace amazon_rest::s3 {

struct SBucketRegion {
  // "us-east-1" for the empty constraint, "eu-west-1" for the legacy "EU".
  std::string Region;

  static SBucketRegion FromXml(const std::string& text);
  std::string ToString() const;
};

struct SBucketVersioning {
  SBucketVersioning() = default;
  explicit SBucketVersioning(EBucketVersioningStatus status) : Status(status) {}

  EBucketVersioningStatus Status = EBucketVersioningStatus::None;

  static SBucketVersioning FromXml(const std::string& text);
  std::string ToXml() const;
};

struct SBucketObjectLockConfig {
  SBucketObjectLockConfig() = default;
  SBucketObjectLockConfig(bool objectLockEnabled, EObjectLockMode mode, std::uint64_t days, bool isDays,
                          std::uint64_t years)
      : ObjectLockEnabled(objectLockEnabled), Mode(mode), Days(days), IsDays(isDays), Years(years) {}

  bool ObjectLockEnabled = false;
  EObjectLockMode Mode = EObjectLockMode::None;
  std::uint64_t Days = 0;
  // The default retention is counted in Days, else in Years.
  bool IsDays = true;
  std::uint64_t Years = 0;

  bool operator==(const SBucketObjectLockConfig&) const = default;

  static SBucketObjectLockConfig FromXml(const std::string& text);
  std::string ToXml() const;
};

struct SBucketLifecycleRule {
  std::string ID;
  std::string Prefix;
  bool Enabled = false;
  std::uint32_t Days = 0;
  std::string StorageClass;

  std::string ToString() const;
};

struct SBucketLifecycle {
  std::vector<SBucketLifecycleRule> Rules;

  std::string ToXml() const;
  std::string ToString() const;
};

// One rule moving everything under `prefix` to "GLACIER" after `days`, with a new braced GUID as its ID.
SBucketLifecycle MakeArchiveRule(const std::string& prefix, std::uint32_t days);

struct SMultipartUploadInit {
  std::string BucketName;
  // The object key.
  std::string Name;
  std::string UploadId;

  static SMultipartUploadInit FromXml(const std::string& text);
  std::string ToString() const;
};

// The parts that complete an upload.
struct SUploadResultList {
  std::vector<SUploadResult> Parts;

  std::string ToXml() const;
};

struct SMultipartUploadResult {
  std::string Location;
  std::string BucketName;
  std::string Name;
  std::string ETag;

  static SMultipartUploadResult FromXml(const std::string& text);
  std::string ToString() const;
};

struct SMultipartUploadPartCopyResult {
  std::string ETag;

  static SMultipartUploadPartCopyResult FromXml(const std::string& text);
};

struct SObjectVersionKey {
  std::string Key;
  // Empty when no particular version is meant.
  std::string VersionId;
};

struct SMultiObjectDeleteRequest {
  std::vector<SObjectVersionKey> Objects;

  std::string ToXml() const;
};

// One key the service failed to delete.
struct SMultiObjectDeleteResponse {
  std::string Key;
  std::string VersionId;
  std::string Code;
  std::string Message;
};

// The keys one multi-object delete request failed to delete.
struct SMultiObjectDeleteResult {
  std::vector<SMultiObjectDeleteResponse> Errors;
};

// Every key the service failed to delete, in document order.
std::vector<SMultiObjectDeleteResponse> ParseMultiObjectDeleteResult(const std::string& text);

struct SErrorResponse {
  std::string Code;
  std::string Message;
  std::string RequestId;
  // Every further child as "Name: 'text'", joined by ", ".
  std::string Other;

  static SErrorResponse FromXml(const std::string& text);
  std::string ToString() const;
};

// The text of the child `name` of an "Error" document (the "Endpoint" of a
// redirect); empty when the text is no such document or has no such child.
std::string GetErrorDocumentField(const std::string& text, const char* name);

}  // namespace amazon_rest::s3
