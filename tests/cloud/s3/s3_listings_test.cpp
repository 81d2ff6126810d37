// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_listings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/exc/exceptions.h"
#include "tests/cloud/s3/s3_fixture.h"
#include "tests/support/exception_text.h"

namespace {

using namespace amazon_rest::s3;
using s3test::Doc;
using s3test::Fixture;
using testsupport::first_msg_or_foreign_of;
using testsupport::kNoException;

TEST(S3Listings, ObjectsPageReadsEveryFieldAndTextsAsTheyStand) {
  const SBucket bucket = SBucket::FromXml(Fixture("list_objects_v2.xml"));
  EXPECT_EQ(bucket.Name, "bkt");
  EXPECT_EQ(bucket.Prefix, "p/");
  EXPECT_EQ(bucket.Delimiter, "/");
  EXPECT_TRUE(bucket.IsTruncated);
  EXPECT_EQ(bucket.NextContinuationToken, "tok1");
  ASSERT_EQ(bucket.Contents.size(), 3u);
  EXPECT_EQ(bucket.Contents[0].Key, "p/a  b");
  EXPECT_EQ(bucket.Contents[0].ETag, "\"e1\"");
  EXPECT_EQ(bucket.Contents[0].Size, 18446744073709551615ull);
  EXPECT_EQ(bucket.Contents[0].StorageClass, "STANDARD");
  EXPECT_EQ(bucket.Contents[1].Key, " lead");
  EXPECT_EQ(bucket.Contents[1].StorageClass, "");
  EXPECT_EQ(bucket.Contents[2].Key, "x & <y>");
  EXPECT_EQ(bucket.CommonPrefixes, std::vector<std::string>{"p/d/"});
  EXPECT_EQ(bucket.Contents[2].ToString(),
            "Key: 'x & <y>', LastModified: '2024-01-02T03:04:07.000Z', ETag: '\"e3\"', Size: '7', StorageClass: "
            "'GLACIER'");
}

TEST(S3Listings, VersionsPageHoldsDeleteMarkersBeforeVersions) {
  const SBucketObjectVersions versions = SBucketObjectVersions::FromXml(Fixture("list_object_versions.xml"));
  ASSERT_EQ(versions.Versions.size(), 3u);
  EXPECT_EQ(versions.Versions[0].Key, "B");
  EXPECT_EQ(versions.Versions[1].Key, "A");
  EXPECT_EQ(versions.Versions[2].Key, "C");
  const SBucketObjectVersion& marker = versions.Versions[0];
  EXPECT_TRUE(marker.IsDeleteMarker);
  EXPECT_TRUE(marker.IsLatest);
  EXPECT_EQ(marker.Size, 0u);
  EXPECT_EQ(marker.ETag, "");
  EXPECT_EQ(marker.StorageClass, "");
  EXPECT_FALSE(versions.Versions[1].IsDeleteMarker);
  EXPECT_EQ(versions.Versions[1].ETag, "\"ea\"");
  EXPECT_EQ(versions.Versions[2].StorageClass, "");
  EXPECT_EQ(versions.KeyMarker + versions.VersionIdMarker + versions.NextKeyMarker + versions.NextVersionIdMarker,
            "k0v0k9v9");
  EXPECT_EQ(versions.ToString(),
            "Name: 'bkt', Prefix: ''\nKeysCount = 3, IsTruncated: 0\nContents:"
            "\n  Key: 'B', VersionId: 'vb', IsLatest: 'true', IsDeleteMarker: 'true', LastModified: "
            "'2024-01-02T00:00:00.000Z', Size: '0', StorageClass: ''"
            "\n  Key: 'A', VersionId: 'va', IsLatest: 'true', IsDeleteMarker: 'false', LastModified: "
            "'2024-01-01T00:00:00.000Z', Size: '10', StorageClass: 'STANDARD'"
            "\n  Key: 'C', VersionId: 'vc', IsLatest: 'false', IsDeleteMarker: 'false', LastModified: "
            "'2024-01-03T00:00:00.000Z', Size: '3', StorageClass: ''");
}

TEST(S3Listings, BucketsUploadsAndPartsReadFromTheirDocuments) {
  const SBucketList buckets = SBucketList::FromXml(Fixture("list_buckets.xml"));
  EXPECT_EQ(buckets.ToString(),
            "OwnerID: o1\nOwnerDisplayName: me\nBuckets:\n  Name: 'b1' CreationDate: 2024-01-01T00:00:00.000Z"
            "\n  Name: 'b2' CreationDate: 2024-02-01T00:00:00.000Z");
  EXPECT_EQ(SBucketList::FromXml(Doc("ListAllMyBucketsResult", "<Buckets/>")).ToString(),
            "OwnerID: <empty>\nOwnerDisplayName: <empty>\nBuckets: <empty>");

  const SMultipartUploadList uploads = SMultipartUploadList::FromXml(Fixture("list_multipart_uploads.xml"));
  EXPECT_EQ(uploads.BucketName, "bkt");
  EXPECT_TRUE(uploads.IsTruncated);
  EXPECT_EQ(uploads.NextKeyMarker + "|" + uploads.NextUploadIdMarker, "k2|u2");
  ASSERT_EQ(uploads.Uploads.size(), 1u);
  EXPECT_EQ(uploads.Uploads[0].InitiatorID + uploads.Uploads[0].OwnerID, "i1o1");
  EXPECT_EQ(uploads.ToString(),
            "BucketName: 'bkt'\nUploads:\nObjectName: 'k1'\n  UploadId: 'u1'\n  InitiatorDisplayName: 'ini', "
            "OwnerDisplayName: 'own'\n  StorageClass: 'STANDARD', Initiated: '2024-01-01T00:00:00.000Z'");
  // Markers left out read as empty.
  const SMultipartUploadList bare = SMultipartUploadList::FromXml(
      Doc("ListMultipartUploadsResult", "<Bucket>b</Bucket><IsTruncated>false</IsTruncated>"));
  EXPECT_EQ(bare.NextKeyMarker + bare.NextUploadIdMarker, "");
  EXPECT_EQ(bare.ToString(), "BucketName: 'b'\nUploads: <empty>");

  const SMultipartUploadPartsList parts = SMultipartUploadPartsList::FromXml(Fixture("list_parts.xml"));
  EXPECT_EQ(parts.Parts, (std::vector<SUploadResult>{{"\"p1\"", 1, 5242880}, {"\"p2\"", 2, 100}}));
  EXPECT_EQ(parts.PartNumberMarker, 0u);
  EXPECT_EQ(parts.NextPartNumberMarker, 2u);
  EXPECT_EQ(SMultipartUploadPartsList::FromXml(
                Doc("ListPartsResult", "<IsTruncated>false</IsTruncated><PartNumberMarker>3</PartNumberMarker>"))
                .NextPartNumberMarker,
            0u);
}

// A damaged listing fails with its own text first and a trace line quoting the whole body.
struct damaged_case_t {
  const char* name;
  const char* record;
  std::function<void(const std::string&)> read;
  std::string text;
  std::string failure;
};

class S3DamagedListing : public testing::TestWithParam<damaged_case_t> {};

TEST_P(S3DamagedListing, FailsWithTheReasonAndTheWholeText) {
  const damaged_case_t& c = GetParam();
  try {
    c.read(c.text);
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), c.failure);
    ASSERT_FALSE(e.get_lines().empty());
    EXPECT_TRUE(e.get_lines().back().trace);
    EXPECT_EQ(e.get_lines().back().text,
              std::string("Failed to deserialize ") + c.record + " from XmlString '" + c.text + "'");
  } catch (const exc::exc_base_t& e) {
    ASSERT_FALSE(e.get_lines().empty());
    EXPECT_EQ(e.get_lines().back().text,
              std::string("Failed to deserialize ") + c.record + " from XmlString '" + c.text + "'");
    EXPECT_EQ(c.failure, "<xml>");
  }
}

