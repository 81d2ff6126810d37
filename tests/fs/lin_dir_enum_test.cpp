// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/lin_dir_enum.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/base64.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::lindir::lin_dir_enum;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

std::wstring Wide(const std::string& text) { return util::utf8_to_wstr(text); }

std::string Decode(const std::string& base64) {
  const util::byte_vector_t bytes = util::base64_decode(base64, util::base64_mode_t::strict);
  return std::string(bytes.begin(), bytes.end());
}

// Runs xmllint over the document and returns the "list" items as dir + name.
std::vector<std::string> CheckedItems(const std::wstring& document, const temp_dir_t& scratch) {
  const std::string text = util::wstr_to_utf8(document);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  write_file(scratch / "doc.xml", text);
  int status = -1;
  const std::string out = run("xmllint --noout '" + (scratch / "doc.xml") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out << "\n" << text.substr(0, 400);

  std::vector<std::string> items;
  xml::node_t lists = xml::node_t(xml::document_t::parse(text)).get_child("lists");
  std::vector<xml::node_t> children;
  lists.get_children(children);
  for (const xml::node_t& child : children) {
    EXPECT_EQ(child.get_name(), "list");
    items.push_back(Decode(child.get_attr("file_dir")) + Decode(child.get_attr("file_name")));
  }
  return items;
}

// A search page as the file-level-restore manager builds it: up to 1000 items.
bool SearchPage(lin_dir_enum& search, std::wstring& document, std::size_t& count) {
  xml::document_t doc;
  xml::node_t lists = lin_dir_enum::CreateListsElement(doc);
  count = 0;
  const bool more = search.SearchNext([&](const lin_dir_enum::SEntryInfo& entry) {
    xml::node_t item = lists.add_child("list");
    lin_dir_enum::WriteItemAttributes(item, entry);
    return ++count < 1000;
  });
  document = Wide(doc.to_string());
  return more;
}

TEST(LinDirEnumTest, ListingComesInChunksOf1002AndNamesDecodeToTheRawBytes) {
  temp_dir_t dir;
  temp_dir_t scratch;
  const std::string odd(
      "bad\xff"
      "name&<\"'",
      12);
  std::set<std::string> expected{dir / odd};
  write_file(dir / odd, "");
  for (int i = 0; i < 1002; ++i) {
    write_file(dir / ("f" + std::to_string(i)), "");
    expected.insert(dir / ("f" + std::to_string(i)));
  }

  lin_dir_enum listing;
  std::wstring document;
  const std::string id = listing.StartListing(Wide(dir.path()), document);
  EXPECT_EQ(id.size(), 38u);
  const std::string start = util::wstr_to_utf8(document);
  EXPECT_EQ(start.rfind("<lists file_name=\"", 0), 0u) << start;
  EXPECT_NE(start.find(" dir=\"1\""), std::string::npos) << start;

  std::set<std::string> seen;
  ASSERT_TRUE(listing.GetNextListing(document));
  std::vector<std::string> items = CheckedItems(document, scratch);
  EXPECT_EQ(items.size(), 1002u);
  seen.insert(items.begin(), items.end());
  EXPECT_FALSE(listing.GetNextListing(document));
  items = CheckedItems(document, scratch);
  EXPECT_EQ(items.size(), 1u);
  seen.insert(items.begin(), items.end());
  EXPECT_EQ(seen, expected);
}

TEST(LinDirEnumTest, ListingOfAFileDescribesItAndEndsAtOnce) {
  temp_dir_t dir;
  write_file(dir / "plain", "1234");
  lin_dir_enum listing;
  std::wstring document;
  listing.StartListing(Wide(dir / "plain"), document);
  const std::string start = util::wstr_to_utf8(document);
  EXPECT_NE(start.find(" is_reg=\"1\""), std::string::npos) << start;
  EXPECT_NE(start.find(" size=\"4\""), std::string::npos) << start;
  std::wstring untouched = L"untouched";
  EXPECT_FALSE(listing.GetNextListing(untouched));
  EXPECT_EQ(untouched, L"untouched");
}

TEST(LinDirEnumTest, EmptyFolderGivesOneEmptyChunk) {
  temp_dir_t dir;
  lin_dir_enum listing;
  std::wstring document;
  listing.StartListing(Wide(dir.path()), document);
  EXPECT_FALSE(listing.GetNextListing(document));
  EXPECT_EQ(document, L"<lists />");
}

TEST(LinDirEnumTest, MasksMatchWholeNamesLiterallyExceptTheWildcards) {
  struct case_t {
    const char* mask;
    std::vector<std::string> match;
    std::vector<std::string> noMatch;
  } cases[] = {
      {"*.TXT", {"a.txt", "B.Txt", ".txt"}, {"atxt", "a.txt.bak"}},
      {"a?c", {"abc", "ABC"}, {"ac", "abcd"}},
      {"*.txt; *.doc", {"a.txt", "b.doc"}, {"c.pdf"}},
      {"*.txt;*.doc", {"a.txt;x.doc"}, {"a.txt", "b.doc"}},
      {"[a]$x{1}", {"[a]$x{1}"}, {"a", "ax1"}},
      {"(a+)+b", {"(a+)+b"}, {"aaab", "ab"}},
      {"a|b", {"a|b"}, {"a", "b"}},
      {"a\\d", {"a\\d"}, {"a1"}},
      {"*a*a*a*a*a*a*a*a*a*a*a*b", {"aaaaaaaaaaaab"}, {std::string(5000, 'a')}},
  };
  for (const case_t& c : cases) {
    fslib::lindir::name_mask_t mask;
    ASSERT_TRUE(lin_dir_enum::CompileMask(fslib::lindir::LowerMaskText(c.mask), mask)) << c.mask;
    for (const std::string& name : c.match) {
      EXPECT_TRUE(mask.Matches(fslib::lindir::LowerMaskText(name))) << c.mask << " vs " << name;
    }
    for (const std::string& name : c.noMatch) {
      EXPECT_FALSE(mask.Matches(fslib::lindir::LowerMaskText(name))) << c.mask << " vs " << name.substr(0, 20);
    }
  }
  fslib::lindir::name_mask_t mask;
  for (const char* none : {"*", "*.*", "", "  *  "}) EXPECT_FALSE(lin_dir_enum::CompileMask(none, mask)) << none;
  ASSERT_TRUE(lin_dir_enum::CompileMask("*.txt; a?c", mask));
  EXPECT_EQ(mask.GetPatternText(), "^.*\\.txt|a.c$");
}

struct tree_t {
  temp_dir_t dir;
  tree_t() {
    for (const char* folder : {"a", "a/b", "a/b/c", "d", "e.txt"}) mkdir((dir / folder).c_str(), 0755);
    for (const char* file : {"x.txt", "X.TXT", "y.doc", "a/z.txt", "a/b/w.Txt", "a/b/c/v.tmp", "d/u.txt", "d/u.tmp",
                             "a/b/c/t.txt", "a/note"}) {
      write_file(dir / file, file);
    }
    symlink("a", (dir / "link-to-a.txt").c_str());
  }
};

std::set<std::string> FindOracle(const std::string& root, const std::string& args) {
  const std::string out = run("cd '" + root + "' && find . -mindepth 1 " + args + " -printf '%P\\n'");
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    names.insert(out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::set<std::string> Relative(const std::string& root, const std::vector<std::string>& paths) {
  std::set<std::string> names;
  for (const std::string& path : paths) names.insert(path.substr(root.size() + 1));
  return names;
}

TEST(LinDirEnumTest, SearchEqualsFindForSimpleMasksAndReportsEveryFolder) {
  tree_t tree;
  temp_dir_t scratch;
  for (const std::string mask : {"*.txt", "?.txt", "u*", "*.TXT; *.doc"}) {
    lin_dir_enum search;
    std::wstring document;
    search.StartSearch(Wide(tree.dir.path()), Wide(mask), L"", document);
    std::vector<std::string> paths;
    std::size_t count = 0;
    while (SearchPage(search, document, count)) {
      const auto page = CheckedItems(document, scratch);
      paths.insert(paths.end(), page.begin(), page.end());
    }
    const auto page = CheckedItems(document, scratch);
    paths.insert(paths.end(), page.begin(), page.end());

    std::string findArgs = "\\( -type d -o -iname '" + mask + "' \\)";
    if (mask == "*.TXT; *.doc") findArgs = "\\( -type d -o -iname '*.txt' -o -iname '*.doc' \\)";
    EXPECT_EQ(Relative(tree.dir.path(), paths), FindOracle(tree.dir.path(), findArgs)) << mask;
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << mask;
  }
}

TEST(LinDirEnumTest, SearchIsDepthFirstWithFilesBeforeSubFoldersAndLinksNotEntered) {
  tree_t tree;
  lin_dir_enum search;
  std::wstring document;
  search.StartSearch(Wide(tree.dir / "a"), L"", L"*.tmp", document);
  std::vector<std::string> order;
  while (search.SearchNext([&](const lin_dir_enum::SEntryInfo& entry) {
    order.push_back(entry.dir.substr(tree.dir.path().size() + 1) + entry.name + (entry.isDirectory ? "/" : ""));
    return true;
  })) {
  }
  const std::vector<std::string> expected{"a/z.txt", "a/note", "a/b/", "a/b/w.Txt", "a/b/c/", "a/b/c/t.txt"};
  ASSERT_EQ(order.size(), expected.size());
  auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  for (const std::string& name : expected) EXPECT_LT(at(name), static_cast<long>(order.size())) << name;
  EXPECT_LT(at("a/z.txt"), at("a/b/"));
  EXPECT_LT(at("a/note"), at("a/b/"));
  EXPECT_LT(at("a/b/"), at("a/b/w.Txt"));
  EXPECT_LT(at("a/b/w.Txt"), at("a/b/c/"));
  EXPECT_EQ(search.GetFilesTotal(), 4u);
  EXPECT_EQ(search.GetDirsTotal(), 2u);

  lin_dir_enum fromTop;
  fromTop.StartSearch(Wide(tree.dir.path()), L"link*", L"", document);
  std::vector<lin_dir_enum::SEntryInfo> links;
  while (fromTop.SearchNext([&](const lin_dir_enum::SEntryInfo& entry) {
    if (entry.isLink) links.push_back(entry);
    EXPECT_EQ(entry.dir.find("link-to-a.txt"), std::string::npos) << entry.dir;
    return true;
  })) {
  }
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].isDirectory);
}

TEST(LinDirEnumTest, LargeSearchComesInPagesOf1000AndResumesWhereItPaused) {
  temp_dir_t dir;
  temp_dir_t scratch;
  mkdir((dir / "sub").c_str(), 0755);
  for (int i = 0; i < 1500; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  for (int i = 0; i < 700; ++i) write_file(dir / ("sub/g" + std::to_string(i)), "");

  lin_dir_enum search;
  std::wstring document;
  search.StartSearch(Wide(dir.path()), L"*", L"", document);
  std::vector<std::size_t> pageSizes;
  std::set<std::string> seen;
  std::size_t count = 0;
  bool more = true;
  while (more) {
    more = SearchPage(search, document, count);
    const auto items = CheckedItems(document, scratch);
    EXPECT_EQ(items.size(), count);
    pageSizes.push_back(count);
    seen.insert(items.begin(), items.end());
  }
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{1000, 1000, 201}));
  EXPECT_EQ(seen.size(), 2201u);
  EXPECT_FALSE(search.SearchNext([](const lin_dir_enum::SEntryInfo&) { return true; }));
}

