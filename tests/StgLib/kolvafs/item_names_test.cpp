// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/item_names.h"

#include <gtest/gtest.h>

#include <string>

namespace stglib::kolvafs {
namespace {

// Checks how stored item names are taken apart and put together, using plain strings and
// file_item_t values with no file access. Names run from whole path to parts: split_path cuts the
// folder from the file name, get_name_kind reads a kind and a stem from that file name, and the
// get_item functions give the same answers for a whole name or item. The make functions go the
// other way and append the suffixes that the kind checks recognise.
TEST(LegacyItemNamesTest, SplitAtTheLastSeparatorOfEitherKind) {
  struct case_t {
    std::string name, folder, fileName, separator;
  };
  const case_t cases[] = {
      {"vm1\\disk.vmdk", "vm1", "disk.vmdk", "\\"}, {"a/b\\c", "a/b", "c", "\\"}, {"a\\b/c", "a\\b", "c", "/"},
      {"disk.vmdk", "", "disk.vmdk", ""},           {"vm1\\", "vm1", "", "\\"},
  };
  for (const case_t& c : cases) {
    // The outputs start as "x" so that a call which leaves one untouched fails. Rows such as
    // "disk.vmdk" expect empty strings, which fresh variables would match by accident.
    std::string folder = "x", fileName = "x", separator = "x";
    split_path(c.name, folder, fileName, separator);
    EXPECT_EQ(folder, c.folder) << c.name;
    EXPECT_EQ(fileName, c.fileName) << c.name;
    EXPECT_EQ(separator, c.separator) << c.name;
    EXPECT_EQ(get_folder(c.name), c.folder);
  }
}

TEST(LegacyItemNamesTest, KindAndStemFromTheFileNameExtensions) {
  struct case_t {
    std::string fileName;
    item_kind_t kind;
    std::string stem;
  };
  // The suffixes match in any letter case, and ".patch2.indexes" comes off as one: the stem is
  // "disk", not "disk.patch2". Other extensions stay in the stem, so "disk.vmdk.indexes" gives
  // "disk.vmdk".
  const case_t cases[] = {
      {"disk.patch2.indexes", kItemPatchIndexes, "disk"},
      {"disk.indexes", kItemPatchIndexes, "disk"},
      {"disk.PATCH2", kItemPatch, "disk"},
      {"disk.vmdk", kItemPlain, "disk.vmdk"},
      {"disk", kItemPlain, "disk"},
      {"disk.Indexes", kItemPatchIndexes, "disk"},
      {"disk.vmdk.indexes", kItemPatchIndexes, "disk.vmdk"},
  };
  for (const case_t& c : cases) {
    std::string stem;
    EXPECT_EQ(get_name_kind(c.fileName, stem), c.kind) << c.fileName;
    EXPECT_EQ(stem, c.stem) << c.fileName;
  }
}

TEST(LegacyItemNamesTest, ItemKindLooksAtTheFileNameUnlessTheFibIsExternal) {
  file_item_t patch("vm.1\\x.patch2");
  EXPECT_EQ(get_item_kind(patch), kItemPatch);
  file_item_t external("x.patch2");
  // The flag wins over the suffix; without it this name would count as a patch.
  external.external = true;
  EXPECT_EQ(get_item_kind(external), kItemExternal);
  // The folder's dots do not count.
  EXPECT_EQ(get_item_kind(file_item_t("vm.indexes\\disk")), kItemPlain);
}

TEST(LegacyItemNamesTest, NamesAndBasePaths) {
  EXPECT_EQ(get_item_name("vm1\\disk.patch2.indexes", true), "disk");
  EXPECT_EQ(get_item_name("vm1\\disk.patch2.indexes", false), "disk.patch2.indexes");
  EXPECT_EQ(get_item_base_path(file_item_t("vm1\\disk.patch2.indexes"), true), "vm1\\disk");
  EXPECT_EQ(get_item_base_path(file_item_t("disk.patch2"), true), "disk");
  EXPECT_EQ(get_item_base_path(file_item_t("vm1\\disk.patch2"), false), "vm1\\disk.patch2");
  EXPECT_EQ(make_patch_name("vm1\\disk"), "vm1\\disk.patch2");
  EXPECT_EQ(make_patch_index_name("vm1\\disk"), "vm1\\disk.patch2.indexes");
}

TEST(LegacyItemNamesTest, PatchNameLooksAtTheWholeName) {
  EXPECT_TRUE(is_patch_name("vm1\\disk.Patch2"));
  EXPECT_FALSE(is_patch_name("vm1\\disk.patch2.indexes"));
  // The suffix includes its dot, so the bare word does not match.
  EXPECT_FALSE(is_patch_name("patch2"));
  EXPECT_FALSE(is_patch_name("disk.patch"));
}

TEST(LegacyItemNamesTest, SourceSizeFallsBackToTheFibSize) {
  file_item_t fib("disk");
  EXPECT_EQ(fib.get_src_file_size(), 0u);
  fib.size = 5000;
  EXPECT_EQ(fib.get_src_file_size(), 5000u);
  // A nonzero source size takes precedence over size; zero means that it falls back.
  fib.src_file_size = 7;
  EXPECT_EQ(fib.get_src_file_size(), 7u);
}

}  // namespace
}  // namespace stglib::kolvafs
