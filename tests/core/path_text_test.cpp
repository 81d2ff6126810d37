// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"

namespace {

using strings_t = std::vector<std::string>;

TEST(PathText, ComparePathsTable) {
  const struct {
    std::wstring first;
    std::wstring second;
    int relation;
  } cases[] = {
      {L"/a/b/c", L"/A/b", util::fs_path_first_inside_second},
      {L"/a", L"/a/b", util::fs_path_second_inside_first},
      {L"/a/x", L"/a/y", util::fs_path_unrelated},
      {L"/a/b/", L"/a/b", util::fs_path_same},
      {L"/A/B", L"/a/b", util::fs_path_same},
      {L"a/b", L"/a//b", util::fs_path_same},
      {L"", L"", util::fs_path_same},
      {L"/", L"", util::fs_path_same},
      {L"/", L"/a", util::fs_path_second_inside_first},
      {L"/a", L"/", util::fs_path_first_inside_second},
      {L"/a/bc", L"/a/b", util::fs_path_unrelated},
      {L"/a/b", L"/a/bc/d", util::fs_path_unrelated},
      {L"\\\\srv\\share", L"\\\\SRV\\SHARE", util::fs_path_same},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::fs_compare_paths(c.first, c.second), c.relation)
        << std::string(c.first.begin(), c.first.end()) << " vs " << std::string(c.second.begin(), c.second.end());
  }
  EXPECT_EQ(util::fs_path_second_inside_first, 0);
  EXPECT_EQ(util::fs_path_first_inside_second, 1);
  EXPECT_EQ(util::fs_path_same, 2);
  EXPECT_EQ(util::fs_path_unrelated, 3);
}

