// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_item_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

using stgtest::bytes_t;

TEST(StgItemPathTest, TextFormSplitsAtTheLastOpeningBracket) {
  // Text that already carries the platform word comes back from ToString unchanged.
  const CStgItemPath item("HostFS:///r/a.ksf[Folder/Item]");
  EXPECT_EQ(item.GetStgPath().GetPath(), "/r/a.ksf");
  EXPECT_EQ(item.GetInnerPath(), "Folder/Item");
  EXPECT_EQ(item.ToString(), "HostFS:///r/a.ksf[Folder/Item]");

  // An empty inner path keeps its brackets in the text, so the text can be parsed again and gives
  // an equal storage path. The missing platform word is written out as HostFS.
  const CStgItemPath empty("/r/a.ksf[]");
  EXPECT_EQ(empty.GetInnerPath(), "");
  EXPECT_EQ(empty.ToString(), "HostFS:///r/a.ksf[]");
  EXPECT_EQ(CStgItemPath(empty.ToString()).GetStgPath(), empty.GetStgPath());

  // An inner path with a "[" does not survive the text form.
  const CStgItemPath bracket(CStgPath("/r/a.ksf"), "x[1]");
  const CStgItemPath back(bracket.ToString());
  EXPECT_EQ(back.GetInnerPath(), "1]");
  EXPECT_EQ(back.GetStgPath().GetPath(), "/r/a.ksf[x");

  // Neither text ends with a closing bracket, so each is taken whole as a storage path, even the
  // one with a complete pair in its middle.
  for (const char* whole : {"/r/x.ksf[a]b", "/r/x.ksf"}) {
    const CStgItemPath storage(whole);
    EXPECT_EQ(storage.GetStgPath().GetPath(), whole);
    EXPECT_EQ(storage.GetInnerPath(), "");
    std::string storageText = "unchanged";
    std::string inner = "unchanged";
    // When there is nothing to split, the call returns false and leaves the storage text as it
    // was; a caller must look at the result before it uses the output.
    EXPECT_FALSE(CStgItemPath::SplitItemPathText(whole, storageText, inner));
    EXPECT_EQ(storageText, "unchanged");
  }
}

TEST(StgItemPathTest, SubPathsGoBelowOrReplace) {
  struct case_t {
    const char* base;
    const char* sub;
    const char* inner;
  };
  // A separator is added unless the base already ends in one of either kind: "A" and "B" give
  // "A/B", but "A\" and "B" give "A\B". A sub path with a leading slash replaces the base. An
  // empty base or an empty sub still gets the slash, giving "/B" and "A/".
  const case_t cases[] = {{"A", "B", "A/B"}, {"A/", "B", "A/B"}, {"A", "/B", "/B"},
                          {"", "B", "/B"},   {"A", "", "A/"},    {"A\\", "B", "A\\B"}};
  for (const case_t& c : cases) {
    CStgItemPath base(CStgPath("/r/a.ksf"), c.base);
    // The base gets an option so that the check for empty options on the result shows they are not
    // inherited.
    base.SetOptions({{"k", "v"}});
    const CStgItemPath sub(base, c.sub);
    EXPECT_EQ(sub.GetInnerPath(), c.inner) << c.base << " + " << c.sub;
    EXPECT_TRUE(sub.GetOptions().empty());
    EXPECT_EQ(sub.GetStgPath(), base.GetStgPath());
  }
}

TEST(StgItemPathTest, FolderNameAndRootFolder) {
  std::string folder;
  std::string name;
  // The split is at the last separator, so the folder part keeps the inner ones: "a/b" and "c".
  CStgItemPath(CStgPath("/r"), "a/b/c").SplitInnerPath(folder, name);
  EXPECT_EQ(folder, "a/b");
  EXPECT_EQ(name, "c");
  EXPECT_EQ(CStgItemPath(CStgPath("/r"), "a/b/c").GetRootFolder(), "a");
  EXPECT_EQ(CStgItemPath(CStgPath("/r"), "a/").GetRootFolder(), "a");
  EXPECT_EQ(CStgItemPath(CStgPath("/r"), "").GetRootFolder(), "");
  // A leading slash is skipped, so the root folder is the first real component. Where there is
  // none, as with "/" or an empty path, the answer is empty.
  EXPECT_EQ(CStgItemPath(CStgPath("/r"), "/a/b").GetRootFolder(), "a");
  EXPECT_EQ(CStgItemPath(CStgPath("/r"), "/").GetRootFolder(), "");
}

