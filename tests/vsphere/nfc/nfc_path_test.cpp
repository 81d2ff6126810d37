// SPDX-License-Identifier: GPL-3.0-or-later
// "nfc://" paths: parsing, the texts made from them and the file path helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/nfc_path.h"

namespace nfc_path_test {

using nfc_test::lines_of;

// Parses path texts into a storage reference and a file path, turns them back into text, and
// checks how references compare and how file paths are split and joined. A valid text has the form
// prefix, comma-separated key:value tokens, "@", file path. Parsing failures are checked as whole
// lists of lines, because each level of the parser adds its own context to the cause.
struct path_case_t {
  const char* text;
  // Parsed values when the text is valid.
  const char* conn;
  // Empty when the text names no host; parsing does not require one.
  const char* nfchost;
  const char* stg;
  const char* path;
  // The message lines, innermost first, when it is not.
  std::vector<std::string> error;
};

class NfcPathParseTest : public testing::TestWithParam<path_case_t> {};

TEST_P(NfcPathParseTest, ParsesOrFailsWithTheLines) {
  const auto& c = GetParam();
  // An empty list marks a valid text, so a failing case must give at least one line.
  if (c.error.empty()) {
    const nfc::nfc_path_spec_t pathSpec{std::string(c.text)};
    EXPECT_EQ(pathSpec.get_conn(), c.conn);
    EXPECT_EQ(pathSpec.get_nfchost(), c.nfchost);
    EXPECT_EQ(pathSpec.get_stg(), c.stg);
    EXPECT_EQ(pathSpec.get_path(), c.path);
    // The text made back parses to an equal specification.
    const nfc::nfc_path_spec_t again(nfc::make_nfc_path(pathSpec));
    // Specifications are compared by their parts, since the text made back may differ from the
    // input in token order and letter case.
    EXPECT_EQ(again.get_reference(), pathSpec.get_reference());
    EXPECT_EQ(again.get_path(), pathSpec.get_path());
    return;
  }
  try {
    const nfc::nfc_path_spec_t pathSpec{std::string(c.text)};
    ADD_FAILURE() << "parsed: " << c.text;
  } catch (const exc::runtime_exc_t& e) {
    // Comparing the whole list also fixes the number of lines and their order.
    EXPECT_EQ(lines_of(e), c.error);
  }
}

// Prefix and keys ignore letter case, and a repeated key takes its last value, so CONN:a,Conn:b
// gives b. A comma at the end is accepted, but two in a row leave an empty token that is refused.
// The first "@" starts the file path and the first ":" ends the key: stg:ds:9@a@b gives ds:9 and
// a@b. With nothing before the "@" there is no bad token to report, so the missing storage ID is
// the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcPathParseTest,
    testing::Values(
        path_case_t{"NFC://conn:c1,stg:ds-1@vm/disk.vmdk", "c1", "", "ds-1", "vm/disk.vmdk", {}},
        path_case_t{"nfc://CONN:a,Conn:b,NfcHost:h1,sTg:ds@f", "b", "h1", "ds", "f", {}},
        path_case_t{"nfc://conn:c,stg:ds,@f", "c", "", "ds", "f", {}},
        path_case_t{"nfc://conn:c,stg:ds:9@a@b", "c", "", "ds:9", "a@b", {}},
        path_case_t{"nfc://conn:,stg:ds,conn:c@p", "c", "", "ds", "p", {}},
        path_case_t{"nfc://", "", "", "", "", {"Invalid NFCFS path.", "Invalid NFC path: [nfc://]."}},
        path_case_t{"ftp://conn:c,stg:s@p",
                    "",
                    "",
                    "",
                    "",
                    {"Invalid NFCFS path.", "Invalid NFC path: [ftp://conn:c,stg:s@p]."}},
        path_case_t{"nfc://conn:c,stg:s",
                    "",
                    "",
                    "",
                    "",
                    {"Storage path is not specified.", "Invalid NFC path: [nfc://conn:c,stg:s]."}},
        path_case_t{
            "nfc://conn:c,stg:s@", "", "", "", "", {"Invalid NFCFS path.", "Invalid NFC path: [nfc://conn:c,stg:s@]."}},
        path_case_t{"nfc://conn:c,,stg:s@p",
                    "",
                    "",
                    "",
                    "",
                    {"Invalid token: [].", "Failed to parse storage path: [conn:c,,stg:s].",
                     "Invalid NFC path: [nfc://conn:c,,stg:s@p]."}},
        path_case_t{"nfc://conn:c,host:h,stg:s@p",
                    "",
                    "",
                    "",
                    "",
                    {"Invalid token: [host:h].", "Failed to parse storage path: [conn:c,host:h,stg:s].",
                     "Invalid NFC path: [nfc://conn:c,host:h,stg:s@p]."}},
        path_case_t{"nfc://conn:c,nfchost:h@p",
                    "",
                    "",
                    "",
                    "",
                    {"Storage reference ID is not specified.", "Failed to parse storage path: [conn:c,nfchost:h].",
                     "Invalid NFC path: [nfc://conn:c,nfchost:h@p]."}},
        path_case_t{"nfc://@p",
                    "",
                    "",
                    "",
                    "",
                    {"Storage reference ID is not specified.", "Failed to parse storage path: [].",
                     "Invalid NFC path: [nfc://@p]."}}));