TEST(PathText, PathsEqualIgnoringCaseByComponent) {
  const struct {
    std::wstring first;
    std::wstring second;
    bool equal;
  } cases[] = {
      {L"/a/B", L"a//b/", true},
      {L"", L"/", true},
      {L"/a", L"/a/b", false},
      {L"/a\\b", L"/a/b", false},
      {L"/a/b", L"/a/b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::fs_paths_equal_ignore_case(c.first, c.second), c.equal);
    // Paths of this host name one file by this comparison in the Windows build, whose file
    // systems ignore case, and only by their exact text in the Linux build.
#ifdef _WIN32
    EXPECT_EQ(util::fs_same_path(c.first, c.second), c.equal);
#else
    EXPECT_EQ(util::fs_same_path(c.first, c.second), c.first == c.second);
#endif
  }
}

TEST(PathText, ResolveRelativePathTable) {
  const struct {
    std::string base;
    std::string relative;
    std::string separator;
    std::string result;
  } cases[] = {
      {"C:/a/b", "../../../c", "/", "C:/c"},  // the first component survives every ".."
      {"/a/b", "c", "/", "a/b/c"},            // a leading "/" is lost
      {"/a/b", "./c/./d", "/", "a/b/c/d"},
      {"/a/b", "..", "\\", "a"},
      {"a/b", "../x/../y", "/", "a/y"},
      {"\\\\?\\C:/a/b", "../x", "/", "\\\\?\\C:/a/x"},
      {"\\\\srv/share/dir", "../../..", "/", "\\\\srv"},
      {"a//b/", "c//d/", "/", "a/b/c/d"},
      {"a", "b\\c", "/", "a/b\\c"},  // "\" does not separate
      {"", "a/b", "/", "a/b"},
      {"", "..", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::fs_resolve_relative_path(c.base, c.relative, c.separator), c.result)
        << c.base << " + " << c.relative;
    const std::wstring wideBase(c.base.begin(), c.base.end()), wideRelative(c.relative.begin(), c.relative.end());
    const std::wstring wideSeparator(c.separator.begin(), c.separator.end());
    EXPECT_EQ(util::fs_resolve_relative_path(wideBase, wideRelative, wideSeparator),
              std::wstring(c.result.begin(), c.result.end()))
        << c.base << " + " << c.relative;
  }
}

TEST(PathText, SeparatorsAndPrefixes) {
  EXPECT_EQ(util::fs_find_last_separator(std::string("a/b\\c")), 3u);
  EXPECT_EQ(util::fs_find_last_separator(std::wstring(L"a\\b/c")), 3u);
  EXPECT_EQ(util::fs_find_last_separator(std::string("abc")), std::string::npos);
  EXPECT_EQ(util::fs_find_last_slash(std::string("a/b\\c")), 1u);
  EXPECT_EQ(util::fs_find_last_slash(std::wstring(L"a\\b")), std::wstring::npos);
  EXPECT_EQ(util::fs_get_separator(std::string("/a/b")), "/");
  EXPECT_EQ(util::fs_get_separator(std::string("/a\\b")), "\\");
  EXPECT_EQ(util::fs_get_separator(std::wstring(L"C:\\a")), L"\\");

  const struct {
    std::string path;
    std::string prefix;
  } prefixes[] = {
      {"\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\"},
      {"\\\\?\\unc\\srv", "\\\\?\\"},  // case matters here
      {"\\\\?\\C:\\x", "\\\\?\\"},
      {"\\\\srv\\share", "\\\\"},
      {"/mnt/x", ""},
      {"\\x", ""},
  };
  for (const auto& p : prefixes) EXPECT_EQ(util::fs_get_long_path_prefix(p.path), p.prefix) << p.path;

  const struct {
    std::wstring path;
    bool unc;
  } uncs[] = {
      {L"\\\\?\\UNC\\srv\\share", true}, {L"\\\\?\\unc\\srv", true},  // case ignored here
      {L"\\\\?\\C:\\x", false},          {L"\\\\srv\\share", true},  {L"/mnt/x", false}, {L"\\x", false},
  };
  for (const auto& u : uncs) {
    EXPECT_EQ(util::fs_is_unc_path(u.path), u.unc) << std::string(u.path.begin(), u.path.end());
    EXPECT_EQ(util::fs_is_unc_path(std::string(u.path.begin(), u.path.end())), u.unc);
  }

  // Characters the UTF-8 codec refuses do not disturb the prefix test.
  EXPECT_TRUE(util::fs_is_unc_path(std::string("\\\\srv\\\xF0\x9F\x98\x80")));

  EXPECT_EQ(util::fs_find_first_separator(std::string("\\\\?\\UNC\\srv\\share")), 11u);
  EXPECT_EQ(util::fs_find_first_separator(std::string("\\\\srv\\x")), 5u);
  EXPECT_EQ(util::fs_find_first_separator(std::string("/a/b"), 1), 2u);
  EXPECT_EQ(util::fs_find_first_separator(std::string("/a\\b"), 0), 0u);
  EXPECT_EQ(util::fs_find_first_separator(std::string("abc")), std::string::npos);
  // The wide form answers in UTF-8 positions.
  EXPECT_EQ(util::fs_find_first_separator(std::wstring(L"\x00e9/x")), 2u);
}

TEST(PathText, SplittingIntoFolderNameAndComponents) {
  std::string folder, name;
  util::fs_split_path("a\\b/c", folder, name);
  EXPECT_EQ(folder, "a\\b");
  EXPECT_EQ(name, "c");
  util::fs_split_path("a\\b", folder, name);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "a\\b");
  util::fs_split_path("/x", folder, name);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "x");
  std::wstring wfolder, wname;
  util::fs_split_path(L"/a/b/", wfolder, wname);
  EXPECT_EQ(wfolder, L"/a/b");
  EXPECT_EQ(wname, L"");

  // The browsers' split takes "\" as a separator too.
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* last;
  } lastCases[] = {
      {L"disk.vhd", L"", L"disk.vhd"},
      {L".\\disk.vhd", L".", L"disk.vhd"},
      {L"D:\\vm\\sub/disk.vhd", L"D:\\vm\\sub", L"disk.vhd"},
      {L"a/b\\", L"a/b", L""},
      {L"\\x", L"", L"x"},
      {L"", L"", L""},
  };
  for (const auto& c : lastCases) {
    wfolder = L"stale";
    wname = L"stale";
    util::fs_split_last_w(c.path, wfolder, wname);
    EXPECT_EQ(wfolder, c.folder) << util::wstr_to_utf8(c.path);
    EXPECT_EQ(wname, c.last) << util::wstr_to_utf8(c.path);
  }

  EXPECT_EQ(util::fs_get_name_part(std::string("dir\\file")), "file");
  EXPECT_EQ(util::fs_get_name_part(std::string("file")), "");
  EXPECT_EQ(util::fs_get_name_part(std::wstring(L"a\\b/c")), L"c");

  EXPECT_FALSE(util::fs_has_folder_part("./a/b"));
  EXPECT_TRUE(util::fs_has_folder_part("a/b"));
  EXPECT_TRUE(util::fs_has_folder_part("a\\b"));
  EXPECT_FALSE(util::fs_has_folder_part("ab"));

  EXPECT_EQ(util::fs_split_path_components(std::string("/a//b\\c/")), (strings_t{"a", "b\\c"}));
  EXPECT_EQ(util::fs_split_path_components(std::wstring(L"x/y")), (std::vector<std::wstring>{L"x", L"y"}));
  EXPECT_TRUE(util::fs_split_path_components(std::string("//")).empty());
  EXPECT_EQ(util::fs_split_path_components_with_prefix("\\\\?\\C:/a/b"), (strings_t{"\\\\?\\C:", "a", "b"}));
  EXPECT_EQ(util::fs_split_path_components_with_prefix("\\\\srv/share"), (strings_t{"\\\\srv", "share"}));
  EXPECT_EQ(util::fs_split_path_components_with_prefix("\\\\?\\/x"), (strings_t{"x"}));
  EXPECT_EQ(util::fs_split_path_components_with_prefix("/a//b"), (strings_t{"a", "b"}));
}