TEST(StgItemPathTest, EqualityIgnoresCaseOfInnerPathsButNotOfHostPathsOrOptions) {
  CStgItemPath a(CStgPath("/R/A.ksf"), "Folder/Item");
  CStgItemPath b(CStgPath("hostfs:///R/A.ksf"), "folder/item");
  // The two differ in the case of the inner path and in the spelling of the platform word, and
  // neither counts.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, CStgItemPath(CStgPath("/r/a.ksf"), "Folder/Item"));
  // The items were equal until now, so the case of the option value alone, "V" against "v", makes
  // the difference.
  a.SetOptions({{"k", "V"}});
  b.SetOptions({{"k", "v"}});
  EXPECT_NE(a, b);
  EXPECT_NE(CStgItemPath(CStgPath("/r/a.ksf"), "x"), CStgItemPath(CStgPath("/r/b.ksf"), "x"));
}

TEST(StgItemPathTest, QuotedListAndTexts) {
  const std::vector<CStgItemPath> items{CStgItemPath("/a.ksf[x]"), CStgItemPath("nfs3://s/b.ksf[y/z]")};
  // Items are written in their full text form and joined by semicolons, with none at the end.
  EXPECT_EQ(CStgItemPath::ToQuotedList(items), "\"HostFS:///a.ksf[x]\";\"nfs3://s/b.ksf[y/z]\"");
  EXPECT_EQ(CStgItemPath::ToQuotedList({}), "");
  std::vector<std::string> texts{"first"};
  // The texts are added behind what the vector already holds; nothing is cleared.
  CStgItemPath::AppendTexts(items, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "HostFS:///a.ksf[x]", "nfs3://s/b.ksf[y/z]"}));
}

TEST(StgItemPathTest, BinaryFormIsTheStoragePathThenTheInnerPath) {
  CStgItemPath item(CStgPath("/data/a.ksf"), "F/I");
  // Set to show that options are not part of the binary form: the expected bytes have no trace of
  // them, and the item read back has none.
  item.SetOptions({{"k", "v"}});
  io::binary_stream_tt stream = stgtest::empty_stream();
  item.Serialize(stream);
  // Three counted strings in a fixed order: platform word, host path, inner path. The reader
  // relies on the same order.
  bytes_t expected;
  stgtest::put_counted(expected, "HostFS");
  stgtest::put_counted(expected, "/data/a.ksf");
  stgtest::put_counted(expected, "F/I");
  EXPECT_TRUE(testsupport::same_bytes(stgtest::bytes_in(stream), expected));

  io::binary_stream_tt input = stgtest::stream_over(expected);
  const CStgItemPath back = CStgItemPath::Deserialize(input);
  EXPECT_EQ(back.GetInnerPath(), "F/I");
  EXPECT_EQ(back.GetStgPath().GetPath(), "/data/a.ksf");
  EXPECT_TRUE(back.GetOptions().empty());

  // Cuts two of the three bytes of "F/I" but leaves its count, so the reader expects 3 bytes and
  // receives 1, as the message says.
  expected.resize(expected.size() - 2);
  io::binary_stream_tt cut = stgtest::stream_over(expected);
  EXPECT_EQ(testsupport::first_msg_of([&] { CStgItemPath::Deserialize(cut); }),
            "Failed to retrieve string from the IO device: received less bytes (1) than expected (3).");
}

}  // namespace
}  // namespace stglib
