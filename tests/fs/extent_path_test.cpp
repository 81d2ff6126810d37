// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/extent_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exc/exceptions.h"

namespace {

// Checks the text form that puts an extent and an optional archive in front of a path, as in
// ExtentExFS[extent,arch=archive]path. One side builds paths from GUIDs and compares the printed
// text, the other parses texts and compares location and path. Printing has a single form, while
// parsing takes several spellings of it. Failures are compared by their text, where the parser
// puts a line of its own below the cause.
const char kExtent[] = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const char kArchive[] = "11223344-5566-7788-99aa-bbccddeeff00";

util::guid_t Guid(const char* text) { return util::astr_to_guid(text); }

// A text that parses gives "no failure", so a missing exception shows up as a failed comparison in
// the calling test.
std::string ParseFailure(const std::string& text) {
  try {
    fslib::ParseFsPath(text);
  } catch (const exc::exc_base_t& e) {
    return e.get_plain_text();
  }
  return "no failure";
}

TEST(ExtentPath, PrintsTheTextFormByteForByte) {
  const fslib::fs_path_t both(fslib::extent_location_t(Guid(kExtent), Guid(kArchive)), "/stg/file");
  EXPECT_EQ(both.ToString(),
            "ExtentExFS[0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9,arch=11223344-5566-7788-99aa-bbccddeeff00]/stg/file");

  // A null archive id leaves out the whole ",arch=" part, not only its value.
  const fslib::fs_path_t extentOnly(fslib::extent_location_t(Guid(kExtent), util::guid_t()), "x");
  EXPECT_EQ(extentOnly.ToString(), "ExtentExFS[0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9]x");

  // A null extent id is still written when the archive id is set.
  const fslib::fs_path_t archiveOnly(fslib::extent_location_t(util::guid_t(), Guid(kArchive)), "");
  EXPECT_EQ(archiveOnly.ToString(),
            "ExtentExFS[00000000-0000-0000-0000-000000000000,arch=11223344-5566-7788-99aa-bbccddeeff00]");
}

TEST(ExtentPath, EmptyLocationIsThePlainPathBothWays) {
  // Neither brackets alone nor the bare name make a location; without both at the start the whole
  // text is the path.
  for (const char* plain : {"/stg/file", "", "/a[b]/c]", "ExtentExFS", "Extent[x]"}) {
    const fslib::fs_path_t path(fslib::extent_location_t(), plain);
    EXPECT_EQ(path.ToString(), plain);
    const fslib::fs_path_t parsed = fslib::ParseFsPath(plain);
    EXPECT_TRUE(parsed.GetLocation().IsEmpty()) << plain;
    EXPECT_EQ(parsed.GetPath(), plain);
  }
}

TEST(ExtentPath, ParsesEveryAcceptedForm) {
  const fslib::extent_location_t both(Guid(kExtent), Guid(kArchive));
  const fslib::extent_location_t extentOnly(Guid(kExtent), util::guid_t());
  struct case_t {
    std::string text;
    fslib::extent_location_t location;
    std::string path;
  };
  const std::string e = kExtent;
  const std::string a = kArchive;
  // Both names are accepted in upper or lower case, and braces around a GUID and spaces around the
  // parts are dropped. The "bad" value is replaced by the later option and causes no failure.
  const case_t cases[] = {
      {"ExtentExFS[" + e + ",arch=" + a + "]/stg/file", both, "/stg/file"},
      {"extentexfs[" + e + "]/p", extentOnly, "/p"},
      {"EXTENTFS[" + e + ",arch=" + a + "]", both, ""},
      {"ExtentFS[{" + e + "},  arch  =  {" + a + "} ]/p", both, "/p"},
      // A null archive id written out reads back as no archive.
      {"ExtentExFS[" + e + ",arch=00000000-0000-0000-0000-000000000000]/p", extentOnly, "/p"},
      // The option name is case-sensitive.
      {"ExtentExFS[" + e + ",ARCH=" + a + "]/p", extentOnly, "/p"},
      // Items without "=" after the first are ignored; a later option wins.
      {"ExtentExFS[" + e + ",junk,arch=bad,arch=" + a + "]/p", both, "/p"},
      // Only the first "]" closes the location.
      {"ExtentExFS[" + e + "]/a]/b", extentOnly, "/a]/b"},
  };
  for (const case_t& c : cases) {
    const fslib::fs_path_t parsed = fslib::ParseFsPath(c.text);
    EXPECT_EQ(parsed.GetLocation(), c.location) << c.text;
    EXPECT_EQ(parsed.GetPath(), c.path) << c.text;
  }
}

TEST(ExtentPath, PrintedPathsParseBack) {
  for (const fslib::extent_location_t& location :
       {fslib::extent_location_t(Guid(kExtent), Guid(kArchive)), fslib::extent_location_t(Guid(kExtent), {}),
        fslib::extent_location_t({}, Guid(kArchive))}) {
    // The "]" in the path lies behind the closing one and has to survive. With only an archive,
    // the extent id is printed as zeros and has to come back as null.
    const fslib::fs_path_t path(location, "/stg/x]y");
    EXPECT_EQ(fslib::ParseFsPath(path.ToString()), path);
  }
}

TEST(ExtentPath, MissingCloseBracketFailsWithBothLines) {
  const std::string text = std::string("ExtentExFS[") + kExtent + "/stg/file";
  EXPECT_EQ(ParseFailure(text), "There is no close bracket in path.\nFailed to parse externalFs path '" + text + "'.");
}

TEST(ExtentPath, BadGuidsFailInsideTheParseLine) {
  for (const std::string& text : {std::string("ExtentExFS[]/p"), std::string("ExtentFS[not-a-guid]/p"),
                                  std::string("ExtentExFS[") + kExtent + ",arch=zz]/p"}) {
    // The three texts fail on an empty extent, a malformed extent and a malformed archive. Of the
    // GUID error only a fragment is compared, but the last line has to quote the input whole.
    const std::string message = ParseFailure(text);
    EXPECT_NE(message.find("to UUID."), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("\nFailed to parse externalFs path '" + text + "'.")) << message;
  }
}

TEST(ExtentLocation, EmptyItemListIsRefused) {
  try {
    // Called directly, so the parser adds no line. Through a path this is not reached by "[]",
    // which fails as a malformed GUID instead.
    fslib::ParseExtentLocation({});
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_plain_text(), "Invalid location is specified");
  }
}

TEST(ExtentLocation, OrdersByExtentThenArchive) {
  const util::guid_t low = Guid("00000000-0000-0000-0000-000000000001");
  const util::guid_t high = Guid("00000000-0000-0000-0000-000000000002");
  // The archives stand in the opposite order, so the extent alone has to decide; with equal
  // extents, as on the next line, the archive does.
  EXPECT_LT(fslib::extent_location_t(low, high), fslib::extent_location_t(high, low));
  EXPECT_LT(fslib::extent_location_t(low, low), fslib::extent_location_t(low, high));
  EXPECT_FALSE(fslib::extent_location_t(low, low) < fslib::extent_location_t(low, low));
  EXPECT_NE(fslib::extent_location_t(low, low), fslib::extent_location_t(low, high));
  EXPECT_TRUE(fslib::extent_location_t().IsEmpty());
  // One id is enough, otherwise a location with only an archive would be printed as a plain path.
  EXPECT_FALSE(fslib::extent_location_t({}, low).IsEmpty());
}

}  // namespace
