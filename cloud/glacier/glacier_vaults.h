// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/glacier/json_fields.h"

namespace web::http {
// Declares the records that carry vault data between the Glacier service and the program. Those
// read from a response are built by static functions, which throw instead of returning a
// half-filled record; those sent in a request write themselves with ToJson. The tags and the
// retrieval policy go both ways. The list types parse and print through the functions of their
// elements.
class http_response;
}

// Vaults, their tags, the account's retrieval policy, provisioned capacity
// and the service's error body.
namespace amazon_rest::glacier {

struct SVaultInfo {
  std::string CreationDate;
  // Null when the service sent no date or a JSON null.
  optional_field_t<std::string> LastInventoryDate;
  std::uint64_t NumberOfArchives = 0;
  // A size the service sends as -1 reads as 0.
  std::uint64_t SizeInBytes = 0;
  std::string VaultARN;
  std::string VaultName;

  static SVaultInfo FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SVaultList {
  // Null when the page carried no marker.
  optional_field_t<std::string> Marker;
  std::vector<SVaultInfo> VaultList;

  static SVaultList FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SVaultTags {
  // Ordered by key in byte order.
  std::map<std::string, std::string> Tags;

  static SVaultTags FromJson(const web::json::value& value);
  web::json::value ToJson() const;
};

struct SVaultTagKeys {
  // Sent in this order; duplicates are not removed.
  std::vector<std::string> TagKeys;

  web::json::value ToJson() const;
};

enum class EDataRetrievalPolicyStrategy : std::int32_t { BytesPerHour = 0, FreeTier = 1, None = 2 };

// "UnknownDataRetrievalPolicyStrategy" for a value outside the enumeration.
std::string ToString(EDataRetrievalPolicyStrategy strategy);
// Matches the names exactly, case included, and throws on other text.
EDataRetrievalPolicyStrategy ParseDataRetrievalPolicyStrategy(const std::string& text);

struct SDataRetrievalPolicy {
  EDataRetrievalPolicyStrategy Strategy = EDataRetrievalPolicyStrategy::None;
  // The hourly limit for the BytesPerHour strategy, else 0.
  std::uint64_t BytesPerHour = 0;

  static SDataRetrievalPolicy FromJson(const web::json::value& value);
  // Writes BytesPerHour only for the strategy of that name, so a policy left at its defaults gives
  // a rule with the strategy None alone.
  web::json::value ToJson() const;
  std::string ToString() const;
};

struct SProvisionedCapacity {
  std::string CapacityId;
  std::string StartDate;
  std::string ExpirationDate;

  static SProvisionedCapacity FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SProvisionedCapacityList {
  std::vector<SProvisionedCapacity> ProvisionedCapacityList;

  static SProvisionedCapacityList FromJson(const web::json::value& value);
  std::string ToString() const;
};

struct SPurchaseProvisionedCapacityResult {
  std::string CapacityId;

  // Reads a response header, not JSON.
  static SPurchaseProvisionedCapacityResult FromResponse(const web::http::http_response& response);
};

struct SErrorResponse {
  std::string Code;
  std::string Message;
  std::string Type;

  // Throws unless all three texts are present.
  static SErrorResponse FromJson(const web::json::value& value);
  std::string ToString() const;
};

}  // namespace amazon_rest::glacier
