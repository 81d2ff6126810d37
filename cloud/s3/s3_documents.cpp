// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_documents.h"

#include "cloud/s3/xml_record_reader.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "core/xml/xml_document.h"

namespace amazon_rest::s3 {

namespace {

// Builds a document under `root` and writes it on one line.
template <class Fill>
std::string WriteDocument(const char* root, const char* record, Fill fill) {
  try {
    xml::document_t document;
    fill(xml::node_t(document).add_child(root));
    return document.to_string();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(std::string("Failed to serialize ") + record, e);
  }
}

std::string RequiredText(const xml::node_t& node, const char* name) { return GetNodeText(GetRequiredNode(node, name)); }

const char* EnabledText(bool enabled) { return enabled ? "Enabled" : "Disabled"; }

}  // namespace

SBucketRegion SBucketRegion::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucketRegion>(text, "", "SBucketRegion", [](const xml::node_t& document) {
    xml::node_t constraint = GetOptionalNode(document, "LocationConstraint");
    if (constraint.is_null()) {
      const xml::node_t configuration = GetOptionalNode(document, "CreateBucketConfiguration");
      if (!configuration.is_null()) constraint = GetRequiredNode(configuration, "LocationConstraint");
    }
    if (constraint.is_null()) throw exc::runtime_exc_t("LocationConstraint not set.");
    const std::string region = GetNodeText(constraint);
    if (region.empty()) return SBucketRegion{"us-east-1"};
    if (region == "EU") return SBucketRegion{"eu-west-1"};
    return SBucketRegion{region};
  });
}

std::string SBucketRegion::ToString() const { return "Region: " + Region; }

SBucketVersioning SBucketVersioning::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucketVersioning>(
      text, "VersioningConfiguration", "SBucketVersioning", [](const xml::node_t& root) {
        const xml::node_t status = GetOptionalNode(root, "Status");
        if (status.is_null()) return SBucketVersioning();
        return SBucketVersioning(ParseBucketVersioningStatus(GetNodeText(status)));
      });
}

std::string SBucketVersioning::ToXml() const {
  return "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"> <Status>" +
         amazon_rest::s3::ToString(Status) + "</Status> </VersioningConfiguration>";
}

SBucketObjectLockConfig SBucketObjectLockConfig::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucketObjectLockConfig>(
      text, "ObjectLockConfiguration", "SBucketObjectLockConfig", [](const xml::node_t& root) {
        SBucketObjectLockConfig config;
        config.ObjectLockEnabled = RequiredText(root, "ObjectLockEnabled") == "Enabled";
        if (!config.ObjectLockEnabled) return config;
        const xml::node_t rule = GetOptionalNode(root, "Rule");
        if (rule.is_null()) return config;
        const xml::node_t retention = GetOptionalNode(rule, "DefaultRetention");
        if (retention.is_null()) return config;
        config.Mode = ParseObjectLockMode(RequiredText(retention, "Mode"));
        const xml::node_t years = GetOptionalNode(retention, "Years");
        if (years.is_null()) {
          config.Days = GetNodeUInt64(GetRequiredNode(retention, "Days"));
        } else {
          config.Years = GetNodeUInt64(years);
          config.IsDays = false;
        }
        return config;
      });
}

std::string SBucketObjectLockConfig::ToXml() const {
  return WriteDocument("ObjectLockConfiguration", "SBucketObjectLockConfig", [this](xml::node_t root) {
    root.add_child_with_text("ObjectLockEnabled", EnabledText(ObjectLockEnabled));
    if (Mode == EObjectLockMode::None) return;
    xml::node_t retention = root.add_child("Rule").add_child("DefaultRetention");
    retention.add_child_with_text("Mode", amazon_rest::s3::ToString(Mode));
    if (IsDays) {
      retention.add_child_with_text("Days", util::to_str(Days));
    } else {
      retention.add_child_with_text("Years", util::to_str(Years));
    }
  });
}

std::string SBucketLifecycleRule::ToString() const {
  return util::str_format("RuleId: '%1', Prefix: '%2', Status: '%3', Days: '%4', StorageClass: '%5'", ID, Prefix,
                          EnabledText(Enabled), util::to_str(Days), StorageClass);
}

std::string SBucketLifecycle::ToXml() const {
  return WriteDocument("LifecycleConfiguration", "SBucketLifecycle", [this](xml::node_t root) {
    for (const SBucketLifecycleRule& rule : Rules) {
      xml::node_t node = root.add_child("Rule");
      node.add_child_with_text("ID", rule.ID);
      node.add_child("Filter").add_child_with_text("Prefix", rule.Prefix);
      node.add_child_with_text("Status", EnabledText(rule.Enabled));
      xml::node_t transition = node.add_child("Transition");
      transition.add_child_with_text("Days", util::to_str(rule.Days));
      transition.add_child_with_text("StorageClass", rule.StorageClass);
    }
  });
}

std::string SBucketLifecycle::ToString() const {
  if (Rules.empty()) return "BucketLifecycle: <empty>";
  std::string text = "BucketLifecycle:";
  for (const SBucketLifecycleRule& rule : Rules) text += "\n  " + rule.ToString();
  return text;
}