TEST(LinDirEnumTest, CollectingSearchHandsOutAtMost1001PerCall) {
  temp_dir_t dir;
  for (int i = 0; i < 2100; ++i) write_file(dir / ("f" + std::to_string(i) + (i % 2 ? ".a" : ".b")), "");
  lin_dir_enum search;
  const auto start = search.StartCollectingSearch(Wide(dir.path()), L"*.a");
  ASSERT_EQ(start->size(), 1u);
  EXPECT_TRUE((*start)[0]->isDirectory);
  std::size_t total = 0;
  std::vector<std::size_t> sizes;
  for (auto batch = search.CollectNext(); !batch->empty(); batch = search.CollectNext()) {
    sizes.push_back(batch->size());
    total += batch->size();
    for (const auto& entry : *batch) EXPECT_EQ(entry->name.substr(entry->name.size() - 2), ".a");
  }
  EXPECT_EQ(total, 1050u);
  EXPECT_EQ(sizes.front(), 1001u);
}

}  // namespace

namespace {

TEST(LinDirEnumTest, PauseOnAFolderResumesInsideIt) {
  temp_dir_t dir;
  mkdir((dir / "only").c_str(), 0755);
  write_file(dir / "only/inner", "");
  lin_dir_enum search;
  std::wstring document;
  search.StartSearch(Wide(dir.path()), L"", L"", document);
  std::vector<std::string> names;
  auto pauseEveryTime = [&](const lin_dir_enum::SEntryInfo& entry) {
    names.push_back(entry.name);
    return false;
  };
  EXPECT_TRUE(search.SearchNext(pauseEveryTime));
  EXPECT_EQ(names, std::vector<std::string>{"only"});
  EXPECT_TRUE(search.SearchNext(pauseEveryTime));
  EXPECT_EQ(names, (std::vector<std::string>{"only", "inner"}));
  EXPECT_FALSE(search.SearchNext(pauseEveryTime));
  EXPECT_FALSE(search.SearchNext(pauseEveryTime));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(search.GetFilesTotal(), 1u);
  EXPECT_EQ(search.GetDirsTotal(), 1u);
}

TEST(LinDirEnumTest, ExcludeMaskDropsMatchingFilesButNeverFolders) {
  temp_dir_t dir;
  mkdir((dir / "keep.tmp").c_str(), 0755);
  for (const char* name : {"a.txt", "b.TMP", "c.tmpx", "keep.tmp/d.tmp"}) write_file(dir / name, "");
  lin_dir_enum search;
  std::wstring document;
  search.StartSearch(Wide(dir.path()), L"", L"*.tmp", document);
  std::set<std::string> names;
  while (search.SearchNext([&](const lin_dir_enum::SEntryInfo& entry) {
    names.insert(entry.name);
    return true;
  })) {
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "c.tmpx", "keep.tmp"}));
}

