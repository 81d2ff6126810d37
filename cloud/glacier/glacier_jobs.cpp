// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_jobs.h"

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
constexpr std::array<std::pair<ERetrivealJobTier, std::string_view>, 3> kTierNames{{
    {ERetrivealJobTier::Expedited, "Expedited"},
    {ERetrivealJobTier::Standard, "Standard"},
    {ERetrivealJobTier::Bulk, "Bulk"},
}};

// A size the service sends as -1 stands for none.
void ZeroAllOnes(optional_field_t<std::uint64_t>& size) {
  // An absent size stays absent, so callers can still tell "not sent" from a size that was sent as
  // -1 and now reads 0.
  if (size && *size.get() == kJsonMinusOne) size.emplace(0);
}

}  // namespace

// An unlisted value yields a fallback text instead of an exception, so the job descriptions built
// for error messages can use this freely.
std::string ToString(ERetrivealJobTier tier) {
  for (const auto& [value, name] : kTierNames) {
    if (value == tier) return std::string(name);
  }
  return "UnknownRetrievalJobTier";
}

// Unlike ToString this has no fallback: "standard" or an empty text throws, and SJobInfo::FromJson
// then fails for the whole job.
ERetrivealJobTier ParseRetrievalJobTier(const std::string& text) {
  for (const auto& [value, name] : kTierNames) {
    if (name == text) return value;
  }
  throw exc::runtime_exc_t(util::str_format("Incorrect ERetrivealJobTier string value = '%1'", text));
}

web::json::value SArchiveRetrievalJob::ToJson() const {
  try {
    JsonFields fields;
    AddField(fields, "Type", "archive-retrieval");
    AddField(fields, "ArchiveId", ArchiveId);
    // The namespace is spelled out because the member ToString hides the free function of that
    // name inside this struct.
    AddField(fields, "Tier", glacier::ToString(Tier));
    return MakeJsonObject(fields);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize SArchiveRetrievalJob '%1' to JSON", ToString(), e);
  }
}

std::string SArchiveRetrievalJob::ToString() const {
  return util::str_format_numbered("Retrieval job: ArchiveID: '%1', Tier: '%2'", ArchiveId, glacier::ToString(Tier));
}

// Parameters not given are left out rather than sent empty, but their enclosing object is always
// written. A default job therefore becomes a "Type" of "inventory-retrieval" with an empty
// "InventoryRetrievalParameters".
web::json::value SInventoryRetrievalJob::ToJson() const {
  try {
    JsonFields parameters;
    if (!StartDate.empty()) AddField(parameters, "StartDate", StartDate);
    if (!EndDate.empty()) AddField(parameters, "EndDate", EndDate);
    // The service takes the limit as a string of digits.
    if (Limit != 0) AddField(parameters, "Limit", util::to_str(Limit));
    if (!Marker.empty()) AddField(parameters, "Marker", Marker);
    JsonFields fields;
    AddField(fields, "Type", "inventory-retrieval");
    AddField(fields, "InventoryRetrievalParameters", MakeJsonObject(parameters));
    return MakeJsonObject(fields);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize SInventoryRetrievalJob '%1' to JSON", ToString(), e);
  }
}

std::string SInventoryRetrievalJob::ToString() const {
  return util::str_format_numbered("Retrieval job: Inventory, StartDate: %1, EndDate: %2, Limit: %3, Marker: %4",
                                   StartDate, EndDate, util::to_str(Limit), Marker);
}

// Both values are taken from the answer's headers; the body is not looked at.
SInitiateJobResult SInitiateJobResult::FromResponse(const web::http::http_response& response) {
  return ReadHeaderRecord("SInitiateJobResult", [&] {
    SInitiateJobResult result;
    result.Location = GetResponseHeader(response, "Location");
    result.JobId = GetResponseHeader(response, "x-amz-job-id");
    return result;
  });
}

// Fields read through the required getters must be there for a job to be accepted, while the
// others stay unset when the service leaves them out. One record serves archive and inventory jobs
// alike, which is why the fields particular to either kind are optional.
SJobInfo SJobInfo::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SJobInfo", [&] {
    const json_members_t fields = value.as_object();
    SJobInfo job;
    GetRequiredString(fields, "Action", job.Action);
    GetOptionalString(fields, "ArchiveId", job.ArchiveId);
    GetOptionalUInt64(fields, "ArchiveSizeInBytes", job.ArchiveSizeInBytes);
    GetOptionalString(fields, "ArchiveSHA256TreeHash", job.ArchiveSHA256TreeHash);
    job.Completed = GetRequiredBool(fields, "Completed");
    GetOptionalString(fields, "CompletionDate", job.CompletionDate);
    GetRequiredString(fields, "CreationDate", job.CreationDate);
    GetOptionalUInt64(fields, "InventorySizeInBytes", job.InventorySizeInBytes);
    GetOptionalString(fields, "JobDescription", job.JobDescription);
    GetRequiredString(fields, "JobId", job.JobId);
    GetOptionalString(fields, "RetrievalByteRange", job.RetrievalByteRange);
    GetOptionalString(fields, "SHA256TreeHash", job.SHA256TreeHash);
    GetOptionalString(fields, "SNSTopic", job.SNSTopic);
    GetRequiredString(fields, "StatusCode", job.StatusCode);
    GetOptionalString(fields, "StatusMessage", job.StatusMessage);
    // The tier is first read as text because the field holds the enumeration. If it is absent,
    // job.Tier stays unset instead of falling back to Standard.
    optional_field_t<std::string> tier;
    GetOptionalString(fields, "Tier", tier);
    GetOptionalString(fields, "VaultARN", job.VaultARN);
    if (tier) job.Tier.emplace(ParseRetrievalJobTier(*tier.get()));
    // This has to follow the reads above, since it rewrites the values they stored.
    ZeroAllOnes(job.ArchiveSizeInBytes);
    ZeroAllOnes(job.InventorySizeInBytes);
    const auto parameters = fields.find(U("InventoryRetrievalParameters"));
    // The marker sits one level down, in an object that may be missing, so it is looked up with
    // find; without the object InventoryMarker stays unset.
    if (parameters != fields.end()) {
      const json_members_t inventory = parameters->second.as_object();
      GetOptionalString(inventory, "Marker", job.InventoryMarker);
    }
    return job;
  });
}