const auto kBucket = [](const std::string& text) { SBucket::FromXml(text); };
const auto kVersions = [](const std::string& text) { SBucketObjectVersions::FromXml(text); };
const auto kParts = [](const std::string& text) { SMultipartUploadPartsList::FromXml(text); };
const auto kUploads = [](const std::string& text) { SMultipartUploadList::FromXml(text); };
const auto kBuckets = [](const std::string& text) { SBucketList::FromXml(text); };

const std::string kObject = "<Key>k</Key><LastModified>d</LastModified><ETag>e</ETag>";

INSTANTIATE_TEST_SUITE_P(
    Cases, S3DamagedListing,
    testing::Values(
        damaged_case_t{"TruncatedWithoutToken", "SBucket", kBucket,
                       Doc("ListBucketResult", "<Name>b</Name><IsTruncated>true</IsTruncated>"),
                       "Bucket is truncated, but next continuation token is empty"},
        damaged_case_t{"FlagOne", "SBucket", kBucket,
                       Doc("ListBucketResult", "<Name>b</Name><IsTruncated>1</IsTruncated>"),
                       "Incorrect boolean value = '1'"},
        damaged_case_t{"ObjectWithoutSize", "SBucket", kBucket,
                       Doc("ListBucketResult",
                           "<Name>b</Name><IsTruncated>false</IsTruncated><Contents>" + kObject + "</Contents>"),
                       "There is no node with the specified name: [Size]."},
        damaged_case_t{"SizeBeyond64Bits", "SBucket", kBucket,
                       Doc("ListBucketResult", "<Name>b</Name><IsTruncated>false</IsTruncated><Contents>" + kObject +
                                                   "<Size>18446744073709551616</Size></Contents>"),
                       "stoull"},
        damaged_case_t{"WrongRoot", "SBucket", kBucket, Doc("ListVersionsResult", "<Name>b</Name>"),
                       "There is no node with the specified name: [ListBucketResult]."},
        damaged_case_t{"PrefixlessCommonPrefix", "SBucketObjectVersions", kVersions,
                       Doc("ListVersionsResult", "<Name>b</Name><IsTruncated>false</IsTruncated><CommonPrefixes/>"),
                       "There is no node with the specified name: [Prefix]."},
        damaged_case_t{"MarkerWithoutIsLatest", "SBucketObjectVersions", kVersions,
                       Doc("ListVersionsResult",
                           "<Name>b</Name><IsTruncated>false</IsTruncated><DeleteMarker><Key>k</Key><VersionId>v"
                           "</VersionId></DeleteMarker>"),
                       "There is no node with the specified name: [IsLatest]."},
        damaged_case_t{"PartsWithoutMarker", "SMultipartUploadPartsList", kParts,
                       Doc("ListPartsResult", "<IsTruncated>false</IsTruncated>"),
                       "There is no node with the specified name: [PartNumberMarker]."},
        damaged_case_t{"PartNumberNoDigits", "SMultipartUploadPartsList", kParts,
                       Doc("ListPartsResult",
                           "<IsTruncated>false</IsTruncated><PartNumberMarker>0</PartNumberMarker><Part><ETag>e</ETag>"
                           "<PartNumber>x</PartNumber><Size>1</Size></Part>"),
                       "stoull"},
        damaged_case_t{
            "UploadWithoutOwner", "SMultipartUploadList", kUploads,
            Doc("ListMultipartUploadsResult",
                "<Bucket>b</Bucket><IsTruncated>false</IsTruncated><Upload><Key>k</Key><UploadId>u</UploadId>"
                "<Initiator><ID>i</ID><DisplayName>n</DisplayName></Initiator></Upload>"),
            "There is no node with the specified name: [Owner]."},
        damaged_case_t{"BucketsMissing", "SBucketList", kBuckets, Doc("ListAllMyBucketsResult", "<Owner/>"),
                       "There is no node with the specified name: [Buckets]."},
        damaged_case_t{"Malformed", "SBucketList", kBuckets, "<ListAllMyBucketsResult><Buckets>", "<xml>"}),
    [](const auto& info) { return std::string(info.param.name); });