TEST(LinDirEnumTest, DocumentsAreWellFormedForAnyNameAndRepairInvalidUtf8Texts) {
  temp_dir_t dir;
  temp_dir_t scratch;
  const std::string badTarget("t\xc3(\xff", 4);
  ASSERT_EQ(symlink(badTarget.c_str(), (dir / "link").c_str()), 0);
  lin_dir_enum listing;
  std::wstring document;
  listing.StartListing(Wide(dir.path()), document);
  EXPECT_TRUE(CheckedItems(document, scratch).empty());
  EXPECT_FALSE(listing.GetNextListing(document));
  EXPECT_EQ(CheckedItems(document, scratch), std::vector<std::string>{dir / "link"});
  EXPECT_NE(document.find(L"link_to=\"t\xFFFD(\xFFFD\""), std::wstring::npos);
  EXPECT_NE(document.find(L" mode=\"lrwxrwxrwx\""), std::wstring::npos);
  EXPECT_NE(document.find(L" link=\"1\""), std::wstring::npos);
}

TEST(LinDirEnumTest, StartOnAMissingFolderFailsWithItsPath) {
  lin_dir_enum search;
  std::wstring document;
  try {
    search.StartSearch(L"/nonexistent-extract-search", L"", L"", document);
    ADD_FAILURE();
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open dir: /nonexistent-extract-search"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(search.SearchNext([](const lin_dir_enum::SEntryInfo&) { return true; }));
}

}  // namespace