TEST(NfcPathTest, PrefixAloneIsAnNfcPathButDoesNotParse) {
  EXPECT_TRUE(nfc::is_nfc_path("nfc://"));
  EXPECT_TRUE(nfc::is_nfc_path("NfC://x"));
  EXPECT_FALSE(nfc::is_nfc_path("nfc:/"));
  // The prefix test looks only at the start of the text; parsing also needs something after it.
  EXPECT_THROW(fslib::nfcfs::parse_nfcfs_path("nfc://"), exc::runtime_exc_t);
  EXPECT_EQ(fslib::nfcfs::parse_nfcfs_path("nfc://x"), "x");
}

TEST(NfcPathTest, DescriptionNamesAllThreeTokensInOrder) {
  // Tokens are given in another order and without a host, to show that the output order is fixed
  // and that a missing value is still written, as an empty one.
  const nfc::nfc_path_spec_t pathSpec(std::string("nfc://stg:ds-7,conn:vc1@a/b"));
  EXPECT_EQ(nfc::stgconn::describe_connection(pathSpec), "stg:ds-7,nfchost:,conn:vc1");
  EXPECT_EQ(nfc::make_nfc_path(pathSpec), "nfc://stg:ds-7,nfchost:,conn:vc1@a/b");
}

TEST(NfcPathTest, ReferencesCompareWithoutCase) {
  const nfc::stgconn::stg_reference_t a("conn:VC,stg:ds,nfchost:Host");
  const nfc::stgconn::stg_reference_t b("conn:vc,stg:DS,nfchost:host");
  const nfc::stgconn::stg_reference_t c("conn:vc,stg:ds,nfchost:other");
  EXPECT_EQ(a, b);
  // Equal references must not order before each other either way, or sorted containers would treat
  // them as different keys.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  // Connection and storage are equal here, so the host decides: "host" comes before "other".
  EXPECT_TRUE(a < c);
  // conn orders before stg, stg before nfchost.
  EXPECT_TRUE(nfc::stgconn::stg_reference_t("conn:a,stg:z") < nfc::stgconn::stg_reference_t("conn:b,stg:a"));
  // Storage a comes before b, although the hosts alone would order the other way.
  EXPECT_TRUE(nfc::stgconn::stg_reference_t("conn:a,stg:a,nfchost:z") <
              nfc::stgconn::stg_reference_t("conn:a,stg:b,nfchost:a"));
  // A copy, so that clearing its host can be shown to leave the original alone.
  auto d = a;
  d.clear_nfchost();
  EXPECT_FALSE(d.has_nfchost());
  EXPECT_TRUE(a.has_nfchost());
}

struct split_case_t {
  const char* path;
  const char* folder;
  const char* name;
};

class NfcSplitPathTest : public testing::TestWithParam<split_case_t> {};

TEST_P(NfcSplitPathTest, SplitsAtTheLastSeparator) {
  const auto [folder, name] = nfc::split_file_path(GetParam().path);
  EXPECT_EQ(folder, GetParam().folder);
  EXPECT_EQ(name, GetParam().name);
}

// Either slash counts and the last one wins, whichever kind it is: a/b\c splits into a/b and c.
// Without a separator the folder is empty, and a separator at the end leaves the name empty. For
// /x the folder is empty too, the same as for a bare name.
INSTANTIATE_TEST_SUITE_P(Cases, NfcSplitPathTest,
                         testing::Values(split_case_t{"a/b\\c", "a/b", "c"}, split_case_t{"a\\b/c", "a\\b", "c"},
                                         split_case_t{"file", "", "file"}, split_case_t{"dir/", "dir", ""},
                                         split_case_t{"/x", "", "x"}));

TEST(NfcPathTest, JoinAddsASeparatorOnlyWhereNeeded) {
  EXPECT_EQ(nfc::join_file_path("dir/", "f"), "dir/f");
  EXPECT_EQ(nfc::join_file_path("dir\\", "f"), "dir\\f");
  EXPECT_EQ(nfc::join_file_path("dir", "f"), "dir/f");
  // An empty folder adds no separator, as "/f" would be a different path from "f".
  EXPECT_EQ(nfc::join_file_path("", "f"), "f");
}

}  // namespace nfc_path_test
