// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_vaults.h"

#include <cpprest/http_msg.h>

#include <array>
#include <string_view>
#include <utility>

#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace amazon_rest::glacier {

namespace {

// Parsing tries the names in this order.
constexpr std::array<std::pair<EDataRetrievalPolicyStrategy, std::string_view>, 3> kStrategyNames{{
    {EDataRetrievalPolicyStrategy::BytesPerHour, "BytesPerHour"},
    {EDataRetrievalPolicyStrategy::FreeTier, "FreeTier"},
    {EDataRetrievalPolicyStrategy::None, "None"},
}};

}  // namespace

// CreationDate, VaultARN and VaultName have to be there as strings, or the parse throws and
// ReadJsonRecord adds the record name and the JSON to the error. An absent or null count or size
// reads as 0, and an absent date of the last inventory stays null.
SVaultInfo SVaultInfo::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SVaultInfo", [&] {
    const json_members_t fields = value.as_object();
    SVaultInfo vault;
    GetRequiredString(fields, "CreationDate", vault.CreationDate);
    GetOptionalString(fields, "LastInventoryDate", vault.LastInventoryDate);
    vault.NumberOfArchives = GetUInt64OrDefault(fields, "NumberOfArchives", 0);
    vault.SizeInBytes = GetUInt64OrDefault(fields, "SizeInBytes", 0);
    GetRequiredString(fields, "VaultARN", vault.VaultARN);
    GetRequiredString(fields, "VaultName", vault.VaultName);
    // JsonNumberToUInt64 keeps the bit pattern of an integer -1, so it arrives here as 2^64 - 1.
    // Without this step such a vault would show a size of 18446744073709551615 bytes.
    if (vault.SizeInBytes == kJsonMinusOne) vault.SizeInBytes = 0;
    return vault;
  });
}

// LastInventoryDate is not part of this text, so a log line does not tell whether the vault has
// one.
std::string SVaultInfo::ToString() const {
  return util::str_format_numbered(
      "Vault name: '%1', Creation date: '%2', Number of archives: %3, Size in bytes: %4, Vault ARN: '%5'", VaultName,
      CreationDate, util::to_str(NumberOfArchives), util::to_str(SizeInBytes), VaultARN);
}

// Each entry goes through SVaultInfo::FromJson, so one bad vault fails the whole page, and the
// error then carries a line for SVaultInfo as well as one for SVaultList. An absent Marker stays
// null and an empty array gives an empty list, but an absent VaultList throws.
SVaultList SVaultList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SVaultList", [&] {
    const json_members_t fields = value.as_object();
    SVaultList list;
    GetOptionalString(fields, "Marker", list.Marker);
    for (const web::json::value& vault : value.at(U("VaultList")).as_array()) {
      list.VaultList.push_back(SVaultInfo::FromJson(vault));
    }
    return list;
  });
}

// For a page with no marker and no vaults this gives "Marker: <null>" and, on the next line,
// "Vaults: <empty>".
std::string SVaultList::ToString() const {
  return DescribeList("Marker: " + OptionalText(Marker) + "\nVaults:", VaultList);
}

SVaultTags SVaultTags::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SVaultTags", [&] {
    SVaultTags tags;
    // Tags has to be an object whose values are strings: a number or a null as a tag's value makes
    // as_string() throw. The body {"Tags":{"env":"test"}} gives one entry, env with the value
    // test.
    for (const auto& [key, tag] : value.as_object().at(U("Tags")).as_object()) tags.Tags[FromLibText(key)] = FromLibText(tag.as_string());
    return tags;
  });
}

// Writes the shape that FromJson reads: the tags become an inner object, which is then the only
// member, "Tags", of the outer one. With no tags the inner object is empty but still written.
web::json::value SVaultTags::ToJson() const {
  try {
    JsonFields tags;
    for (const auto& [key, tag] : Tags) AddField(tags, key, tag);
    JsonFields fields;
    // The tags stay in key order as collected.
    AddField(fields, "Tags", MakeJsonObject(tags, true));
    return MakeJsonObject(fields);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize SVaultTags to JSON", e);
  }
}

// Gives an object with the single array "TagKeys", for example {"TagKeys":["env","owner"]}, in the
// order of the vector. An empty vector still gives the member, as an empty array.
web::json::value SVaultTagKeys::ToJson() const {
  try {
    std::vector<web::json::value> keys;
    keys.reserve(TagKeys.size());
    for (const std::string& key : TagKeys) keys.push_back(web::json::value::string(ToLibText(key)));
    JsonFields fields;
    AddArrayField(fields, "TagKeys", keys);
    return MakeJsonObject(fields);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize SVaultTagKeys to JSON", e);
  }
}

std::string ToString(EDataRetrievalPolicyStrategy strategy) {
  for (const auto& [value, name] : kStrategyNames) {
    if (value == strategy) return std::string(name);
  }
  // This text is not in kStrategyNames, so ParseDataRetrievalPolicyStrategy throws on it; it
  // serves for display and cannot be read back.
  return "UnknownDataRetrievalPolicyStrategy";
}

