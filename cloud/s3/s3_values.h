// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/xml/xml_document.h"

namespace web::http {
class http_response;
}

// Value conversions and XML access for the S3 documents. Dates are never
// converted: they stay the text the service sent.
namespace amazon_rest::s3 {

enum class EObjectStorageClass : std::int32_t {
  Standard = 0,
  StandardIa = 1,
  Glacier = 2,
  OneZoneIa = 3,
  ReducedRedundancy = 4,
  IntelligentTiering = 5,
  DeepArchive = 6,
};

enum class EObjectLockMode : std::int32_t { None = 0, Governance = 1, Compliance = 2 };

enum class EBucketVersioningStatus : std::int32_t { None = 0, Enabled = 1, Suspended = 2 };

enum class EGlacierRetrievalTier : std::int32_t { Expedited = 0, Standard = 1, Bulk = 2 };

// What the "x-amz-restore" response header says.
struct SObjectRestoreStatus {
  bool IsRestored = false;
  std::string ExpiryDate;

  bool operator==(const SObjectRestoreStatus&) const = default;

  // From "x-amz-storage-class" and "x-amz-restore": only an archived
  // ("GLACIER") object can be unrestored.
  static SObjectRestoreStatus FromResponse(const web::http::http_response& response);
};

// Texts are those of the service, compared exactly, letter case included.
// An unknown storage class fails both ways; unknown values of the other
// enumerations are written as "Unknown..." texts.
std::string ToString(EObjectStorageClass value);
EObjectStorageClass ParseObjectStorageClass(const std::string& text);
std::string ToString(EObjectLockMode value);
EObjectLockMode ParseObjectLockMode(const std::string& text);
std::string ToString(EBucketVersioningStatus value);
EBucketVersioningStatus ParseBucketVersioningStatus(const std::string& text);
std::string ToString(EGlacierRetrievalTier value);
EGlacierRetrievalTier ParseGlacierRetrievalTier(const std::string& text);

// From the value of the "x-amz-restore" header.
SObjectRestoreStatus ParseRestoreStatus(const std::string& text);

// Parses with every blank of the texts kept (object keys may hold runs of
// blanks); an empty name gives the document node, else the required
// top-level element of that name.
xml::node_t ParseXmlRoot(const std::string& text, const std::string& name);
xml::node_t GetRequiredNode(const xml::node_t& node, const std::string& name);
// A null node when there is no such child.
xml::node_t GetOptionalNode(const xml::node_t& node, const std::string& name);
std::vector<xml::node_t> GetChildNodes(const xml::node_t& node, const std::string& name);
std::vector<xml::node_t> GetAllChildNodes(const xml::node_t& node);
std::string GetNodeName(const xml::node_t& node);
std::string GetNodeText(const xml::node_t& node);
std::string GetOptionalNodeText(const xml::node_t& node);
std::string GetNodeTextOrDefault(const xml::node_t& node, const std::string& fallback);
// strtoull's reading: blanks skipped, a minus sign wraps, trailing text
// ignored; no digit or too large throws std::invalid_argument /
// std::out_of_range ("stoull") for the record's trace line to wrap.
std::uint64_t GetNodeUInt64(const xml::node_t& node);
std::uint64_t GetNodeUInt64OrDefault(const xml::node_t& node, std::uint64_t fallback);
// "true" / "false" in any letter case, blanks not trimmed.
bool GetNodeBool(const xml::node_t& node);

}  // namespace amazon_rest::s3
