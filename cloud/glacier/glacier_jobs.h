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

// Retrieval jobs of a Glacier vault: the requests that start them, the job
// descriptions and pages the service returns, the vault inventory and a
// downloaded piece of an archive.
namespace amazon_rest::glacier {

enum class ERetrivealJobTier : std::int32_t { Expedited = 0, Standard = 1, Bulk = 2 };

// "UnknownRetrievalJobTier" for a value outside the enumeration.
std::string ToString(ERetrivealJobTier tier);
// Exact, case-sensitive names only.
ERetrivealJobTier ParseRetrievalJobTier(const std::string& text);

// A record that writes itself as a JSON request body.
class IJsonSerializable {
 public:
  virtual ~IJsonSerializable() = default;
  virtual web::json::value ToJson() const = 0;
  virtual std::string ToString() const = 0;
};

class IRetrievalJob : public IJsonSerializable {};

struct SArchiveRetrievalJob : IRetrievalJob {
  SArchiveRetrievalJob() = default;
  SArchiveRetrievalJob(std::string archiveId, ERetrivealJobTier tier) : ArchiveId(std::move(archiveId)), Tier(tier) {}

  std::string ArchiveId;
  ERetrivealJobTier Tier = ERetrivealJobTier::Standard;

  web::json::value ToJson() const override;
  std::string ToString() const override;
};

// Empty texts and a zero limit are parameters not given.
struct SInventoryRetrievalJob : IRetrievalJob {
  SInventoryRetrievalJob() = default;
  SInventoryRetrievalJob(std::string startDate, std::string endDate, std::uint64_t limit, std::string marker)
      : StartDate(std::move(startDate)), EndDate(std::move(endDate)), Limit(limit), Marker(std::move(marker)) {}

  std::string StartDate;
  std::string EndDate;
  std::uint64_t Limit = 0;
  std::string Marker;

  web::json::value ToJson() const override;
  std::string ToString() const override;
};

struct SInitiateJobResult {
  std::string Location;
  std::string JobId;

  static SInitiateJobResult FromResponse(const web::http::http_response& response);
};

struct SJobInfo {
  std::string Action;
  optional_field_t<std::string> ArchiveId;
  // A size the service sends as -1 reads as 0.
  optional_field_t<std::uint64_t> ArchiveSizeInBytes;
  optional_field_t<std::string> ArchiveSHA256TreeHash;
  bool Completed = false;
  optional_field_t<std::string> CompletionDate;
  std::string CreationDate;
  optional_field_t<std::uint64_t> InventorySizeInBytes;
  optional_field_t<std::string> JobDescription;
  std::string JobId;
  // As received, not parsed.
  optional_field_t<std::string> RetrievalByteRange;
  optional_field_t<std::string> SHA256TreeHash;
  optional_field_t<std::string> SNSTopic;
  std::string StatusCode;
  optional_field_t<std::string> StatusMessage;
  optional_field_t<ERetrivealJobTier> Tier;
  optional_field_t<std::string> VaultARN;
  // "Marker" of "InventoryRetrievalParameters".
  optional_field_t<std::string> InventoryMarker;

  static SJobInfo FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SJobList {
  // Absent on the last page.
  optional_field_t<std::string> Marker;
  std::vector<SJobInfo> JobList;

  static SJobList FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SArchiveInfo {
  std::string ArchiveId;
  std::string ArchiveDescription;
  std::string CreationDate;
  std::uint64_t Size = 0;
  std::string SHA256TreeHash;

  static SArchiveInfo FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SInventoryList {
  std::string VaultARN;
  std::string InventoryDate;
  std::vector<SArchiveInfo> ArchiveList;

  static SInventoryList FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SArchiveData {
  std::string VaultName;
  std::string ArchiveDescription;
  // Position of the first received byte within the whole output.
  std::uint64_t Offset = 0;
  std::uint64_t TotalObjectSize = 0;
  std::vector<std::uint8_t> Data;

  // More data follows this piece.
  bool IsTruncated() const;
  // The piece is the whole output.
  bool IsDataFull() const;
  std::string ToString() const;
};

}  // namespace amazon_rest::glacier
