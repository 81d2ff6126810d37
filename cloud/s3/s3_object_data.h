// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/s3/s3_values.h"

// What an object read or head request gives: the received bytes and the
// facts the response headers carry.
namespace amazon_rest::s3 {

// "x-amz-version-id", empty when absent.
std::string GetVersionId(const web::http::http_response& response);

struct SObjectLockInfo {
  SObjectLockInfo() = default;
  SObjectLockInfo(bool hasMode, EObjectLockMode mode, std::string retainUntilDate, bool legalHold)
      : HasMode(hasMode), Mode(mode), RetainUntilDate(std::move(retainUntilDate)), LegalHold(legalHold) {}

  // Mode is meaningful only with HasMode; RetainUntilDate is empty without it.
  bool HasMode = false;
  EObjectLockMode Mode = EObjectLockMode::None;
  std::string RetainUntilDate;
  bool LegalHold = false;

  bool operator==(const SObjectLockInfo&) const = default;

  // Absent when the object carries neither a retention mode nor a legal hold.
  static std::optional<SObjectLockInfo> FromResponse(const web::http::http_response& response);
};

struct SObjectData {
  std::string Name;
  std::string BucketName;
  // Position in the object of the first byte of Data.
  std::uint64_t Offset = 0;
  std::uint64_t TotalObjectSize = 0;
  SObjectRestoreStatus RestoreStatus;
  std::vector<std::uint8_t> Data;
  std::string VersionId;
  // User metadata, one entry per "x-amz-meta-" header.
  std::map<std::string, std::string> Metadata;
  std::optional<SObjectLockInfo> LockInfo;

  // More of the object follows this chunk.
  bool IsTruncated() const;
  // The chunk is the whole object.
  bool IsDataFull() const;
  std::string ToString() const;
};

}  // namespace amazon_rest::s3
