// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "StgLib/stglib/kolvafs/stg_records.h"

// FIB names of a legacy storage: a path inside the storage, folder and file name separated by
// "\" or "/". The file name's extension (from its last ".", compared without case) tells the
// kind: ".patch2" a patch of another FIB, ".indexes" (usually ".patch2.indexes") the block index
// of such a patch, anything else a plain FIB; an external FIB is of its own kind whatever its name.
namespace stglib::kolvafs {

enum item_kind_t : std::int32_t {
  kItemPatchIndexes = 0,
  kItemPatch = 1,
  kItemExternal = 2,
  kItemPlain = 3,
};

inline constexpr const char* kPatchExtension = ".patch2";
inline constexpr const char* kIndexesExtension = ".indexes";

// At the last "\" or "/": the folder before it, the file name after it and the separator
// itself; without one the folder and separator are empty and the file name is the name.
void split_path(const std::string& name, std::string& folder, std::string& fileName, std::string& separator);
std::string get_folder(const std::string& name);
// Kind 0, 1 or 3 of a file name, and the file name without its kind extensions.
item_kind_t get_name_kind(const std::string& fileName, std::string& stem);
item_kind_t get_item_kind(const file_item_t& item);
// The file name part, without its kind extensions when strip is set.
std::string get_item_name(const std::string& name, bool strip);
// With strip: folder, separator and stem; without: the name unchanged.
std::string get_item_base_path(const file_item_t& item, bool strip);
std::string make_patch_name(const std::string& name);
std::string make_patch_index_name(const std::string& name);
// The extension of the whole name (not only of its file name) is ".patch2".
bool is_patch_name(const std::string& name);

}  // namespace stglib::kolvafs
