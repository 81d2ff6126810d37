// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_listings.h"

#include <string_view>

#include "cloud/s3/s3_values.h"
#include "cloud/s3/xml_record_reader.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace amazon_rest::s3 {

namespace {

std::vector<std::string> ReadCommonPrefixes(const xml::node_t& root) {
  std::vector<std::string> prefixes;
  for (const xml::node_t& entry : GetChildNodes(root, "CommonPrefixes")) {
    prefixes.push_back(GetNodeText(GetRequiredNode(entry, "Prefix")));
  }
  return prefixes;
}

template <class T>
void AppendEntries(std::vector<T>& to, const std::vector<T>& from) {
  to.reserve(to.size() + from.size());
  to.insert(to.end(), from.begin(), from.end());
}

template <class T>
std::string Describe(const std::vector<T>& entries, const char* indent) {
  if (entries.empty()) return " <empty>";
  std::string text;
  for (const T& entry : entries) {
    text += indent;
    text += entry.ToString();
  }
  return text;
}

const char* Flag01(bool value) { return value ? "1" : "0"; }

SBucketObjectVersion ReadVersion(const xml::node_t& node, bool deleteMarker) {
  SBucketObjectVersion version;
  version.IsDeleteMarker = deleteMarker;
  version.Key = GetNodeText(GetRequiredNode(node, "Key"));
  version.VersionId = GetNodeText(GetRequiredNode(node, "VersionId"));
  version.IsLatest = GetNodeBool(GetRequiredNode(node, "IsLatest"));
  version.LastModified = GetNodeText(GetRequiredNode(node, "LastModified"));
  if (!deleteMarker) {
    version.ETag = GetNodeText(GetRequiredNode(node, "ETag"));
    version.Size = GetNodeUInt64(GetRequiredNode(node, "Size"));
    version.StorageClass = GetOptionalNodeText(GetOptionalNode(node, "StorageClass"));
  }
  return version;
}

}  // namespace

std::string SBucketInfo::ToString() const { return "Name: '" + Name + "' CreationDate: " + CreationDate; }

SBucketList SBucketList::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucketList>(text, "ListAllMyBucketsResult", "SBucketList", [](const xml::node_t& root) {
    SBucketList list;
    const xml::node_t owner = GetOptionalNode(root, "Owner");
    if (!owner.is_null()) {
      list.OwnerID = GetOptionalNodeText(GetOptionalNode(owner, "ID"));
      list.OwnerDisplayName = GetOptionalNodeText(GetOptionalNode(owner, "DisplayName"));
    }
    // Every child is a bucket, whatever its name.
    for (const xml::node_t& entry : GetAllChildNodes(GetRequiredNode(root, "Buckets"))) {
      list.Buckets.push_back(SBucketInfo{GetNodeText(GetRequiredNode(entry, "Name")),
                                         GetNodeText(GetRequiredNode(entry, "CreationDate"))});
    }
    return list;
  });
}

std::string SBucketList::ToString() const {
  return "OwnerID: " + (OwnerID.empty() ? std::string("<empty>") : OwnerID) +
         "\nOwnerDisplayName: " + (OwnerDisplayName.empty() ? std::string("<empty>") : OwnerDisplayName) +
         "\nBuckets:" + Describe(Buckets, "\n  ");
}

std::string SBucketObject::ToString() const {
  return util::str_format("Key: '%1', LastModified: '%2', ETag: '%3', Size: '%4', StorageClass: '%5'", Key,
                          LastModified, ETag, util::to_str(Size), StorageClass);
}

SBucket SBucket::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucket>(text, "ListBucketResult", "SBucket", [](const xml::node_t& root) {
    SBucket bucket;
    bucket.Name = GetNodeText(GetRequiredNode(root, "Name"));
    bucket.Prefix = GetOptionalNodeText(GetOptionalNode(root, "Prefix"));
    bucket.IsTruncated = GetNodeBool(GetRequiredNode(root, "IsTruncated"));
    bucket.Delimiter = GetOptionalNodeText(GetOptionalNode(root, "Delimiter"));
    bucket.NextContinuationToken = GetOptionalNodeText(GetOptionalNode(root, "NextContinuationToken"));
    if (bucket.IsTruncated && bucket.NextContinuationToken.empty()) {
      throw exc::runtime_exc_t("Bucket is truncated, but next continuation token is empty");
    }
    for (const xml::node_t& entry : GetChildNodes(root, "Contents")) {
      SBucketObject object;
      object.Key = GetNodeText(GetRequiredNode(entry, "Key"));
      object.LastModified = GetNodeText(GetRequiredNode(entry, "LastModified"));
      object.ETag = GetNodeText(GetRequiredNode(entry, "ETag"));
      object.Size = GetNodeUInt64(GetRequiredNode(entry, "Size"));
      object.StorageClass = GetOptionalNodeText(GetOptionalNode(entry, "StorageClass"));
      bucket.Contents.push_back(std::move(object));
    }
    bucket.CommonPrefixes = ReadCommonPrefixes(root);
    return bucket;
  });
}

