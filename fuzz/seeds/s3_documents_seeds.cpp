// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of what an S3 peer sends: one small document per listing reader
// and the forms of the restore header.
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

// Wraps a body in a root element and gives the result to one target, with a leading choice byte
// from 0 to 13 selecting what the bytes are read as. The body is pasted in as it stands, with no
// escaping, so callers must pass well-formed markup. Most seeds are such documents; the two
// restore header values are plain text and go in without a root. The choice is written as one raw
// byte, so 10 becomes 0x0A and not two digits.
std::string Doc(const std::string& root, const std::string& body) {
  return "<" + root + ">" + body + "</" + root + ">";
}

void s3_documents_seeds(const seeds_t& seeds) {
  seeds.add("buckets", 0,
            Doc("ListAllMyBucketsResult",
                "<Owner><ID>o</ID><DisplayName>me</DisplayName></Owner><Buckets><Bucket><Name>b1</Name>"
                "<CreationDate>2024-01-01T00:00:00.000Z</CreationDate></Bucket></Buckets>"));
  // The listing is truncated and so carries a continuation token. The key holds two spaces in a
  // row and the ETag keeps its quotes, so a reader that collapses or trims text would change them.
  seeds.add("objects", 1,
            Doc("ListBucketResult",
                "<Name>bkt</Name><Prefix>p/</Prefix><IsTruncated>true</IsTruncated><NextContinuationToken>t"
                "</NextContinuationToken><Contents><Key>p/a  b</Key><LastModified>d</LastModified><ETag>\"e\"</ETag>"
                "<Size>42</Size><StorageClass>STANDARD</StorageClass></Contents><CommonPrefixes><Prefix>p/d/"
                "</Prefix></CommonPrefixes>"));
  // IsLatest appears as true and as TRUE, covering both letter cases, and the delete marker has
  // neither ETag nor Size.
  seeds.add("versions", 2,
            Doc("ListVersionsResult",
                "<Name>bkt</Name><IsTruncated>false</IsTruncated><Version><Key>A</Key><VersionId>va</VersionId>"
                "<IsLatest>true</IsLatest><LastModified>d</LastModified><ETag>e</ETag><Size>1</Size></Version>"
                "<DeleteMarker><Key>B</Key><VersionId>vb</VersionId><IsLatest>TRUE</IsLatest><LastModified>d"
                "</LastModified></DeleteMarker>"));
  seeds.add("uploads", 3,
            Doc("ListMultipartUploadsResult",
                "<Bucket>bkt</Bucket><IsTruncated>false</IsTruncated><Upload><Key>k</Key><UploadId>u</UploadId>"
                "<Initiator><ID>i</ID><DisplayName>n</DisplayName></Initiator><Owner><ID>o</ID><DisplayName>n"
                "</DisplayName></Owner><StorageClass>STANDARD</StorageClass><Initiated>d</Initiated></Upload>"));
  // 5242880 is 5 MiB, 5 * 1024 * 1024.
  seeds.add("parts", 4,
            Doc("ListPartsResult",
                "<PartNumberMarker>0</PartNumberMarker><NextPartNumberMarker>1</NextPartNumberMarker><IsTruncated>"
                "true</IsTruncated><Part><PartNumber>1</PartNumber><ETag>\"p\"</ETag><Size>5242880</Size></Part>"));
  seeds.add("restore-ongoing", 5, "ongoing-request=\"true\"");
  seeds.add("restore-done", 5, "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"");
  // The element is the document root here, while the next seed nests it in a configuration element
  // under the same choice.
  seeds.add("region", 6, "<LocationConstraint>EU</LocationConstraint>");
  seeds.add("region-configuration", 6,
            Doc("CreateBucketConfiguration", "<LocationConstraint>eu-central-1</LocationConstraint>"));
  seeds.add("versioning", 7, Doc("VersioningConfiguration", "<Status>Suspended</Status>"));
  // The retention rule gives both Days and Years, so one seed reaches both fields.
  seeds.add("object-lock", 8,
            Doc("ObjectLockConfiguration",
                "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention><Mode>COMPLIANCE</Mode>"
                "<Days>5</Days><Years>2</Years></DefaultRetention></Rule>"));
  seeds.add("upload-init", 9,
            Doc("InitiateMultipartUploadResult", "<Bucket>b</Bucket><Key>k</Key><UploadId>u</UploadId>"));
  seeds.add("upload-done", 12,
            Doc("CompleteMultipartUploadResult",
                "<Location>http://h/b/k</Location><Bucket>b</Bucket><Key>k</Key><ETag>\"e-2\"</ETag>"));
  seeds.add("part-copy", 10, Doc("CopyPartResult", "<ETag>\"c\"</ETag>"));
  // One result mixes a deleted key with a failed one, so both kinds of entry occur in a single
  // reply.
  seeds.add("delete-result", 11,
            Doc("DeleteResult",
                "<Deleted><Key>ok</Key></Deleted><Error><Key>a  b</Key><VersionId>v</VersionId><Code>AccessDenied"
                "</Code><Message>m</Message></Error>"));
  seeds.add("error", 13,
            Doc("Error", "<Code>NoSuchKey</Code><Message>m</Message><Key>k</Key><RequestId>r</RequestId>"));
}

const registration_t registration{{"s3_documents_fuzz", s3_documents_seeds}};

}  // namespace
}  // namespace fuzzseeds
