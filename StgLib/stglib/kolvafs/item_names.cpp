// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/item_names.h"

#include "core/util/str_helpers.h"

namespace stglib::kolvafs {

namespace {

// From the last "." to the end, the "." included; npos when there is no ".".
std::string::size_type extension_start(const std::string& text) { return text.rfind('.'); }

// The dot's position is passed in, so one search serves several comparisons. npos is tested first
// because substr would throw on it.
bool has_extension(const std::string& text, std::string::size_type start, const char* extension) {
  return start != std::string::npos && util::str_is_equal_no_case(text.substr(start), extension);
}

}  // namespace

void split_path(const std::string& name, std::string& folder, std::string& fileName, std::string& separator) {
  // The last separator of either kind splits the name: "a\b/7.patch2" gives the folder "a\b", the
  // separator "/" and the file name "7.patch2".
  const std::string::size_type at = name.find_last_of("\\/");
  if (at == std::string::npos) {
    folder.clear();
    separator.clear();
    fileName = name;
    return;
  }
  folder = name.substr(0, at);
  separator = name.substr(at, 1);
  fileName = name.substr(at + 1);
}

std::string get_folder(const std::string& name) {
  std::string folder;
  std::string fileName;
  std::string separator;
  split_path(name, folder, fileName, separator);
  return folder;
}

item_kind_t get_name_kind(const std::string& fileName, std::string& stem) {
  const std::string::size_type dot = extension_start(fileName);
  if (dot == std::string::npos) {
    stem = fileName;
    return kItemPlain;
  }
  if (has_extension(fileName, dot, kIndexesExtension)) {
    // The recursion takes the remaining kind extensions off the stem, and its own kind is dropped:
    // "7.patch2.indexes" calls itself with "7.patch2", which sets the stem to "7".
    get_name_kind(fileName.substr(0, dot), stem);
    return kItemPatchIndexes;
  }
  if (has_extension(fileName, dot, kPatchExtension)) {
    stem = fileName.substr(0, dot);
    return kItemPatch;
  }
  // An unrelated extension belongs to the stem, so "disk.vmdk" keeps its whole name.
  stem = fileName;
  return kItemPlain;
}

item_kind_t get_item_kind(const file_item_t& item) {
  if (item.is_external()) return kItemExternal;
  std::string stem;
  return get_name_kind(get_item_name(item.name, false), stem);
}

std::string get_item_name(const std::string& name, bool strip) {
  std::string folder;
  std::string fileName;
  std::string separator;
  split_path(name, folder, fileName, separator);
  if (!strip) return fileName;
  std::string stem;
  get_name_kind(fileName, stem);
  return stem;
}

std::string get_item_base_path(const file_item_t& item, bool strip) {
  if (!strip) return item.name;
  std::string folder;
  std::string fileName;
  std::string separator;
  split_path(item.name, folder, fileName, separator);
  std::string stem;
  get_name_kind(fileName, stem);
  // The separator goes back as it was found, so "dir\7.patch2" becomes "dir\7", and a name without
  // a folder becomes its bare stem.
  return folder + separator + stem;
}

std::string make_patch_name(const std::string& name) { return name + kPatchExtension; }

std::string make_patch_index_name(const std::string& name) { return make_patch_name(name) + kIndexesExtension; }

// The path is not split first. In "a.patch2/b" the last dot lies in the folder, the extension is
// ".patch2/b" and the answer is false.
bool is_patch_name(const std::string& name) { return has_extension(name, extension_start(name), kPatchExtension); }

}  // namespace stglib::kolvafs