void SBucket::Append(const SBucket& page, bool check) {
  if (check) {
    if (Name != page.Name) {
      throw exc::runtime_exc_t(util::str_format(
          "Buckets are different (appending content to Bucket '%1' from Bucket '%2')", Name, page.Name));
    }
    if (!IsTruncated) {
      throw exc::runtime_exc_t(util::str_format("Appending content to non-truncated Bucket '%1'", Name));
    }
  }
  AppendEntries(Contents, page.Contents);
  AppendEntries(CommonPrefixes, page.CommonPrefixes);
  NextContinuationToken = page.NextContinuationToken;
  IsTruncated = page.IsTruncated;
}

std::string SBucket::ToString() const {
  return "Name: '" + Name + "', Prefix: '" + Prefix + "'\nKeysCount = " + util::to_str(Contents.size()) +
         ", IsTruncated: " + Flag01(IsTruncated) + "\nContents:" + Describe(Contents, "\n  ");
}

std::string SBucketObjectVersion::ToString() const {
  return util::str_format(
      "Key: '%1', VersionId: '%2', IsLatest: '%3', IsDeleteMarker: '%4', LastModified: '%5', Size: '%6', "
      "StorageClass: '%7'",
      Key, VersionId, IsLatest ? "true" : "false", IsDeleteMarker ? "true" : "false", LastModified, util::to_str(Size),
      StorageClass);
}

SBucketObjectVersions SBucketObjectVersions::FromXml(const std::string& text) {
  return ReadXmlDocument<SBucketObjectVersions>(
      text, "ListVersionsResult", "SBucketObjectVersions", [](const xml::node_t& root) {
        SBucketObjectVersions versions;
        versions.Name = GetNodeText(GetRequiredNode(root, "Name"));
        versions.Prefix = GetOptionalNodeText(GetOptionalNode(root, "Prefix"));
        versions.Delimiter = GetOptionalNodeText(GetOptionalNode(root, "Delimiter"));
        versions.KeyMarker = GetOptionalNodeText(GetOptionalNode(root, "KeyMarker"));
        versions.VersionIdMarker = GetOptionalNodeText(GetOptionalNode(root, "VersionIdMarker"));
        versions.NextKeyMarker = GetOptionalNodeText(GetOptionalNode(root, "NextKeyMarker"));
        versions.NextVersionIdMarker = GetOptionalNodeText(GetOptionalNode(root, "NextVersionIdMarker"));
        versions.IsTruncated = GetNodeBool(GetRequiredNode(root, "IsTruncated"));
        for (const xml::node_t& entry : GetChildNodes(root, "DeleteMarker")) {
          versions.Versions.push_back(ReadVersion(entry, true));
        }
        for (const xml::node_t& entry : GetChildNodes(root, "Version")) {
          versions.Versions.push_back(ReadVersion(entry, false));
        }
        versions.CommonPrefixes = ReadCommonPrefixes(root);
        return versions;
      });
}

void SBucketObjectVersions::Append(const SBucketObjectVersions& page, bool check) {
  if (check) {
    if (Name != page.Name) {
      throw exc::runtime_exc_t(util::str_format(
          "Buckets are different (appending content to SBucketObjectVersions '%1' from SBucketObjectVersions '%2')",
          Name, page.Name));
    }
    if (!IsTruncated) {
      throw exc::runtime_exc_t(util::str_format("Appending content to non-truncated SBucketObjectVersions '%1'", Name));
    }
  }
  AppendEntries(Versions, page.Versions);
  AppendEntries(CommonPrefixes, page.CommonPrefixes);
  KeyMarker = page.KeyMarker;
  VersionIdMarker = page.VersionIdMarker;
  NextKeyMarker = page.NextKeyMarker;
  NextVersionIdMarker = page.NextVersionIdMarker;
  IsTruncated = page.IsTruncated;
}

std::string SBucketObjectVersions::ToString() const {
  return "Name: '" + Name + "', Prefix: '" + Prefix + "'\nKeysCount = " + util::to_str(Versions.size()) +
         ", IsTruncated: " + Flag01(IsTruncated) + "\nContents:" + Describe(Versions, "\n  ");
}