TEST(PathText, JoiningTable) {
  const struct {
    std::string folder;
    std::string name;
    std::string combined;
  } combines[] = {
      {"/a", "b", "/a/b"},
      {"C:\\a", "b", "C:\\a\\b"},
      {"/a/", "b", "/a/b"},
      {"/a", "/b", "/a/b"},
      {"", "b", "b"},
      {"/a/", "/b", "/a//b"},
      {"C:\\a", "\\b", "C:\\a\\b"},
      {"a", "", "a/"},
      // A separator inside the long-path prefix does not count as leading.
      {"a", "\\\\?\\C:\\x", "a/\\\\?\\C:\\x"},
  };
  for (const auto& c : combines) {
    EXPECT_EQ(util::fs_path_combine(c.folder, c.name), c.combined) << c.folder << " + " << c.name;
  }
  EXPECT_EQ(util::fs_join_path("C:\\a", "b", "\\"), "C:\\a\\b");
  EXPECT_EQ(util::fs_join_path(std::wstring(L"/a"), std::wstring(L"/b")), L"/a/b");
  EXPECT_EQ(util::fs_join_path(std::wstring(L""), std::wstring(L"b")), L"b");

  // The wide combine does not look at the name.
  EXPECT_EQ(util::fs_path_combine(std::wstring(L"/a"), std::wstring(L"/b")), L"/a//b");
  EXPECT_EQ(util::fs_path_combine(std::wstring(L"C:\\a"), std::wstring(L"b")), L"C:\\a\\b");
  EXPECT_EQ(util::fs_path_combine(std::wstring(L"/a/"), std::wstring(L"b")), L"/a/b");
  EXPECT_EQ(util::fs_path_combine(std::wstring(L""), std::wstring(L"b")), L"b");

  EXPECT_EQ(util::fs_path_join_with("a", "b", '/'), "a/b");
  EXPECT_EQ(util::fs_path_join_with("a/", "b", '/'), "a/b");
  EXPECT_EQ(util::fs_path_join_with("a", "/b", '/'), "a//b");
  EXPECT_EQ(util::fs_path_join_with("", "b", '/'), "b");
  EXPECT_EQ(util::fs_path_join_with("a", "", '/'), "a");
  EXPECT_EQ(util::fs_path_join_with(std::wstring(L"a\\"), std::wstring(L"b"), L'\\'), L"a\\b");
}