namespace {

// A folder name that is not valid UTF-8 must be opened by its stored bytes,
// not by the repaired display form, or the search never enters it.
TEST(LinDirEnumTest, FoldersWithNonUtf8OrAstralNamesAreDescribedAndSearched) {
  temp_dir_t dir;
  const std::string invalid("bad\xff", 4);
  const std::string astral = "emoji\xF0\x9F\x98\x80";
  for (const std::string& name : {invalid, astral}) {
    mkdir((dir / name).c_str(), 0755);
    mkdir((dir / (name + "/child")).c_str(), 0755);
    write_file(dir / (name + "/child/leaf.txt"), "");
  }
  ASSERT_EQ(symlink(astral.c_str(), (dir / "astral-link").c_str()), 0);

  lin_dir_enum search;
  std::wstring document;
  search.StartSearch(Wide(dir.path()), L"*.txt", L"", document);
  std::vector<lin_dir_enum::SEntryInfo> found;
  while (search.SearchNext([&](const lin_dir_enum::SEntryInfo& entry) {
    found.push_back(entry);
    return true;
  })) {
  }
  std::size_t leaves = 0;
  for (const auto& entry : found) {
    if (entry.name == invalid || entry.name == astral) {
      EXPECT_EQ(entry.accessError, 0);
      EXPECT_TRUE(entry.hasSubDirs);
    }
    if (entry.name == "leaf.txt") ++leaves;
  }
  EXPECT_EQ(leaves, 2u);

  lin_dir_enum listing;
  listing.StartListing(Wide(dir.path()), document);
  EXPECT_FALSE(listing.GetNextListing(document));
  temp_dir_t scratch;
  EXPECT_EQ(CheckedItems(document, scratch).size(), 3u);
  EXPECT_NE(document.find(L"link_to=\"emoji\xFFFD\""), std::wstring::npos);
}

}  // namespace