std::string SMultipartUploadInfo::ToString() const {
  return util::str_format(
      "ObjectName: '%1'\n  UploadId: '%2'\n  InitiatorDisplayName: '%3', OwnerDisplayName: '%4'\n  StorageClass: "
      "'%5', Initiated: '%6'",
      ObjectName, UploadId, InitiatorDisplayName, OwnerDisplayName, StorageClass, Initiated);
}

SMultipartUploadList SMultipartUploadList::FromXml(const std::string& text) {
  return ReadXmlDocument<SMultipartUploadList>(
      text, "ListMultipartUploadsResult", "SMultipartUploadList", [](const xml::node_t& root) {
        SMultipartUploadList list;
        list.BucketName = GetNodeText(GetRequiredNode(root, "Bucket"));
        // Some services leave the next markers out of a listing that is not truncated.
        list.NextKeyMarker = GetOptionalNodeText(GetOptionalNode(root, "NextKeyMarker"));
        list.NextUploadIdMarker = GetOptionalNodeText(GetOptionalNode(root, "NextUploadIdMarker"));
        list.IsTruncated = GetNodeBool(GetRequiredNode(root, "IsTruncated"));
        for (const xml::node_t& entry : GetChildNodes(root, "Upload")) {
          SMultipartUploadInfo upload;
          upload.ObjectName = GetNodeText(GetRequiredNode(entry, "Key"));
          upload.UploadId = GetNodeText(GetRequiredNode(entry, "UploadId"));
          const xml::node_t initiator = GetRequiredNode(entry, "Initiator");
          upload.InitiatorID = GetNodeText(GetRequiredNode(initiator, "ID"));
          upload.InitiatorDisplayName = GetNodeText(GetRequiredNode(initiator, "DisplayName"));
          const xml::node_t owner = GetRequiredNode(entry, "Owner");
          upload.OwnerID = GetNodeText(GetRequiredNode(owner, "ID"));
          upload.OwnerDisplayName = GetNodeText(GetRequiredNode(owner, "DisplayName"));
          upload.StorageClass = GetNodeText(GetRequiredNode(entry, "StorageClass"));
          upload.Initiated = GetNodeText(GetRequiredNode(entry, "Initiated"));
          list.Uploads.push_back(std::move(upload));
        }
        return list;
      });
}

void SMultipartUploadList::Append(const SMultipartUploadList& page) {
  try {
    AppendEntries(Uploads, page.Uploads);
    NextKeyMarker = page.NextKeyMarker;
    NextUploadIdMarker = page.NextUploadIdMarker;
    IsTruncated = page.IsTruncated;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append content to SMultipartUploadList", e);
  }
}

std::string SMultipartUploadList::ToString() const {
  return "BucketName: '" + BucketName + "'" + "\nUploads:" + Describe(Uploads, "\n");
}

SMultipartUploadPartsList SMultipartUploadPartsList::FromXml(const std::string& text) {
  return ReadXmlDocument<SMultipartUploadPartsList>(
      text, "ListPartsResult", "SMultipartUploadPartsList", [](const xml::node_t& root) {
        SMultipartUploadPartsList list;
        list.IsTruncated = GetNodeBool(GetRequiredNode(root, "IsTruncated"));
        list.PartNumberMarker = GetNodeUInt64(GetRequiredNode(root, "PartNumberMarker"));
        list.NextPartNumberMarker = GetNodeUInt64OrDefault(GetOptionalNode(root, "NextPartNumberMarker"), 0);
        for (const xml::node_t& entry : GetChildNodes(root, "Part")) {
          list.Parts.push_back(SUploadResult{GetNodeText(GetRequiredNode(entry, "ETag")),
                                             GetNodeUInt64(GetRequiredNode(entry, "PartNumber")),
                                             GetNodeUInt64(GetRequiredNode(entry, "Size"))});
        }
        return list;
      });
}

void SMultipartUploadPartsList::Append(const SMultipartUploadPartsList& page, bool check) {
  try {
    if (check) {
      if (page.PartNumberMarker != NextPartNumberMarker) {
        throw exc::runtime_exc_t(
            util::str_format("Part number markers are different (next in target = %1, current in source = %2)",
                             util::to_str(NextPartNumberMarker), util::to_str(page.PartNumberMarker)));
      }
      if (!IsTruncated) throw exc::runtime_exc_t("Appending content to non-truncated SMultipartUploadPartsList");
    }
    AppendEntries(Parts, page.Parts);
    IsTruncated = page.IsTruncated;
    PartNumberMarker = page.PartNumberMarker;
    NextPartNumberMarker = page.NextPartNumberMarker;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append content to SMultipartUploadPartsList", e);
  }
}

}  // namespace amazon_rest::s3