TEST(PathText, Extensions) {
  EXPECT_EQ(util::fs_path_change_extension(std::string("/x.d/f"), "log"), "/x.log");  // last dot of the whole path
  EXPECT_EQ(util::fs_path_change_extension(std::string("f"), ".txt"), "f.txt");
  EXPECT_EQ(util::fs_path_change_extension(std::string("f.tar"), ""), "f");
  EXPECT_EQ(util::fs_path_change_extension(std::wstring(L"a.b.c"), std::wstring(L"d")), L"a.b.d");

  EXPECT_EQ(util::fs_get_extension_lower(std::string("A.TXT")), "txt");
  EXPECT_EQ(util::fs_get_extension_lower(std::string("README")), "readme");
  EXPECT_EQ(util::fs_get_extension_lower(std::string("a.b.GZ")), "gz");
  EXPECT_EQ(util::fs_get_extension_lower(std::string("")), "");
  EXPECT_EQ(util::fs_get_extension_lower(std::wstring(L"Disk.VMDK")), L"vmdk");
}

TEST(PathText, FileNamesAndMasks) {
  EXPECT_EQ(util::fs_make_valid_file_name(std::string("a:b*c")), "a_b_c");
  EXPECT_EQ(util::fs_make_valid_file_name(std::wstring(L"<a|b?>\"/\\")), L"_a_b_____");
  std::string escaped = "a:b*c";
  util::fs_escape_invalid_chars(escaped);
  EXPECT_EQ(escaped, "a_b~c");
  std::string all = "\"*/:<>?\\|x";
  util::fs_escape_invalid_chars(all);
  EXPECT_EQ(all, "^~(_-+$)!x");
  std::wstring replaced = L"x*y";
  util::fs_replace_invalid_chars(replaced);
  EXPECT_EQ(replaced, L"x_y");

  EXPECT_TRUE(util::fs_has_wildcards(L"a?b"));
  EXPECT_TRUE(util::fs_has_wildcards(L"*"));
  EXPECT_FALSE(util::fs_has_wildcards(L"ab"));

  EXPECT_TRUE(util::fs_match_mask(std::string("dir/b.txt"), std::string("*.txt")));  // "*" matches "/"
  EXPECT_FALSE(util::fs_match_mask(std::string("A.TXT"), std::string("*.txt")));
  EXPECT_TRUE(util::fs_match_mask(std::wstring(L"a1.log"), std::wstring(L"a?.log")));
  EXPECT_FALSE(util::fs_mismatch_mask_ignore_case(L"*.txt", L"A.TXT"));
  EXPECT_TRUE(util::fs_mismatch_mask_ignore_case(L"*.log", L"a.txt"));

  EXPECT_EQ(util::fs_get_file_name_w(std::filesystem::path("/a/b/c.txt")), L"c.txt");
}

TEST(PathText, FileNameAndFolderWithSeparator) {
  EXPECT_EQ(util::fs_get_file_name("a/b\\c"), "c");
  EXPECT_EQ(util::fs_get_file_name("name"), "name");
  EXPECT_EQ(util::fs_get_file_name("dir/"), "");
  EXPECT_EQ(util::fs_get_folder_with_sep("/a/b/c"), "/a/b/");
  EXPECT_EQ(util::fs_get_folder_with_sep("a\\b/c"), "a\\b/");
  EXPECT_EQ(util::fs_get_folder_with_sep("file"), "file");
  EXPECT_EQ(util::fs_get_folder_with_sep("\\\\server"), "\\\\server");
  EXPECT_EQ(util::fs_get_folder_with_sep("\\\\srv\\share"), "\\\\srv\\");
}

TEST(PathText, NtfsBootSectorSignature) {
  util::byte_vector_t sector = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  EXPECT_TRUE(util::is_ntfs_boot_sector(sector));
  EXPECT_EQ(util::get_boot_sector_oem_id(sector), 0x202020205346544EULL);
  sector[6] = 'X';
  EXPECT_FALSE(util::is_ntfs_boot_sector(sector));
  const util::byte_vector_t shortSector(sector.begin(), sector.begin() + 10);
  EXPECT_FALSE(util::is_ntfs_boot_sector(shortSector));
  EXPECT_EQ(util::get_boot_sector_oem_id(shortSector), 0u);
}

}  // namespace