SBucketLifecycle MakeArchiveRule(const std::string& prefix, std::uint32_t days) {
  return SBucketLifecycle{
      {SBucketLifecycleRule{util::guid_to_astr(util::guid_t::create_new()), prefix, true, days, "GLACIER"}}};
}

SMultipartUploadInit SMultipartUploadInit::FromXml(const std::string& text) {
  return ReadXmlDocument<SMultipartUploadInit>(text, "InitiateMultipartUploadResult", "SMultipartUploadInit",
                                               [](const xml::node_t& root) {
                                                 SMultipartUploadInit init;
                                                 init.BucketName = RequiredText(root, "Bucket");
                                                 init.Name = RequiredText(root, "Key");
                                                 init.UploadId = RequiredText(root, "UploadId");
                                                 return init;
                                               });
}

std::string SMultipartUploadInit::ToString() const {
  return util::str_format("Name: '%1', BucketName: '%2', UploadId: '%3'", Name, BucketName, UploadId);
}

std::string SUploadResultList::ToXml() const {
  return WriteDocument("CompleteMultipartUpload", "SUploadResultList", [this](xml::node_t root) {
    for (const SUploadResult& part : Parts) {
      xml::node_t node = root.add_child("Part");
      node.add_child_with_text("PartNumber", util::to_str(part.PartNumber));
      node.add_child_with_text("ETag", part.ETag);
    }
  });
}

SMultipartUploadResult SMultipartUploadResult::FromXml(const std::string& text) {
  return ReadXmlDocument<SMultipartUploadResult>(text, "CompleteMultipartUploadResult", "SMultipartUploadResult",
                                                 [](const xml::node_t& root) {
                                                   SMultipartUploadResult result;
                                                   result.Location = RequiredText(root, "Location");
                                                   result.BucketName = RequiredText(root, "Bucket");
                                                   result.Name = RequiredText(root, "Key");
                                                   result.ETag = RequiredText(root, "ETag");
                                                   return result;
                                                 });
}

std::string SMultipartUploadResult::ToString() const {
  return util::str_format("Location: '%1', Name: '%2', BucketName: '%3', ETag: '%4'", Location, Name, BucketName, ETag);
}

SMultipartUploadPartCopyResult SMultipartUploadPartCopyResult::FromXml(const std::string& text) {
  return ReadXmlDocument<SMultipartUploadPartCopyResult>(
      text, "CopyPartResult", "SMultipartUploadPartCopyResult",
      [](const xml::node_t& root) { return SMultipartUploadPartCopyResult{RequiredText(root, "ETag")}; });
}

std::string SMultiObjectDeleteRequest::ToXml() const {
  return WriteDocument("Delete", "SMultiObjectDeleteRequest", [this](xml::node_t root) {
    root.add_child_with_text("Quiet", "true");
    for (const SObjectVersionKey& object : Objects) {
      xml::node_t node = root.add_child("Object");
      node.add_child_with_text("Key", object.Key);
      if (!object.VersionId.empty()) node.add_child_with_text("VersionId", object.VersionId);
    }
  });
}

std::vector<SMultiObjectDeleteResponse> ParseMultiObjectDeleteResult(const std::string& text) {
  return ReadXmlRecord<std::vector<SMultiObjectDeleteResponse>>(
      text, "DeleteResult", "Failed to deserialize MultiObjectDeleteResponse from string: [%1]",
      [](const xml::node_t& root) {
        std::vector<SMultiObjectDeleteResponse> failed;
        for (const xml::node_t& error : GetChildNodes(root, "Error")) {
          SMultiObjectDeleteResponse response;
          response.Key = RequiredText(error, "Key");
          response.VersionId = GetOptionalNodeText(GetOptionalNode(error, "VersionId"));
          response.Code = RequiredText(error, "Code");
          response.Message = RequiredText(error, "Message");
          failed.push_back(std::move(response));
        }
        return failed;
      });
}

SErrorResponse SErrorResponse::FromXml(const std::string& text) {
  return ReadXmlRecord<SErrorResponse>(text, "Error", "Failed to deserialize S3 error response '%1'",
                                       [](const xml::node_t& root) {
                                         SErrorResponse error;
                                         error.Code = RequiredText(root, "Code");
                                         error.Message = RequiredText(root, "Message");
                                         error.RequestId = GetOptionalNodeText(GetOptionalNode(root, "RequestId"));
                                         for (const xml::node_t& child : GetAllChildNodes(root)) {
                                           // Comments and stray text are no fields.
                                           if (!child.is_element()) continue;
                                           const std::string name = GetNodeName(child);
                                           if (name == "Code" || name == "Message" || name == "RequestId") continue;
                                           error.Other += name + ": '" + GetNodeText(child) + "', ";
                                         }
                                         if (error.Other.size() > 2) error.Other.resize(error.Other.size() - 2);
                                         return error;
                                       });
}

std::string GetErrorDocumentField(const std::string& text, const char* name) {
  try {
    return GetOptionalNodeText(GetOptionalNode(ParseXmlRoot(text, "Error"), name));
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string SErrorResponse::ToString() const {
  return util::str_format("ErrorCode: %1\n  Message: '%2'\n  RequestId: '%3'\n  Other: '%4'", Code, Message, RequestId,
                          Other);
}

}  // namespace amazon_rest::s3