SBucket Page(const std::string& name, bool truncated, const std::string& token, std::vector<std::string> keys) {
  SBucket page;
  page.Name = name;
  page.IsTruncated = truncated;
  page.NextContinuationToken = token;
  for (const std::string& key : keys) page.Contents.push_back(SBucketObject{key, "", "", 0, ""});
  page.CommonPrefixes = {name + "/" + token};
  return page;
}

TEST(S3ListingPages, JoinInOrderAndTakeTheLastPagesState) {
  SBucket bucket = Page("a", true, "t1", {"k1", "k2"});
  bucket.Append(Page("a", false, "t2", {"k3"}), true);
  ASSERT_EQ(bucket.Contents.size(), 3u);
  EXPECT_EQ(bucket.Contents[2].Key, "k3");
  EXPECT_EQ(bucket.CommonPrefixes, (std::vector<std::string>{"a/t1", "a/t2"}));
  EXPECT_FALSE(bucket.IsTruncated);
  EXPECT_EQ(bucket.NextContinuationToken, "t2");

  SMultipartUploadPartsList parts;
  parts.IsTruncated = true;
  parts.NextPartNumberMarker = 5;
  SMultipartUploadPartsList next;
  next.PartNumberMarker = 5;
  next.NextPartNumberMarker = 9;
  next.Parts = {{"e", 6, 1}};
  parts.Append(next, true);
  EXPECT_EQ(parts.Parts, next.Parts);
  EXPECT_EQ(parts.PartNumberMarker, 5u);
  EXPECT_EQ(parts.NextPartNumberMarker, 9u);
  EXPECT_FALSE(parts.IsTruncated);

  SMultipartUploadList uploads;
  uploads.BucketName = "a";
  uploads.IsTruncated = false;
  SMultipartUploadList other;
  other.BucketName = "b";
  other.NextKeyMarker = "nk";
  other.Uploads.resize(2);
  uploads.Append(other);
  EXPECT_EQ(uploads.BucketName, "a");
  EXPECT_EQ(uploads.Uploads.size(), 2u);
  EXPECT_EQ(uploads.NextKeyMarker, "nk");
}

