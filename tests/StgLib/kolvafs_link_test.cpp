// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs_link.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace stglib {
namespace {

// Covers the text form of KolvaFS links. CKolvafsLink::Parse splits a text into level, options,
// folder, name and storage path, ToString writes it back, and compression specs and item paths are
// derived from the parsed link. Parse also takes a source path, which supplies the name when the
// text has none, and a flag that lets a text without the prefix stand for a plain storage path.
// Malformed texts fail in two ways, so the tests use testsupport::first_msg_of for the formatted
// messages and logic_error_of for std::logic_error.
std::string logic_error_of(const std::string& text) {
  try {
    CKolvafsLink::Parse(text, "/src/source.vmdk", true);
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return testsupport::kNoException;
}

TEST(KolvafsLinkTest, TextsRoundTrip) {
  // Each text must already be in the form ToString writes; "kolvafs:-1:/f@S" would come back with
  // "a" as its level. In "disk.vmkdb#####1" the first four "#" are two doubled ones belonging to
  // the name, the fifth ends the item, and "1" is the storage path.
  for (const char* text :
       {"kolvafs:5:/a.vmdk@/st/job.ksf", "kolvafs:a,x=1,y=2=3:dir\\sub\\f@@g@S", "kolvafs:*:/f@S",
        "kolvafs:0:a\\b#HostFS:///r/j.ksf", "kolvafs:9,k=:/f@", "kolvafs:-7:x\\y@S", "/backups/job.ksf",
        // A "#" in the item of a "#"-terminated link is written doubled, as the parser reads it.
        "kolvafs:5:a\\b##c#S#T", "kolvafs:6:vm-1\\disk.vmkdb#####1",
        // Up to the item's last "@@" a "#" stands single.
        "kolvafs:6:a#b\\c@@d##e#S"}) {
    EXPECT_EQ(CKolvafsLink::ToString(CKolvafsLink::Parse(text, "/src/s.vmdk", true)), text) << text;
  }
}

TEST(KolvafsLinkTest, FieldsOfALink) {
  const CKolvafsLink link = CKolvafsLink::Parse("kolvafs:5:/a.vmdk@/st/job.ksf", "", true);
  EXPECT_TRUE(link.isLink);
  EXPECT_EQ(link.level, 5);
  // The single leading "/" only separates, so it leaves the folder empty.
  EXPECT_EQ(link.folder, "");
  EXPECT_EQ(link.name, "a.vmdk");
  EXPECT_EQ(link.storagePath, "/st/job.ksf");
  EXPECT_FALSE(link.hashTerminated);

  const CKolvafsLink escaped = CKolvafsLink::Parse("kolvafs:a,x=1,y=2=3:dir\\sub\\f@@g@S", "", true);
  EXPECT_TRUE(escaped.anyCompression);
  // An option splits at its first "=", so "y=2=3" keeps "2=3" as its value.
  EXPECT_EQ(escaped.options, (CKolvafsLink::options_t{{"x", "1"}, {"y", "2=3"}}));
  EXPECT_EQ(escaped.folder, "dir\\sub");
  // A doubled "@" stands for one in the name; the next single "@" ends the item.
  EXPECT_EQ(escaped.name, "f@g");
  EXPECT_EQ(escaped.storagePath, "S");
  EXPECT_EQ(GetOptions(escaped).at("y"), "2=3");
}

TEST(KolvafsLinkTest, LevelMinusOneIsAnyCompression) {
  const CKolvafsLink link = CKolvafsLink::Parse("kolvafs:-1:/f@S", "", true);
  EXPECT_TRUE(link.anyCompression);
  // The level is replaced by 5 and the flag carries the meaning, so ToString writes "a" and the -1
  // is not kept.
  EXPECT_EQ(link.level, 5);
  EXPECT_EQ(CKolvafsLink::ToString(link), "kolvafs:a:/f@S");
  EXPECT_TRUE(MakeCompressionSpec(link).IsAny());
}

TEST(KolvafsLinkTest, CompressionSpecs) {
  const auto uncompressed = MakeCompressionSpec(CKolvafsLink::Parse("kolvafs:*:/f@S", "", true));
  EXPECT_TRUE(uncompressed.IsExact());
  EXPECT_EQ(uncompressed.GetType(), io::block::kCompressionNone);
  struct case_t {
    std::int32_t level;
    bool any;
    std::uint8_t type;
  };
  // The rows sample the edges of the level ranges: 1 and 4 share a type, as do 6 and 8, while -2
  // and 100 get the same type as 9. Levels -1 and 0 both report 255, so only IsAny tells them
  // apart.
  const case_t cases[] = {{-1, true, 255}, {0, false, 255}, {1, false, 2}, {4, false, 2},   {5, false, 7},
                          {6, false, 4},   {8, false, 4},   {9, false, 3}, {100, false, 3}, {-2, false, 3}};
  for (const case_t& c : cases) {
    const auto spec = MakeCompressionSpecForLevel(c.level);
    EXPECT_EQ(spec.IsAny(), c.any) << c.level;
    EXPECT_EQ(spec.GetType(), c.type) << c.level;
  }
  CKolvafsLink both = CKolvafsLink::Parse("kolvafs:a:/f@S", "", true);
  // With both flags set, uncompressed wins over anyCompression.
  both.uncompressed = true;
  EXPECT_TRUE(MakeCompressionSpec(both).IsExact());
}

TEST(KolvafsLinkTest, MalformedLinksFailWithTheirTexts) {
  EXPECT_EQ(testsupport::first_msg_of([] { CKolvafsLink::Parse("kolvafs:5", "", true); }),
            "The compression level is not specified in kolvafs link: kolvafs:5.");
  EXPECT_EQ(testsupport::first_msg_of([] { CKolvafsLink::Parse("kolvafs:5,x=1", "", true); }),
            "Invalid format of the kolvafs link: 'kolvafs:5,x=1'.");
  EXPECT_EQ(testsupport::first_msg_of([] { CKolvafsLink::Parse("kolvafs:5,x:/f@S", "", true); }),
            "Invalid format of the options field: 'x'.");
  // The first comma ends the level, so the options field is ",a=b" and its empty first entry is
  // rejected.
  EXPECT_EQ(testsupport::first_msg_of([] { CKolvafsLink::Parse("kolvafs:5,,a=b:/f@S", "", true); }),
            "Invalid format of the options field: ',a=b'.");
  for (const char* level : {"kolvafs::/f@S", "kolvafs:5x:/f@S", "kolvafs:2147483648:/f@S", "kolvafs: 5:/f@S"}) {
    const std::string text = level;
    // The prefix "kolvafs:" is 8 characters long, so this cuts out the level: "5x" from
    // "kolvafs:5x:/f@S", and an empty string when the next colon follows at once.
    const std::string field = text.substr(8, text.find(':', 8) - 8);
    EXPECT_EQ(testsupport::first_msg_of([&] { CKolvafsLink::Parse(text, "", true); }),
              "Cannot convert string value to signed integer. Given string: [" + field + "].")
        << text;
  }
  // The smallest 32-bit value is still accepted. It is written as a subtraction because the
  // literal 2147483648 does not fit in an int.
  EXPECT_EQ(CKolvafsLink::Parse("kolvafs:-2147483648:/f@S", "", true).level, -2147483647 - 1);
  // These three have a valid level but a broken item: no separator before the name, nothing at
  // all, or no terminator.
  EXPECT_EQ(logic_error_of("kolvafs:5:f@S"), "invalid kolvafs link: kolvafs:5:f@S");
  EXPECT_EQ(logic_error_of("kolvafs:5:@S"), "invalid kolvafs link: kolvafs:5:@S");
  EXPECT_EQ(logic_error_of("kolvafs:5:/f"), "invalid kolvafs link: kolvafs:5:/f");
}

TEST(KolvafsLinkTest, AnItemEndingInASeparatorTakesTheSourceName) {
  const CKolvafsLink link = CKolvafsLink::Parse("kolvafs:5:/dir/@S", "C:\\src\\disk.vmdk", true);
  // Only the last separator is dropped, so the leading "/" stays in the folder here.
  EXPECT_EQ(link.folder, "/dir");
  EXPECT_EQ(link.name, "disk.vmdk");
}

TEST(KolvafsLinkTest, HashTerminatedLinksAndTheirQuirk) {
  const CKolvafsLink link = CKolvafsLink::Parse("kolvafs:5:a/b##c#S#T", "", true);
  EXPECT_TRUE(link.hashTerminated);
  EXPECT_EQ(link.name, "b#c");
  // The first single "#" ends the item; later ones belong to the storage path.
  EXPECT_EQ(link.storagePath, "S#T");
  // A single "@" anywhere wins over a "#" before it.
  const CKolvafsLink quirk = CKolvafsLink::Parse("kolvafs:5:a/b#S@x", "", true);
  EXPECT_FALSE(quirk.hashTerminated);
  EXPECT_EQ(quirk.name, "b#S");
  EXPECT_EQ(quirk.storagePath, "x");
}

TEST(KolvafsLinkTest, PlainPaths) {
  const CKolvafsLink plain = CKolvafsLink::Parse("/backups/job.ksf", "/src/vm/disk.vmdk", true);
  EXPECT_FALSE(plain.isLink);
  EXPECT_EQ(plain.storagePath, "/backups/job.ksf");
  EXPECT_EQ(plain.name, "disk.vmdk");
  // The name borrowed from the source path is not written back.
  EXPECT_EQ(CKolvafsLink::ToString(plain), "/backups/job.ksf");
  EXPECT_EQ(ToOptionalString(nullptr), "");
  EXPECT_EQ(ToOptionalString(&plain), "/backups/job.ksf");
  std::ostringstream out;
  out << plain;
  EXPECT_EQ(out.str(), "/backups/job.ksf");

  // Without plain paths the whole text is the item part.
  const CKolvafsLink item = CKolvafsLink::Parse("dir/f@S", "", false);
  EXPECT_TRUE(item.isLink);
  EXPECT_EQ(item.folder, "dir");
  EXPECT_EQ(item.name, "f");
  EXPECT_EQ(item.storagePath, "S");
}

TEST(KolvafsLinkTest, ItemPathsOfALink) {
  const CKolvafsLink link = CKolvafsLink::Parse("kolvafs:5,o=1:dir\\sub\\f@/st/job.ksf", "", true);
  const CStgItemPath folder = GetFolderItemPath(link);
  EXPECT_EQ(folder.ToString(), "HostFS:///st/job.ksf[dir\\sub]");
  // The folder path leaves out the link's options; only the item path carries them.
  EXPECT_TRUE(folder.GetOptions().empty());
  const CStgItemPath item = GetItemPath(link);
  // The name is joined with "/" even when the folder uses backslashes, and an empty folder
  // therefore gives "/f".
  EXPECT_EQ(item.ToString(), "HostFS:///st/job.ksf[dir\\sub/f]");
  EXPECT_EQ(item.GetOptions(), (CStgItemPath::options_t{{"o", "1"}}));
  EXPECT_EQ(GetItemPath(CKolvafsLink::Parse("kolvafs:5:/f@/st/job.ksf", "", true)).GetInnerPath(), "/f");
}

}  // namespace
}  // namespace stglib
