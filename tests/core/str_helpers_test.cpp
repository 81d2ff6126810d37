// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/str_helpers.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

Pieces Split(const std::string& text, const std::string& set, bool keepEmpty) {
  Pieces pieces;
  util::str_split(text, set, pieces, keepEmpty);
  return pieces;
}

TEST(StrHelpers, CaseRulesOfComparisons) {
  EXPECT_TRUE(util::str_is_starts_with(std::string("Hello"), std::string("HE")));
  EXPECT_FALSE(util::str_is_starts_with(std::string("He"), std::string("Hello")));
  EXPECT_TRUE(util::str_is_starts_with("abc", ""));
  EXPECT_TRUE(util::str_is_starts_with(std::wstring(L"Hello"), std::wstring(L"hE")));
  EXPECT_TRUE(util::str_is_ends_with(std::string("file.KSF"), std::string(".ksf")));
  EXPECT_FALSE(util::str_is_ends_with(std::string("ksf"), std::string(".ksf")));
  EXPECT_FALSE(util::str_is_contains("abc", "B"));
  EXPECT_TRUE(util::str_is_contains("abc", ""));
  EXPECT_TRUE(util::str_is_equal_no_case(std::string("ABC"), std::string("abc")));
  EXPECT_LT(util::str_compare_no_case(std::string("abc"), std::string("ABD")), 0);
  EXPECT_EQ(util::str_to_lower("AbC1"), "abc1");
  EXPECT_EQ(util::str_to_upper("AbC1"), "ABC1");
}

TEST(StrHelpers, FindNoCaseStartsAfterThePosition) {
  EXPECT_EQ(util::str_find_no_case(std::string("aXbx"), std::string("X")), 1u);
  EXPECT_EQ(util::str_find_no_case(std::string("aXbx"), std::string("X"), 1), 3u);
  EXPECT_EQ(util::str_find_no_case(std::string("ab"), std::string("abc")), std::string::npos);
  EXPECT_EQ(util::str_find_no_case(std::string("ab"), std::string("b"), 5), std::string::npos);
  std::string before = "keep", after = "keep";
  EXPECT_FALSE(util::str_split_at_no_case(std::string("abc"), std::string("X"), before, after));
  EXPECT_EQ(before, "keep");
  EXPECT_TRUE(util::str_split_at_no_case(std::string("1AND2and3"), std::string("and"), before, after));
  EXPECT_EQ(before, "1");
  EXPECT_EQ(after, "2and3");
}

TEST(StrHelpers, TrimReplaceAndAssemble) {
  EXPECT_EQ(util::str_trim(" \tab\t ", " \t"), "ab");
  EXPECT_EQ(util::str_trim(" a ", ""), " a ");
  EXPECT_EQ(util::str_trim("   ", " "), "");
  EXPECT_EQ(util::str_trim_left("xxaxx", "x"), "axx");
  EXPECT_EQ(util::str_trim_right("xxaxx", "x"), "xxa");
  EXPECT_EQ(util::str_replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(util::str_replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(util::str_replace_all("a.b", ".", ".."), "a..b");
  EXPECT_EQ(util::str_replace_all(std::wstring(L"a.b."), std::wstring(L"."), std::wstring(L"!")), L"a!b!");
  EXPECT_EQ(util::str_remove_char("a-b-c", '-'), "abc");
  EXPECT_EQ(util::str_count_char("a-b-c", '-'), 2u);
  EXPECT_EQ(util::str_repeat("ab", 3), "ababab");
  EXPECT_EQ(util::str_repeat("ab", 0), "");
  EXPECT_EQ(util::str_pad_left("7", 3), "  7");
  EXPECT_EQ(util::str_pad_left("1234", 3), "1234");
  EXPECT_EQ(util::str_join(Pieces{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(util::str_join(Pieces{"a"}, ", "), "a");
  EXPECT_EQ(util::str_join(Pieces{}, ", "), "");
  EXPECT_EQ(util::str_list_to_str(Pieces{"x", "y"}), "{x}, {y}");
  EXPECT_EQ(util::crlf_str(), "\r\n");
}

TEST(StrHelpers, SplitByCharacterSet) {
  EXPECT_EQ(Split("a,b;c", ",;", true), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(Split("a,,b", ",", true), (Pieces{"a", "", "b"}));
  EXPECT_EQ(Split("a,,b", ",", false), (Pieces{"a", "b"}));
  EXPECT_EQ(Split(",a", ",", true), (Pieces{"", "a"}));
  EXPECT_EQ(Split("a,", ",", true), (Pieces{"a"}));
  EXPECT_EQ(Split(",", ",", true), (Pieces{""}));
  EXPECT_EQ(Split("", ",", true), (Pieces{}));
  std::vector<std::wstring> wide = {L"stale"};
  util::str_split(std::wstring(L"\u00E9,x"), std::wstring(L","), wide);
  EXPECT_EQ(wide, (std::vector<std::wstring>{L"\u00E9", L"x"}));
}

TEST(StrHelpers, SplitByTextLengthAndTokens) {
  Pieces pieces;
  util::str_split_no_case("1AND2and3", "and", pieces);
  EXPECT_EQ(pieces, (Pieces{"1", "2", "3"}));
  pieces.clear();
  util::str_split_no_case("x", "and", pieces);
  EXPECT_EQ(pieces, (Pieces{"x"}));
  pieces.clear();
  util::str_split_no_case("", "and", pieces);
  EXPECT_EQ(pieces, (Pieces{""}));
  pieces.clear();
  util::str_split_no_case("xAND", "and", pieces);
  EXPECT_EQ(pieces, (Pieces{"x", ""}));
  util::str_split_by_length("abcdefg", 3, pieces);
  EXPECT_EQ(pieces, (Pieces{"abc", "def", "g"}));
  EXPECT_EQ(util::str_tokenize("a , b ,, c", ",", " "), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(util::str_tokenize(" , ", ",", " "), (Pieces{}));
  std::string text = "head/rest/more", head;
  EXPECT_TRUE(util::str_cut_head(text, "/", head));
  EXPECT_EQ(head, "head");
  EXPECT_EQ(text, "rest/more");
  EXPECT_FALSE(util::str_cut_head(text, ":", head));
  EXPECT_EQ(text, "rest/more");
}

}  // namespace
