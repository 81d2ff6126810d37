// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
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

// Request bodies against the bytes written down from their layout.
struct body_case_t {
  // Becomes the suffix of the test name, so it must be unique in the suite and made of letters,
  // digits or underscores.
  const char* name;
  // A function and not a finished string, so the body is built while its own test runs and an
  // exception is reported under that case.
  std::function<std::string()> write;
  std::string expected;
};

class S3RequestBody : public testing::TestWithParam<body_case_t> {};

TEST_P(S3RequestBody, IsWrittenByteForByte) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

// The lock cases pass both 3 days and 9 years; the flag between them decides which one is written,
// and the other is dropped. Mode None leaves out the whole Rule element. An enum value without a
// name is written as a placeholder text and does not throw, and a lifecycle without rules becomes
// a self-closed element.
INSTANTIATE_TEST_SUITE_P(
    Cases, S3RequestBody,
    testing::Values(
        body_case_t{"DeleteTwoKeys",
                    [] {
                      // An empty version id leaves out the VersionId element instead of writing an
                      // empty one. Quiet asks the service to report failed keys only, which fits
                      // the result reader below: it returns errors and passes over deleted keys.
                      return SMultiObjectDeleteRequest{{{"a", ""}, {"b", "v1"}}}.ToXml();
                    },
                    "<Delete><Quiet>true</Quiet><Object><Key>a</Key></Object><Object><Key>b</Key><VersionId>v1"
                    "</VersionId></Object></Delete>"},
        body_case_t{"DeleteNothing", [] { return SMultiObjectDeleteRequest{}.ToXml(); },
                    "<Delete><Quiet>true</Quiet></Delete>"},
        body_case_t{"DeleteEscapesKeys",
                    [] {
                      // Markup characters in a key must be escaped, or the key would break the
                      // document or name another object.
                      return SMultiObjectDeleteRequest{{{"x & <y>", ""}}}.ToXml();
                    },
                    "<Delete><Quiet>true</Quiet><Object><Key>x &amp; &lt;y&gt;</Key></Object></Delete>"},
        body_case_t{"VersioningSuspended", [] { return SBucketVersioning(EBucketVersioningStatus::Suspended).ToXml(); },
                    "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"> "
                    "<Status>Suspended</Status> </VersioningConfiguration>"},
        body_case_t{"VersioningUnknown",
                    [] { return SBucketVersioning(static_cast<EBucketVersioningStatus>(7)).ToXml(); },
                    "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"> "
                    "<Status>UnknownBucketVersioningStatus</Status> </VersioningConfiguration>"},
        body_case_t{"CompleteUpload",
                    [] {
                      // The values are ETag, part number and a third number that does not appear
                      // in the body. The quotes belong to the ETag and are written as entities.
                      return SUploadResultList{{{"\"e1\"", 1, 5}, {"\"e2\"", 2, 6}}}.ToXml();
                    },
                    "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part>"
                    "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part></CompleteMultipartUpload>"},
        body_case_t{"LockDays",
                    [] { return SBucketObjectLockConfig(true, EObjectLockMode::Governance, 3, true, 9).ToXml(); },
                    "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
                    "<Mode>GOVERNANCE</Mode><Days>3</Days></DefaultRetention></Rule></ObjectLockConfiguration>"},
        body_case_t{"LockYears",
                    [] { return SBucketObjectLockConfig(true, EObjectLockMode::Compliance, 3, false, 9).ToXml(); },
                    "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
                    "<Mode>COMPLIANCE</Mode><Years>9</Years></DefaultRetention></Rule></ObjectLockConfiguration>"},
        body_case_t{"LockNoMode",
                    [] { return SBucketObjectLockConfig(false, EObjectLockMode::None, 3, false, 9).ToXml(); },
                    "<ObjectLockConfiguration><ObjectLockEnabled>Disabled</ObjectLockEnabled>"
                    "</ObjectLockConfiguration>"},
        body_case_t{"Lifecycle",
                    [] {
                      // The false becomes the status Disabled; the rule is still written in full,
                      // with its prefix, days and storage class.
                      return SBucketLifecycle{{{"r1", "p/", false, 30, "GLACIER"}}}.ToXml();
                    },
                    "<LifecycleConfiguration><Rule><ID>r1</ID><Filter><Prefix>p/</Prefix></Filter><Status>Disabled"
                    "</Status><Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition></Rule>"
                    "</LifecycleConfiguration>"},
        body_case_t{"LifecycleEmpty", [] { return SBucketLifecycle{}.ToXml(); }, "<LifecycleConfiguration />"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3RequestBody, DeleteKeysReadBackEqual) {
  // Double spaces, a leading space and markup are what a reader that trims, collapses or fails to
  // unescape text would damage. A key changed that way would no longer match the one that was
  // sent.
  const std::vector<std::string> keys{"a  b", " lead", "x & <y"};
  SMultiObjectDeleteRequest request;
  for (const std::string& key : keys) request.Objects.push_back({key, ""});
  // The service answers with the keys it was sent; read them the way a delete result is read.
  std::string answer = request.ToXml();
  // The replacements turn the request into a delete result in which each key is reported as
  // failed. The keys stay exactly as the writer escaped them, and no pattern can match inside a
  // key because "<" is written there as an entity.
  answer = std::regex_replace(answer, std::regex("<Delete><Quiet>true</Quiet>"), "<DeleteResult>");
  answer = std::regex_replace(answer, std::regex("</Delete>"), "</DeleteResult>");
  // Code and Message have to be added because the reader looks for them; an error entry without
  // Code is refused.
  answer = std::regex_replace(answer, std::regex("<Object>"), "<Error><Code>c</Code><Message>m</Message>");
  answer = std::regex_replace(answer, std::regex("</Object>"), "</Error>");
  std::vector<std::string> read;
  // Collects the keys in document order, so the comparison below also catches a lost, doubled or
  // reordered key.
  for (const SMultiObjectDeleteResponse& failed : ParseMultiObjectDeleteResult(answer)) read.push_back(failed.Key);
  EXPECT_EQ(read, keys);
}

TEST(S3Documents, ArchiveRuleAndDescriptions) {
  const SBucketLifecycle lifecycle = MakeArchiveRule("p/", 7);
  // Stops the test here when the count is wrong, because the following lines index the first rule.
  ASSERT_EQ(lifecycle.Rules.size(), 1u);
  // The id is generated, so just its shape can be checked: braces around 36 hex digits or hyphens,
  // as in GUID text.
  EXPECT_TRUE(std::regex_match(lifecycle.Rules[0].ID, std::regex("\\{[0-9a-fA-F-]{36}\\}"))) << lifecycle.Rules[0].ID;
  // The same arguments must give a new id on a second call, so the id cannot be derived from
  // prefix and days.
  EXPECT_NE(MakeArchiveRule("p/", 7).Rules[0].ID, lifecycle.Rules[0].ID);
  // The expected text takes the generated id from the object itself; status and storage class were
  // not passed in, so they come from MakeArchiveRule.
  EXPECT_EQ(lifecycle.ToString(), "BucketLifecycle:\n  RuleId: '" + lifecycle.Rules[0].ID +
                                      "', Prefix: 'p/', Status: 'Enabled', Days: '7', StorageClass: 'GLACIER'");
  EXPECT_EQ(SBucketLifecycle{}.ToString(), "BucketLifecycle: <empty>");

  // The namespace on the root must not hinder the lookup of the elements, and the two spaces in
  // the key must survive reading.
  const SMultipartUploadInit init = SMultipartUploadInit::FromXml(
      "<InitiateMultipartUploadResult xmlns=\"x\"><Bucket>b</Bucket><Key>k  1</Key><UploadId>u</UploadId>"
      "</InitiateMultipartUploadResult>");
  EXPECT_EQ(init.ToString(), "Name: 'k  1', BucketName: 'b', UploadId: 'u'");
  // The ETag keeps its quotes when read. That is the form the completion body writes back, so
  // stripping them here would change what is sent.
  const SMultipartUploadResult done = SMultipartUploadResult::FromXml(
      "<CompleteMultipartUploadResult><Location>http://h/b/k</Location><Bucket>b</Bucket><Key>k</Key><ETag>\"e-2\""
      "</ETag></CompleteMultipartUploadResult>");
  EXPECT_EQ(done.ToString(), "Location: 'http://h/b/k', Name: 'k', BucketName: 'b', ETag: '\"e-2\"'");
  EXPECT_EQ(SMultipartUploadPartCopyResult::FromXml("<CopyPartResult><ETag>\"c\"</ETag></CopyPartResult>").ETag,
            "\"c\"");

  const SErrorResponse error = SErrorResponse::FromXml(Fixture("error_not_found.xml"));
  // The fields beyond code, message and request id are folded into the single text Other, which is
  // why quotes appear nested in it.
  EXPECT_EQ(error.ToString(),
            "ErrorCode: NoSuchKey\n  Message: 'The specified key does not exist.'\n  RequestId: 'R1'\n"
            "  Other: 'Key: 'a  b', BucketName: 'bkt''");
  // Code and Message are enough for an error document. The missing parts read as empty strings,
  // and joining them checks both at once.
  const SErrorResponse bare = SErrorResponse::FromXml("<Error><Code>C</Code><Message>M</Message></Error>");
  EXPECT_EQ(bare.RequestId + bare.Other, "");

  // The arguments are enabled, mode, days, the days flag and years. A period in years therefore
  // reads as 0 days with the flag off.
  EXPECT_EQ(SBucketObjectLockConfig::FromXml(Fixture("object_lock.xml")),
            SBucketObjectLockConfig(true, EObjectLockMode::Compliance, 0, false, 2));

  const std::vector<SMultiObjectDeleteResponse> failed = ParseMultiObjectDeleteResult(Fixture("delete_result.xml"));
  // Guards the indexing of both entries below.
  ASSERT_EQ(failed.size(), 2u);
  // Joining the fields with a bar compares them in one step and shows the whole entry when one is
  // wrong.
  EXPECT_EQ(failed[0].Key + "|" + failed[0].VersionId + "|" + failed[0].Code + "|" + failed[0].Message,
            "a  b|v1|AccessDenied|Access Denied");
  // The second entry has no version id, so the joined text ends with the bar; its key comes back
  // unescaped.
  EXPECT_EQ(failed[1].Key + "|" + failed[1].VersionId, "x & <y|");
  // Deleted entries are successes and are skipped, so an empty result means that no key failed.
  EXPECT_TRUE(ParseMultiObjectDeleteResult("<DeleteResult><Deleted><Key>k</Key></Deleted></DeleteResult>").empty());
}

// Readers of bucket settings: the value read ("region", "status", lock fields) or the failure with the trace line.
struct setting_case_t {
  const char* name;
  // Turns whatever the reader returns into one string, so that different document types can share
  // a single test body.
  std::function<std::string(const std::string&)> read;
  std::string text;
  // Either the text returned by read or, for a document that must be refused, "fails: " followed
  // by the first message of the exception.
  std::string expected;
  // Start of the last trace line, up to and including the opening quote or bracket. Empty means
  // that reading must succeed; a failing case has to give a non-empty one, because its last
  // character is examined.
  std::string trace;
};

class S3BucketSetting : public testing::TestWithParam<setting_case_t> {};

TEST_P(S3BucketSetting, ReadsOrFailsWithTheWholeText) {
  const setting_case_t& c = GetParam();
  // Both outcomes go through the same fields. If a document that should be refused is read after
  // all, the value does not match the "fails: " text and the non-empty trace is reported as well.
  try {
    EXPECT_EQ(c.read(c.text), c.expected);
    EXPECT_EQ(c.trace, "");
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ("fails: " + e.get_first_msg(), c.expected);
    // The last trace line must quote the complete input. The closing character follows from the
    // opening one: a trace ending in "[" needs "]", the others need a single quote. For "<Other/>"
    // the line thus ends in '<Other/>'.
    EXPECT_EQ(e.get_lines().back().text, c.trace + c.text + (c.trace.back() == '[' ? "]" : "'"));
  }
}

// An empty constraint stands for us-east-1 and the old name EU for eu-west-1; other names pass
// through unchanged. The element may be the root or sit inside CreateBucketConfiguration, and the
// two ways of missing it give different messages.
const auto kRegion = [](const std::string& text) { return SBucketRegion::FromXml(text).ToString(); };
// A missing Status is a valid answer and reads as None, but a present one must match in case:
// "suspended" is refused.
const auto kVersioning = [](const std::string& text) { return ToString(SBucketVersioning::FromXml(text).Status); };
// Puts the five fields into one text, such as "on|COMPLIANCE|0|years|2". That case holds both Days
// 5 and Years 2: years win and the days are dropped. With neither present the failure names Days.
// If the enabled text is not exactly "Enabled", the lock reads as off and the rule is not
// evaluated, so even the mode "bad" causes no error.
const auto kLock = [](const std::string& text) {
  const SBucketObjectLockConfig config = SBucketObjectLockConfig::FromXml(text);
  return std::string(config.ObjectLockEnabled ? "on" : "off") + "|" + ToString(config.Mode) + "|" +
         std::to_string(config.Days) + "|" + (config.IsDays ? "days" : "years") + "|" + std::to_string(config.Years);
};
// The count merely gives the reader a string to return; the one case using it expects the
// exception.
const auto kDelete = [](const std::string& text) { return std::to_string(ParseMultiObjectDeleteResult(text).size()); };
const auto kError = [](const std::string& text) { return SErrorResponse::FromXml(text).Code; };

// The closing quote is left out here because the test adds it after the input text.
const std::string kRegionTrace = "Failed to deserialize SBucketRegion from XmlString '";
const std::string kLockTrace = "Failed to deserialize SBucketObjectLockConfig from XmlString '";
const std::string kVersioningTrace = "Failed to deserialize SBucketVersioning from XmlString '";

// Cases with an empty last argument must be read, the others must fail. The delete case spells out
// a trace that ends in a bracket, which exercises the other closing character.
INSTANTIATE_TEST_SUITE_P(
    Cases, S3BucketSetting,
    testing::Values(
        setting_case_t{"RegionEmpty", kRegion, "<LocationConstraint xmlns=\"x\"/>", "Region: us-east-1", ""},
        setting_case_t{"RegionEU", kRegion, "<LocationConstraint>EU</LocationConstraint>", "Region: eu-west-1", ""},
        setting_case_t{"RegionOther", kRegion, "<LocationConstraint>ap-south-1</LocationConstraint>",
                       "Region: ap-south-1", ""},
        setting_case_t{"RegionInConfiguration", kRegion,
                       "<CreateBucketConfiguration><LocationConstraint>eu-central-1</LocationConstraint>"
                       "</CreateBucketConfiguration>",
                       "Region: eu-central-1", ""},
        setting_case_t{"RegionConfigurationWithout", kRegion, "<CreateBucketConfiguration/>",
                       "fails: There is no node with the specified name: [LocationConstraint].", kRegionTrace},
        setting_case_t{"RegionNeither", kRegion, "<Other/>", "fails: LocationConstraint not set.", kRegionTrace},
        setting_case_t{"VersioningAbsent", kVersioning, "<VersioningConfiguration/>", "None", ""},
        setting_case_t{"VersioningEnabled", kVersioning,
                       "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>", "Enabled", ""},
        setting_case_t{"VersioningLowerCase", kVersioning,
                       "<VersioningConfiguration><Status>suspended</Status></VersioningConfiguration>",
                       "fails: Incorrect EBucketVersioningStatus string value = 'suspended'", kVersioningTrace},
        setting_case_t{"LockDaysAndYears", kLock,
                       "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule>"
                       "<DefaultRetention><Mode>COMPLIANCE</Mode><Days>5</Days><Years>2</Years></DefaultRetention>"
                       "</Rule></ObjectLockConfiguration>",
                       "on|COMPLIANCE|0|years|2", ""},
        setting_case_t{"LockDays", kLock,
                       "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule>"
                       "<DefaultRetention><Mode>GOVERNANCE</Mode><Days>5</Days></DefaultRetention></Rule>"
                       "</ObjectLockConfiguration>",
                       "on|GOVERNANCE|5|days|0", ""},
        setting_case_t{"LockLowerCaseNotEnabled", kLock,
                       "<ObjectLockConfiguration><ObjectLockEnabled>enabled</ObjectLockEnabled><Rule>"
                       "<DefaultRetention><Mode>bad</Mode></DefaultRetention></Rule></ObjectLockConfiguration>",
                       "off|None|0|days|0", ""},
        setting_case_t{"LockWithoutRule", kLock,
                       "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
                       "</ObjectLockConfiguration>",
                       "on|None|0|days|0", ""},
        setting_case_t{"LockWithoutDays", kLock,
                       "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule>"
                       "<DefaultRetention><Mode>GOVERNANCE</Mode></DefaultRetention></Rule></ObjectLockConfiguration>",
                       "fails: There is no node with the specified name: [Days].", kLockTrace},
        setting_case_t{"LockMissing", kLock, "<ObjectLockConfiguration/>",
                       "fails: There is no node with the specified name: [ObjectLockEnabled].", kLockTrace},
        setting_case_t{"DeleteErrorWithoutCode", kDelete,
                       "<DeleteResult><Error><Key>k</Key><Message>m</Message></Error></DeleteResult>",
                       "fails: There is no node with the specified name: [Code].",
                       "Failed to deserialize MultiObjectDeleteResponse from string: ["},
        setting_case_t{"ErrorWithoutMessage", kError, "<Error><Code>C</Code></Error>",
                       "fails: There is no node with the specified name: [Message].",
                       "Failed to deserialize S3 error response '"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