// Append checks: the failure text, and the record left as it was.
struct append_case_t {
  const char* name;
  std::function<void()> run;
  std::string failure;
};

class S3ListingAppendChecks : public testing::TestWithParam<append_case_t> {};

TEST_P(S3ListingAppendChecks, RefusePagesThatDoNotBelong) {
  EXPECT_EQ(first_msg_or_foreign_of(GetParam().run), GetParam().failure);
}

SBucketObjectVersions VersionsPage(const std::string& name, bool truncated) {
  SBucketObjectVersions page;
  page.Name = name;
  page.IsTruncated = truncated;
  return page;
}

SMultipartUploadPartsList PartsPage(bool truncated, std::uint64_t marker, std::uint64_t next) {
  SMultipartUploadPartsList page;
  page.IsTruncated = truncated;
  page.PartNumberMarker = marker;
  page.NextPartNumberMarker = next;
  return page;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3ListingAppendChecks,
    testing::Values(
        append_case_t{"OtherBucket", [] { Page("a", true, "t", {}).Append(Page("b", false, "", {}), true); },
                      "Buckets are different (appending content to Bucket 'a' from Bucket 'b')"},
        append_case_t{"NotTruncated", [] { Page("a", false, "", {}).Append(Page("a", false, "", {}), true); },
                      "Appending content to non-truncated Bucket 'a'"},
        append_case_t{"NotCheckedJoins", [] { Page("a", false, "", {}).Append(Page("b", false, "", {}), false); },
                      kNoException},
        append_case_t{"VersionsOtherBucket", [] { VersionsPage("a", true).Append(VersionsPage("b", false), true); },
                      "Buckets are different (appending content to SBucketObjectVersions 'a' from "
                      "SBucketObjectVersions 'b')"},
        append_case_t{"VersionsNotTruncated", [] { VersionsPage("a", false).Append(VersionsPage("a", false), true); },
                      "Appending content to non-truncated SBucketObjectVersions 'a'"},
        append_case_t{"PartMarkersDoNotChain", [] { PartsPage(true, 0, 5).Append(PartsPage(false, 7, 0), true); },
                      "Part number markers are different (next in target = 5, current in source = 7)"},
        append_case_t{"PartsNotTruncated", [] { PartsPage(false, 0, 5).Append(PartsPage(false, 5, 0), true); },
                      "Appending content to non-truncated SMultipartUploadPartsList"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3ListingPages, FailedAppendKeepsTheRecordAndAddsTheTraceLine) {
  SMultipartUploadPartsList parts = PartsPage(true, 0, 5);
  try {
    parts.Append(PartsPage(false, 7, 0), true);
    FAIL() << "appended";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_lines().back().text, "Failed to append content to SMultipartUploadPartsList");
  }
  EXPECT_TRUE(parts.IsTruncated);
  EXPECT_EQ(parts.NextPartNumberMarker, 5u);

  SBucket bucket = Page("a", false, "t", {"k"});
  EXPECT_ANY_THROW(bucket.Append(Page("a", false, "u", {"l"}), true));
  EXPECT_EQ(bucket.Contents.size(), 1u);
  EXPECT_EQ(bucket.NextContinuationToken, "t");
}

}  // namespace
