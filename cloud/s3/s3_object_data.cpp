// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_object_data.h"

#include <cpprest/http_msg.h>

#include "cloud/rest_helpers.h"
#include "core/util/format.h"

namespace amazon_rest::s3 {

// Turns the headers of an S3 object response into records and tells what part of the object a
// received chunk covers. A storage class other than GLACIER counts as restored with no expiry
// date; for GLACIER the restore header decides, and its absence leaves the default, unrestored
// record. The size checks and ToString work on the fields alone.
SObjectRestoreStatus SObjectRestoreStatus::FromResponse(const web::http::http_response& response) {
  const std::string storageClass = GetResponseHeaderOrDefault(response, "x-amz-storage-class", "");
  const std::string restore = GetResponseHeaderOrDefault(response, "x-amz-restore", "");
  if (storageClass != "GLACIER") return SObjectRestoreStatus{true, ""};
  if (!restore.empty()) return ParseRestoreStatus(restore);
  return SObjectRestoreStatus{};
}

std::string GetVersionId(const web::http::http_response& response) {
  return GetResponseHeaderOrDefault(response, "x-amz-version-id", "");
}

std::optional<SObjectLockInfo> SObjectLockInfo::FromResponse(const web::http::http_response& response) {
  const std::string mode = GetResponseHeaderOrDefault(response, "x-amz-object-lock-mode", "");
  const std::string legalHold = GetResponseHeaderOrDefault(response, "x-amz-object-lock-legal-hold", "");
  const bool held = legalHold == "ON";
  if (!mode.empty()) {
    return SObjectLockInfo(true, ParseObjectLockMode(mode),
                           GetResponseHeader(response, "x-amz-object-lock-retain-until-date"), held);
  }
  // A legal hold header is enough for a record: "OFF" without a mode gives one with HasMode and
  // LegalHold both false.
  if (legalHold.empty()) return std::nullopt;
  return SObjectLockInfo(false, EObjectLockMode::None, "", held);
}

bool SObjectData::IsTruncated() const { return Offset + Data.size() < TotalObjectSize; }

// Offset plays no part: of 250 bytes, a last chunk of 50 at offset 200 is neither truncated (200 +
// 50 = 250) nor full. An empty object is full.
bool SObjectData::IsDataFull() const { return Data.size() == TotalObjectSize; }

std::string SObjectData::ToString() const {
  const auto flag = [](bool value) { return value ? "1" : "0"; };
  return util::str_format(
             "Name: '%1', BucketName: '%2', Size: %3, Offset: %4, TotalObjectSize: %5, IsTruncated: %6, IsDataFull: "
             "%7",
             Name, BucketName, util::to_str(Data.size()), util::to_str(Offset), util::to_str(TotalObjectSize),
             flag(IsTruncated()), flag(IsDataFull())) +
         util::str_format(", IsRestored: %1, ExpiryDate: %2, VersionId: %3", flag(RestoreStatus.IsRestored),
                          RestoreStatus.ExpiryDate, VersionId);
}

}  // namespace amazon_rest::s3
