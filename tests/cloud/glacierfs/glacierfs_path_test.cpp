// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacierfs/glacierfs_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/guid.h"
#include "tests/support/exception_text.h"

namespace fslib::amazon_glacier_restfs {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;

// The tests compare this text with guid_to_astr output and with whole serialized paths, so it has
// to stay in the braced lower-case form that the writer produces.
constexpr char kClient[] = "{fedcba98-7654-3210-fedc-ba9876543210}";

// Builds a path that already has its client and vault. The attrs text is pasted in unescaped
// before the closing mark, so it must begin with a blank and hold finished XML attributes: "
// type=\"delete\"" gives vault_name="v" type="delete" />.
std::string Path(const std::string& attrs) {
  return std::string("AmazonGlacierRestApiFs://<path client_id=\"") + kClient + "\" vault_name=\"v\"" + attrs + " />";
}

// The text is a stored format and not the enumerator's name: remove is written as "delete". Each
// row is checked in both directions, so a change to one converter alone fails here.
TEST(GlacierPathType, TextFormsAndTheirInverse) {
  const struct {
    EAmazonGlacierPathType type;
    const char* text;
  } cases[] = {{EAmazonGlacierPathType::upload, "upload"},
               {EAmazonGlacierPathType::download, "download"},
               {EAmazonGlacierPathType::remove, "delete"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AmazonGlacierPathTypeToString(c.type), c.text);
    EXPECT_EQ(AmazonGlacierPathTypeFromString(c.text), c.type);
  }
  // 5 lies outside the three kinds in the table. Writing such a value does not throw but puts the
  // number into the text, while the loop below shows that the reader refuses that same text.
  EXPECT_EQ(AmazonGlacierPathTypeToString(static_cast<EAmazonGlacierPathType>(5)), "UnknownAmazonGlacierPathType (5)");
  // Matching is exact: another letter case or a trailing blank is an error, and the message quotes
  // the input unchanged.
  for (const std::string bad : {"Upload", "DELETE", "", "upload ", "UnknownAmazonGlacierPathType (5)"}) {
    EXPECT_EQ(first_msg_of([&] { AmazonGlacierPathTypeFromString(bad); }),
              "Incorrect EAmazonGlacierPathType string value = '" + bad + "'");
  }
}

TEST(GlacierPathParse, ReadsEveryFieldAndIgnoresPrefixCase) {
  const std::string body = std::string("<path client_id=\"") + kClient +
                           "\" vault_name=\"vault\" type=\"upload\" target_id=\"t1\" target_descr=\"d\" "
                           "multipart_upload_id=\"m\" next_part=\"4\" bytes_offset=\"8\" progress_prefix=\"p\" />";
  // The same body is read behind both spellings of the prefix, so a difference between the two
  // runs can come from the prefix alone.
  for (const std::string prefix : {"AmazonGlacierRestApiFs://", "amazonglacierrestapifs://"}) {
    SCOPED_TRACE(prefix);
    // With allowPartial false both target_id and type are required, and this body has them.
    const amazon_glacier_restfs_path_t record = ParseAmazonGlacierRestApiPath(prefix + body, false);
    EXPECT_EQ(util::guid_to_astr(record.client_id), kClient);
    EXPECT_EQ(record.vault_name, "vault");
    EXPECT_EQ(record.target_id, "t1");
    EXPECT_EQ(record.type, EAmazonGlacierPathType::upload);
    EXPECT_EQ(record.multipart_upload_id, "m");
    EXPECT_EQ(record.next_part, 4);
    EXPECT_EQ(record.bytes_offset, 8);
    EXPECT_EQ(record.target_descr, "d");
    EXPECT_EQ(record.progress_prefix, "p");
  }
}

TEST(GlacierPathParse, PartialPathDefaultsToEmptyTargetAndUpload) {
  amazon_glacier_restfs_path_t expected;
  expected.client_id = util::astr_to_guid(kClient);
  expected.vault_name = "v";
  // The whole record is compared and expected.type has not been touched yet, so the fields missing
  // from the path must come back with the values of a fresh record.
  EXPECT_EQ(ParseAmazonGlacierRestApiPath(Path(""), true), expected);
  expected.type = EAmazonGlacierPathType::remove;
  // A type that is present still counts in a partial path; allowPartial excuses missing
  // attributes, not the ones given.
  EXPECT_EQ(ParseAmazonGlacierRestApiPath(Path(" type=\"delete\""), true), expected);
}

// Each row fails at a different step of the parse. The outer text must quote the whole path, and
// the first message must still name the exact cause, so wrapping the error may not replace the
// original.
TEST(GlacierPathParse, FailuresKeepTheInnermostTextUnderTheTraceLine) {
  const struct {
    const char* name;
    std::string path;
    bool allowPartial;
    std::string innermost;  // empty: the wrapper's own text, not checked
  } cases[] = {
      {"s3 prefix", "AmazonS3RestApiFs://<path />", false, "Invalid Amazon Glacier Rest API path prefix"},
      {"target and type missing", Path(""), false, "Required attribute 'target_id' is not set"},
      {"type missing", Path(" target_id=\"t\""), false, "Required attribute 'type' is not set"},
      {"capital type", Path(" target_id=\"t\" type=\"Upload\""), false,
       "Incorrect EAmazonGlacierPathType string value = 'Upload'"},
      {"capital type, partial", Path(" type=\"Upload\""), true,
       "Incorrect EAmazonGlacierPathType string value = 'Upload'"},
      {"unknown kind text", Path(" target_id=\"t\" type=\"UnknownAmazonGlacierPathType (5)\""), false,
       "Incorrect EAmazonGlacierPathType string value = 'UnknownAmazonGlacierPathType (5)'"},
      {"offset without digits", Path(" target_id=\"t\" type=\"upload\" bytes_offset=\"x1\""), false,
       "Cannot convert string value to signed integer. Given string: [x1]."},
      {"vault missing", std::string("AmazonGlacierRestApiFs://<path client_id=\"") + kClient + "\" />", true, ""},
      {"not xml", "AmazonGlacierRestApiFs://<path client_id=", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda runs the parse afresh for each helper, once for the full text and once for the
    // first message.
    const auto parse = [&] { ParseAmazonGlacierRestApiPath(c.path, c.allowPartial); };
    const std::string what = what_of(parse);
    // Without this stop a path that parses by mistake would go on to the text checks and give a
    // less clear failure.
    ASSERT_NE(what, testsupport::kNoException);
    EXPECT_NE(what.find("Failed to parse Amazon Glacier Rest API path: [" + c.path + "]"), std::string::npos) << what;
    if (!c.innermost.empty()) {
      EXPECT_EQ(first_msg_of(parse), c.innermost);
    }
  }
}

// The comparison is on the full text, so it fixes the attribute order as well as the set of
// attributes. The download record leaves its description, part and progress fields unset, and none
// of them is written.
TEST(GlacierPathWrite, WritesInOrderAndOnlyWhatIsSet) {
  amazon_glacier_restfs_path_t record;
  record.client_id = util::astr_to_guid(kClient);
  record.vault_name = "v";
  record.type = EAmazonGlacierPathType::download;
  record.target_id = "job";
  std::string text = SerializeAmazonGlacierRestApiPath(record);
  EXPECT_EQ(text, std::string("AmazonGlacierRestApiFs://<path client_id=\"") + kClient +
                      "\" vault_name=\"v\" type=\"download\" target_id=\"job\" />");
  EXPECT_EQ(ParseAmazonGlacierRestApiPath(text, false), record);

  record.type = EAmazonGlacierPathType::upload;
  record.target_descr = "descr";
  // Of the three resume fields just this one is set, yet the expected text also has
  // multipart_upload_id="" and bytes_offset="0": the three are written together.
  record.next_part = 2;
  record.progress_prefix = "pp";
  text = SerializeAmazonGlacierRestApiPath(record);
  EXPECT_EQ(text, std::string("AmazonGlacierRestApiFs://<path client_id=\"") + kClient +
                      "\" vault_name=\"v\" type=\"upload\" target_id=\"job\" target_descr=\"descr\" "
                      "multipart_upload_id=\"\" next_part=\"2\" bytes_offset=\"0\" progress_prefix=\"pp\" />");
  // Reading with allowPartial false shows that the written text is a complete path and that no
  // field is lost on the way.
  EXPECT_EQ(ParseAmazonGlacierRestApiPath(text, false), record);
}

// The writer and the reader are not symmetrical here: a record with a kind outside the enumeration
// can be serialized, but the text is refused on the way back.
TEST(GlacierPathWrite, UnknownKindWritesButDoesNotParseBack) {
  amazon_glacier_restfs_path_t record;
  record.vault_name = "v";
  record.target_id = "t";
  record.type = static_cast<EAmazonGlacierPathType>(5);
  const std::string text = SerializeAmazonGlacierRestApiPath(record);
  EXPECT_NE(text.find("type=\"UnknownAmazonGlacierPathType (5)\""), std::string::npos) << text;
  EXPECT_EQ(first_msg_of([&] { ParseAmazonGlacierRestApiPath(text, false); }),
            "Incorrect EAmazonGlacierPathType string value = 'UnknownAmazonGlacierPathType (5)'");
}

// The short form carries just the vault and the target. The client id, the upload type and
// next_part 7 set here are dropped, so reading gives a default client id, type download and a
// default part number.
TEST(GlacierShortPath, ReadsAsDownloadWithZeroClient) {
  amazon_glacier_restfs_path_t record;
  record.client_id = util::astr_to_guid(kClient);
  record.vault_name = "vault";
  record.target_id = "job\"1";
  record.type = EAmazonGlacierPathType::upload;
  record.next_part = 7;
  const std::string text = SerializeAmazonGlacierRestApiShortPath(record);
  // A value holding a double quote is written between single quotes.
  EXPECT_EQ(text, "AmazonGlacierRestApiFs://<s v=\"vault\" i='job&quot;1' />");
  amazon_glacier_restfs_path_t expected;
  expected.vault_name = "vault";
  expected.target_id = "job\"1";
  expected.type = EAmazonGlacierPathType::download;
  // The &quot; in the text has to turn back into a plain double quote, or target_id would differ
  // from job"1.
  EXPECT_EQ(ParseAmazonGlacierRestApiShortPath(text), expected);
  const std::string missing = "AmazonGlacierRestApiFs://<s v=\"vault\" />";
  EXPECT_NE(what_of([&] {
              ParseAmazonGlacierRestApiShortPath(missing);
            }).find("Failed to parse Amazon Glacier Rest API short path: [" + missing + "]"),
            std::string::npos);
}

}  // namespace
}  // namespace fslib::amazon_glacier_restfs