std::string SJobInfo::ToString() const {
  return util::str_format_numbered(
             "JobInfo: Action: '%1', ArchiveId: '%2', Archive SizeInBytes: %3, Inventory SizeInBytes: %4, JobId: '%5', "
             "Status Code: '%6', Status Message: '%7'",
             Action, OptionalText(ArchiveId), OptionalNumber(ArchiveSizeInBytes), OptionalNumber(InventorySizeInBytes),
             JobId, StatusCode, OptionalText(StatusMessage)) +
         util::str_format_numbered(", Inventory Marker: %1", OptionalText(InventoryMarker));
}

// A missing "JobList" throws, while an empty array is a valid page without jobs. One job that
// cannot be read fails the whole page, so a caller never gets a list with silent gaps.
SJobList SJobList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SJobList", [&] {
    const json_members_t fields = value.as_object();
    SJobList list;
    GetOptionalString(fields, "Marker", list.Marker);
    for (const web::json::value& job : value.at(U("JobList")).as_array()) list.JobList.push_back(SJobInfo::FromJson(job));
    return list;
  });
}

std::string SJobList::ToString() const { return DescribeList("Marker: " + OptionalText(Marker) + "\nJobs:", JobList); }

// Every field is required here: at() throws when a name is missing and as_string() when the value
// is not a string. An archive without a description must therefore come with an empty text, not
// without the field.
SArchiveInfo SArchiveInfo::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SArchiveInfo", [&] {
    const web::json::object& fields = value.as_object();
    SArchiveInfo archive;
    archive.ArchiveId = FromLibText(fields.at(U("ArchiveId")).as_string());
    archive.ArchiveDescription = FromLibText(fields.at(U("ArchiveDescription")).as_string());
    archive.CreationDate = FromLibText(fields.at(U("CreationDate")).as_string());
    archive.Size = JsonNumberToUInt64(fields.at(U("Size")));
    archive.SHA256TreeHash = FromLibText(fields.at(U("SHA256TreeHash")).as_string());
    return archive;
  });
}

std::string SArchiveInfo::ToString() const {
  return util::str_format_numbered(
      "ArchiveId: '%1', Description: '%2', SizeInBytes: '%3', Creation Date: '%4', TreeHash: '%5'", ArchiveId,
      ArchiveDescription, util::to_str(Size), CreationDate, SHA256TreeHash);
}

// Archives keep the order of the answer. An entry that SArchiveInfo refuses fails the whole
// inventory, so a returned list is complete with respect to the answer.
SInventoryList SInventoryList::FromJson(const web::json::value& value) {
  return ReadJsonRecord(value, "SInventoryList", [&] {
    const web::json::object& fields = value.as_object();
    SInventoryList inventory;
    inventory.VaultARN = FromLibText(fields.at(U("VaultARN")).as_string());
    inventory.InventoryDate = FromLibText(fields.at(U("InventoryDate")).as_string());
    for (const web::json::value& archive : fields.at(U("ArchiveList")).as_array()) {
      inventory.ArchiveList.push_back(SArchiveInfo::FromJson(archive));
    }
    return inventory;
  });
}

std::string SInventoryList::ToString() const {
  return DescribeList("VaultARN: " + VaultARN + "\nInventory Date: " + InventoryDate + "\nArchive List:", ArchiveList);
}

// With a total of 4194304, a piece of 1048576 bytes at offset 1048576 ends at 2097152 and is
// truncated. The same length at offset 3145728 ends exactly at the total and is not.
bool SArchiveData::IsTruncated() const { return Offset + Data.size() < TotalObjectSize; }

// Offset plays no part, so the last piece of a ranged read is neither truncated nor full. An empty
// piece of an empty output is full.
bool SArchiveData::IsDataFull() const { return Data.size() == TotalObjectSize; }

// Only the number of bytes is printed, never the data, so the text stays short for a large piece.
std::string SArchiveData::ToString() const {
  return util::str_format_numbered(
      "Archive Description: '%1', Vault Name: '%2', Size: %3, Offset: %4, TotalObjectSize: %5, IsTruncated: %6, "
      "IsDataFull: %7",
      ArchiveDescription, VaultName, util::to_str(Data.size()), util::to_str(Offset), util::to_str(TotalObjectSize),
      IsTruncated() ? "1" : "0", IsDataFull() ? "1" : "0");
}

}  // namespace amazon_rest::glacier
