// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3fs/s3fs_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/guid.h"
#include "tests/support/exception_text.h"

namespace fslib::amazons3restfs {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;

constexpr char kClient[] = "{01234567-89ab-cdef-0123-456789abcdef}";

std::string Path(const std::string& attrs) { return std::string("AmazonS3RestApiFs://<path ") + attrs + " />"; }

amazons3restfs_path_t FullRecord() {
  amazons3restfs_path_t record;
  record.client_id = util::astr_to_guid(kClient);
  record.bucket = "backups";
  record.object = "jobs/vm 1/a&b<c>.ksf";
  record.multipart_upload_id = "upload-7";
  record.next_part = 12;
  record.bytes_offset = 5368709120;
  record.progress_prefix = "job \"x\"";
  return record;
}

TEST(S3PathParse, ReadsEveryFieldAndIgnoresPrefixCase) {
  const std::string attrs = std::string("client_id=\"") + kClient +
                            "\" bucket=\"backups\" object=\"a/b.ksf\" multipart_upload_id=\"u1\" next_part=\"3\" "
                            "bytes_offset=\"-4\" progress_prefix=\"p\"";
  for (const std::string prefix : {"AmazonS3RestApiFs://", "amazons3restapifs://", "AMAZONS3RESTAPIFS://"}) {
    SCOPED_TRACE(prefix);
    const amazons3restfs_path_t record = ParseAmazonS3RestApiPath(prefix + "<path " + attrs + " />", false);
    EXPECT_EQ(util::guid_to_astr(record.client_id), kClient);
    EXPECT_EQ(record.bucket, "backups");
    EXPECT_EQ(record.object, "a/b.ksf");
    EXPECT_EQ(record.multipart_upload_id, "u1");
    EXPECT_EQ(record.next_part, 3);
    EXPECT_EQ(record.bytes_offset, -4);
    EXPECT_EQ(record.progress_prefix, "p");
  }
}

TEST(S3PathParse, OptionalFieldsDefaultAndPartialPathHasEmptyObject) {
  const std::string partial = Path(std::string("client_id=\"") + kClient + "\" bucket=\"b\"");
  const amazons3restfs_path_t record = ParseAmazonS3RestApiPath(partial, true);
  amazons3restfs_path_t expected;
  expected.client_id = util::astr_to_guid(kClient);
  expected.bucket = "b";
  EXPECT_EQ(record, expected);
}

struct bad_path_case_t {
  const char* name;
  std::string path;
  bool allowPartial;
  std::string innermost;  // empty: the wrapper's own text, not checked
};

TEST(S3PathParse, FailuresKeepTheInnermostTextUnderTheTraceLine) {
  const std::string client = std::string("client_id=\"") + kClient + "\"";
  const bad_path_case_t cases[] = {
      {"other prefix", "AmazonS3RestApi://<path />", false, "Invalid Amazon S3 Rest API path prefix"},
      {"glacier prefix", "AmazonGlacierRestApiFs://<path />", false, "Invalid Amazon S3 Rest API path prefix"},
      {"object missing", Path(client + " bucket=\"b\""), false, "Required attribute 'object' is not set"},
      {"bucket missing", Path(client + " object=\"o\""), true, ""},
      {"client missing", Path("bucket=\"b\" object=\"o\""), false, ""},
      {"client not a guid", Path("client_id=\"{nope}\" bucket=\"b\" object=\"o\""), false, ""},
      {"no path element", "AmazonS3RestApiFs://<s b=\"b\" o=\"o\" />", false, ""},
      {"not xml", "AmazonS3RestApiFs://<path", false, ""},
      {"nothing behind prefix", "AmazonS3RestApiFs://", false, ""},
      {"next part without digits", Path(client + " bucket=\"b\" object=\"o\" next_part=\"abc\""), false,
       "Cannot convert string value to signed integer. Given string: [abc]."},
  };
  for (const bad_path_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parse = [&] { ParseAmazonS3RestApiPath(c.path, c.allowPartial); };
    const std::string what = what_of(parse);
    ASSERT_NE(what, testsupport::kNoException);
    EXPECT_NE(what.find("Failed to parse Amazon S3 Rest API path: [" + c.path + "]"), std::string::npos) << what;
    if (!c.innermost.empty()) {
      EXPECT_EQ(first_msg_of(parse), c.innermost);
    }
  }
}

TEST(S3PathParse, NumberTakesItsLeadingDigits) {
  const std::string path =
      Path(std::string("client_id=\"") + kClient + "\" bucket=\"b\" object=\"o\" next_part=\"12abc\"");
  EXPECT_EQ(ParseAmazonS3RestApiPath(path, false).next_part, 12);
}

TEST(S3PathWrite, WritesOnlyTheFieldsThatAreSet) {
  const std::string start = std::string("AmazonS3RestApiFs://<path client_id=\"") + kClient + "\" bucket=\"b\"";
  struct case_t {
    const char* name;
    std::string uploadId;
    std::int64_t nextPart;
    std::int64_t offset;
    std::string progress;
    std::string expected;
  };
  const case_t cases[] = {
      {"nothing set", "", 0, 0, "", start + " object=\"\" />"},
      {"next part alone brings all three", "", 3, 0, "",
       start + " object=\"\" multipart_upload_id=\"\" next_part=\"3\" bytes_offset=\"0\" />"},
      {"offset alone", "", 0, 9, "",
       start + " object=\"\" multipart_upload_id=\"\" next_part=\"0\" bytes_offset=\"9\" />"},
      {"upload id and progress", "u", 0, 0, "pp",
       start + " object=\"\" multipart_upload_id=\"u\" next_part=\"0\" bytes_offset=\"0\" progress_prefix=\"pp\" />"},
      {"progress alone", "", 0, 0, "pp", start + " object=\"\" progress_prefix=\"pp\" />"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    amazons3restfs_path_t record;
    record.client_id = util::astr_to_guid(kClient);
    record.bucket = "b";
    record.multipart_upload_id = c.uploadId;
    record.next_part = c.nextPart;
    record.bytes_offset = c.offset;
    record.progress_prefix = c.progress;
    const std::string text = SerializeAmazonS3RestApiPath(record);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(ParseAmazonS3RestApiPath(text, false), record);
  }
}

TEST(S3PathWrite, FullRecordWithMarkupInTextsParsesBackEqual) {
  const amazons3restfs_path_t record = FullRecord();
  const std::string text = SerializeAmazonS3RestApiPath(record);
  EXPECT_EQ(text.rfind("AmazonS3RestApiFs://<path ", 0), 0u) << text;
  EXPECT_EQ(ParseAmazonS3RestApiPath(text, false), record);
}

TEST(S3ShortPath, CarriesBucketAndObjectOnly) {
  const std::string text = SerializeAmazonS3RestApiShortPath(FullRecord());
  EXPECT_EQ(text, "AmazonS3RestApiFs://<s b=\"backups\" o=\"jobs/vm 1/a&amp;b&lt;c&gt;.ksf\" />");
  amazons3restfs_path_t expected;
  expected.bucket = "backups";
  expected.object = "jobs/vm 1/a&b<c>.ksf";
  EXPECT_EQ(ParseAmazonS3RestApiShortPath(text), expected);
}

TEST(S3ShortPath, FailuresAddTheShortTraceLine) {
  const std::string cases[] = {"AmazonS3RestApiFs://<s b=\"b\" />", "AmazonS3RestApiFs://<path b=\"b\" o=\"o\" />",
                               "S3://<s b=\"b\" o=\"o\" />"};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    const std::string what = what_of([&] { ParseAmazonS3RestApiShortPath(path); });
    EXPECT_NE(what.find("Failed to parse Amazon S3 Rest API short path: [" + path + "]"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace fslib::amazons3restfs