EDataRetrievalPolicyStrategy ParseDataRetrievalPolicyStrategy(const std::string& text) {
  for (const auto& [value, name] : kStrategyNames) {
    // The comparison is exact, so "freetier" does not match "FreeTier" and ends in the exception
    // below.
    if (name == text) return value;
  }
  throw exc::runtime_exc_t(util::str_format("Incorrect EDataRetrievalPolicyStrategy string value = '%1'", text));
}

// Walks down Policy, then Rules, with at(), so a missing level throws instead of giving a default
// policy.
SDataRetrievalPolicy SDataRetrievalPolicy::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SDataRetrievalPolicy", [&] {
    const web::json::array& rules = value.as_object().at(U("Policy")).as_object().at(U("Rules")).as_array();
    // Only the first rule counts; an empty list fails on the index.
    const web::json::object& rule = rules.at(0).as_object();
    SDataRetrievalPolicy policy;
    policy.Strategy = ParseDataRetrievalPolicyStrategy(FromLibText(rule.at(U("Strategy")).as_string()));
    // The limit is required with this strategy and ignored with the others, so BytesPerHour keeps
    // its default of 0 for FreeTier and None even if the rule has such a member.
    if (policy.Strategy == EDataRetrievalPolicyStrategy::BytesPerHour) {
      policy.BytesPerHour = JsonNumberToUInt64(rule.at(U("BytesPerHour")));
    }
    return policy;
  });
}

web::json::value SDataRetrievalPolicy::ToJson() const {
  try {
    JsonFields rule;
    // Inside the class the member ToString() hides the free function of that name, so the call
    // needs the namespace in front.
    AddField(rule, "Strategy", glacier::ToString(Strategy));
    // Mirrors the test in FromJson: a limit set together with another strategy is left out of the
    // body.
    if (Strategy == EDataRetrievalPolicyStrategy::BytesPerHour) {
      AddField(rule, "BytesPerHour", web::json::value::number(BytesPerHour));
    }
    JsonFields policy;
    // Rules is an array even for one rule, the form FromJson reads back through rules.at(0).
    AddArrayField(policy, "Rules", {MakeJsonObject(rule)});
    JsonFields fields;
    AddField(fields, "Policy", MakeJsonObject(policy));
    return MakeJsonObject(fields);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize SDataRetrievalPolicy '%1' to JSON", ToString(), e);
  }
}

std::string SDataRetrievalPolicy::ToString() const {
  return util::str_format_numbered("Strategy: '%1', Bytes Per Hour: %2", glacier::ToString(Strategy),
                                   util::to_str(BytesPerHour));
}

// All three members are required, and the dates are kept as the text received, without being
// parsed or checked.
SProvisionedCapacity SProvisionedCapacity::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SProvisionedCapacity", [&] {
    const json_members_t fields = value.as_object();
    SProvisionedCapacity capacity;
    GetRequiredString(fields, "CapacityId", capacity.CapacityId);
    GetRequiredString(fields, "StartDate", capacity.StartDate);
    GetRequiredString(fields, "ExpirationDate", capacity.ExpirationDate);
    return capacity;
  });
}

std::string SProvisionedCapacity::ToString() const {
  return util::str_format_numbered("Capacity Id: '%1', Start Date: '%2', Expiration Date: '%3'", CapacityId, StartDate,
                                   ExpirationDate);
}

// The array itself must be present, while an empty one gives an empty list. One entry that lacks a
// field fails the whole list.
SProvisionedCapacityList SProvisionedCapacityList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SProvisionedCapacityList", [&] {
    const json_members_t fields = value.as_object();
    SProvisionedCapacityList list;
    for (const web::json::value& capacity : fields.at(U("ProvisionedCapacityList")).as_array()) {
      list.ProvisionedCapacityList.push_back(SProvisionedCapacity::FromJson(capacity));
    }
    return list;
  });
}

// The header starts with a line break, so the list begins on a line of its own when it follows
// other log text.
std::string SProvisionedCapacityList::ToString() const {
  return DescribeList("\nProvisioned capacities List:", ProvisionedCapacityList);
}

SPurchaseProvisionedCapacityResult SPurchaseProvisionedCapacityResult::FromResponse(
    const web::http::http_response& response) {
  return ReadHeaderRecord("SPurchaseProvisionedCapacityResult", [&] {
    // The id is taken from a header; the body of the response is not read here.
    return SPurchaseProvisionedCapacityResult{GetResponseHeader(response, "x-amz-capacity-id")};
  });
}

// The keys are lower case here, unlike those of the other records, and match exactly. A body
// without one of the three throws, so a caller that handles a failed request must expect this
// parse to fail too, for instance on an error body of another form.
SErrorResponse SErrorResponse::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SErrorResponse", [&] {
    const web::json::object& fields = value.as_object();
    SErrorResponse error;
    error.Code = FromLibText(fields.at(U("code")).as_string());
    error.Message = FromLibText(fields.at(U("message")).as_string());
    error.Type = FromLibText(fields.at(U("type")).as_string());
    return error;
  });
}

std::string SErrorResponse::ToString() const {
  return util::str_format_numbered("ErrorCode: %1\n  Message: '%2'\n  Type: '%3'", Code, Message, Type);
}

}  // namespace amazon_rest::glacier
