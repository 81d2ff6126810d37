// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

using namespace amazon_rest::s3;
using testsupport::first_msg_or_foreign_of;
using testsupport::kNoException;
using testsupport::what_of;

// Each case gives the text a conversion yields, or the first message of its failure.
struct conversion_case_t {
  const char* name;
  std::function<std::string()> run;
  std::string expected;
};

std::string Outcome(const std::function<std::string()>& run) {
  std::string result;
  const std::string failure = first_msg_or_foreign_of([&] { result = run(); });
  return failure == kNoException ? result : "fails: " + failure;
}

class S3Conversions : public testing::TestWithParam<conversion_case_t> {};

TEST_P(S3Conversions, GiveTheServiceTextOrTheFailure) { EXPECT_EQ(Outcome(GetParam().run), GetParam().expected); }

template <class E>
std::function<std::string()> Text(E value) {
  return [value] { return ToString(value); };
}

template <class F>
std::function<std::string()> Value(F parse, std::string text) {
  return [parse, text] { return std::to_string(static_cast<int>(parse(text))); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3Conversions,
    testing::Values(
        conversion_case_t{"StorageClass0", Text(EObjectStorageClass::Standard), "STANDARD"},
        conversion_case_t{"StorageClass5", Text(static_cast<EObjectStorageClass>(5)), "INTELLIGENT_TIERING"},
        conversion_case_t{"StorageClass6", Text(EObjectStorageClass::DeepArchive), "DEEP_ARCHIVE"},
        conversion_case_t{"StorageClass7Fails", Text(static_cast<EObjectStorageClass>(7)),
                          "fails: Incorrect EObjectStorageClass value = '7'"},
        conversion_case_t{"StorageClassText", Value(ParseObjectStorageClass, "ONEZONE_IA"), "3"},
        conversion_case_t{"StorageClassLowerCaseFails", Value(ParseObjectStorageClass, "standard"),
                          "fails: Incorrect EObjectStorageClass string value = 'standard'"},
        conversion_case_t{"StorageClassBlankFails", Value(ParseObjectStorageClass, " GLACIER"),
                          "fails: Incorrect EObjectStorageClass string value = ' GLACIER'"},
        conversion_case_t{"LockModeNone", Value(ParseObjectLockMode, "None"), "0"},
        conversion_case_t{"LockModeCompliance", Value(ParseObjectLockMode, "COMPLIANCE"), "2"},
        conversion_case_t{"LockModeWrongCaseFails", Value(ParseObjectLockMode, "Governance"),
                          "fails: Incorrect EObjectLockMode string value = 'Governance'"},
        conversion_case_t{"LockMode1Text", Text(EObjectLockMode::Governance), "GOVERNANCE"},
        conversion_case_t{"LockMode3Unknown", Text(static_cast<EObjectLockMode>(3)), "UnknownObjectLockMode"},
        conversion_case_t{"VersioningSuspended", Value(ParseBucketVersioningStatus, "Suspended"), "2"},
        conversion_case_t{"VersioningEnabled", Value(ParseBucketVersioningStatus, "Enabled"), "1"},
        conversion_case_t{"VersioningEmptyFails", Value(ParseBucketVersioningStatus, ""),
                          "fails: Incorrect EBucketVersioningStatus string value = ''"},
        conversion_case_t{"Versioning9Unknown", Text(static_cast<EBucketVersioningStatus>(9)),
                          "UnknownBucketVersioningStatus"},
        conversion_case_t{"TierBulk", Value(ParseGlacierRetrievalTier, "Bulk"), "2"},
        conversion_case_t{"TierStandardText", Text(EGlacierRetrievalTier::Standard), "Standard"},
        conversion_case_t{"TierLowerCaseFails", Value(ParseGlacierRetrievalTier, "expedited"),
                          "fails: Incorrect EGlacierRetrievalTier string value = 'expedited'"},
        conversion_case_t{"Tier3Unknown", Text(static_cast<EGlacierRetrievalTier>(3)), "UnknownGlacierRetrievalTier"}),
    [](const auto& info) { return std::string(info.param.name); });

// The restore header: the result as "restored|date", or the failure's whole text with its trace line.
struct restore_case_t {
  const char* name;
  std::string header;
  std::string expected;
  std::string failure;
};

class S3RestoreHeader : public testing::TestWithParam<restore_case_t> {};

TEST_P(S3RestoreHeader, ReadsTheStatusOrFailsWithTheHeaderQuoted) {
  const restore_case_t& c = GetParam();
  if (c.failure.empty()) {
    const SObjectRestoreStatus status = ParseRestoreStatus(c.header);
    EXPECT_EQ((status.IsRestored ? "restored|" : "ongoing|") + status.ExpiryDate, c.expected);
    return;
  }
  try {
    ParseRestoreStatus(c.header);
    FAIL() << "no failure";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), c.failure);
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_TRUE(e.get_lines()[1].trace);
    EXPECT_EQ(e.get_lines()[1].text, "Failed to deserialize SObjectRestoreStatus from string: " + c.header);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3RestoreHeader,
    testing::Values(restore_case_t{"Ongoing", "ongoing-request=\"true\"", "ongoing|", ""},
                    restore_case_t{"RestoredCapitals",
                                   "ONGOING-REQUEST=\"FALSE\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"",
                                   "restored|Fri, 21 Dec 2012 00:00:00 GMT", ""},
                    restore_case_t{"NoExpiry", "ongoing-request=\"false\"", "", "expiry-date value not found"},
                    restore_case_t{"NothingAfterMarker", "ongoing-request=\"false\", expiry-date=\"", "",
                                   "expiry-date value not found"},
                    restore_case_t{"OtherWord", "ongoing-request=\"maybe\"", "", "invalid string"},
                    restore_case_t{"TrueWithExtra", "ongoing-request=\"true\" ", "", "invalid string"},
                    restore_case_t{"Empty", "", "", "invalid string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Node readers over one small document; missing nodes and bad texts fail with their own texts.
struct node_case_t {
  const char* name;
  std::function<std::string(const xml::node_t&)> run;
  std::string expected;
};

class S3NodeReaders : public testing::TestWithParam<node_case_t> {};

constexpr const char* kNodeDocument =
    "<Root xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><N>42abc</N><Big>18446744073709551616</Big>"
    "<Max>18446744073709551615</Max><Minus>-1</Minus><Blank> 7</Blank><Empty/>"
    "<F>False</F><T>TRUE</T><One>1</One><LeadT> true</LeadT><Item>a</Item><Other/><Item>b</Item></Root>";

TEST_P(S3NodeReaders, ReadTheTextAsTheServiceWroteIt) {
  const xml::node_t root = ParseXmlRoot(kNodeDocument, "Root");
  std::string result;
  const std::string failure = first_msg_or_foreign_of([&] { result = GetParam().run(root); });
  EXPECT_EQ(failure == kNoException ? result : "fails: " + failure, GetParam().expected);
}

std::function<std::string(const xml::node_t&)> Number(const char* name) {
  return [name](const xml::node_t& root) { return std::to_string(GetNodeUInt64(GetRequiredNode(root, name))); };
}

std::function<std::string(const xml::node_t&)> Flag(const char* name) {
  return [name](const xml::node_t& root) { return GetNodeBool(GetRequiredNode(root, name)) ? "true" : "false"; };
}

std::string Names(const std::vector<xml::node_t>& nodes) {
  std::string names;
  for (const xml::node_t& node : nodes) names += GetNodeName(node) + ":" + GetNodeText(node) + ";";
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3NodeReaders,
    testing::Values(
        node_case_t{"NumberStopsAtLetters", Number("N"), "42"},
        node_case_t{"NumberMax", Number("Max"), "18446744073709551615"},
        node_case_t{"NumberMinusWraps", Number("Minus"), "18446744073709551615"},
        node_case_t{"NumberLeadingBlank", Number("Blank"), "7"},
        node_case_t{"NumberTooLarge", Number("Big"), "fails: <foreign> stoull"},
        node_case_t{"NumberEmpty", Number("Empty"), "fails: <foreign> stoull"},
        node_case_t{"NumberDefault",
                    [](const xml::node_t& root) {
                      return std::to_string(GetNodeUInt64OrDefault(GetOptionalNode(root, "Absent"), 5));
                    },
                    "5"},
        node_case_t{"FlagFalseCapital", Flag("F"), "false"}, node_case_t{"FlagTrueCapitals", Flag("T"), "true"},
        node_case_t{"FlagOneFails", Flag("One"), "fails: Incorrect boolean value = '1'"},
        node_case_t{"FlagLeadingBlankFails", Flag("LeadT"), "fails: Incorrect boolean value = ' true'"},
        node_case_t{"RequiredMissing",
                    [](const xml::node_t& root) { return GetNodeText(GetRequiredNode(root, "Absent")); },
                    "fails: There is no node with the specified name: [Absent]."},
        node_case_t{"OptionalTextOfNull",
                    [](const xml::node_t& root) { return GetOptionalNodeText(GetOptionalNode(root, "Absent")); }, ""},
        node_case_t{"TextOrDefault",
                    [](const xml::node_t& root) {
                      return GetNodeTextOrDefault(GetOptionalNode(root, "Absent"), "d") + "|" +
                             GetNodeTextOrDefault(GetOptionalNode(root, "Empty"), "d");
                    },
                    "d|"},
        node_case_t{"ChildrenByName", [](const xml::node_t& root) { return Names(GetChildNodes(root, "Item")); },
                    "Item:a;Item:b;"},
        node_case_t{"NameOfNull", [](const xml::node_t&) { return GetNodeName(xml::node_t()); },
                    "fails: Unable to retrieve name of the uninitialized node."},
        node_case_t{"AllChildren",
                    [](const xml::node_t& root) { return std::to_string(GetAllChildNodes(root).size()); }, "13"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3XmlRoot, EmptyNameGivesTheDocumentAndAMissingRootFails) {
  EXPECT_EQ(GetNodeName(GetAllChildNodes(ParseXmlRoot("<A/>", "")).at(0)), "A");
  EXPECT_EQ(first_msg_or_foreign_of([] { ParseXmlRoot("<A/>", "B"); }),
            "There is no node with the specified name: [B].");
  EXPECT_NE(what_of([] { ParseXmlRoot("<A>", "A"); }).find("Failed to parse XML content."), std::string::npos);
}

}  // namespace
