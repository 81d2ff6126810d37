// Seeds of what an S3 peer sends: one small document per listing reader
// and the forms of the restore header.
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

std::string Doc(const std::string& root, const std::string& body) {
  return "<" + root + ">" + body + "</" + root + ">";
}

void s3_documents_seeds(const seeds_t& seeds) {
  seeds.add("buckets", 0,
            Doc("ListAllMyBucketsResult",
                "<Owner><ID>o</ID><DisplayName>me</DisplayName></Owner><Buckets><Bucket><Name>b1</Name>"
                "<CreationDate>2024-01-01T00:00:00.000Z</CreationDate></Bucket></Buckets>"));
  seeds.add("objects", 1,
            Doc("ListBucketResult",
                "<Name>bkt</Name><Prefix>p/</Prefix><IsTruncated>true</IsTruncated><NextContinuationToken>t"
                "</NextContinuationToken><Contents><Key>p/a  b</Key><LastModified>d</LastModified><ETag>\"e\"</ETag>"
                "<Size>42</Size><StorageClass>STANDARD</StorageClass></Contents><CommonPrefixes><Prefix>p/d/"
                "</Prefix></CommonPrefixes>"));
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
  seeds.add("parts", 4,
            Doc("ListPartsResult",
                "<PartNumberMarker>0</PartNumberMarker><NextPartNumberMarker>1</NextPartNumberMarker><IsTruncated>"
                "true</IsTruncated><Part><PartNumber>1</PartNumber><ETag>\"p\"</ETag><Size>5242880</Size></Part>"));
  seeds.add("restore-ongoing", 5, "ongoing-request=\"true\"");
  seeds.add("restore-done", 5, "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"");
}

const registration_t registration{{"s3_documents_fuzz", s3_documents_seeds}};

}  // namespace
}  // namespace fuzzseeds
