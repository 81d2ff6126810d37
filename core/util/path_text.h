// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/bytes.h"

namespace util {

// Pure text operations on paths; none touches the file system. They know
// the Windows forms too: "\" separators, the network prefix "\\" and the
// extended-length prefixes "\\?\" and "\\?\UNC\". Which characters
// separate differs per operation and is part of each contract.

// After the last "/" or "\"; the whole path when it holds neither.
std::string fs_get_file_name(const std::string& path);
// Up to and including the last "/" or "\"; the whole path when it holds
// neither, or when that separator is within the "\\" of a network path.
std::string fs_get_folder_with_sep(const std::string& path);

// The later of the last "/" and the last "\"; npos when neither.
std::string::size_type fs_find_last_separator(const std::string& path);
std::wstring::size_type fs_find_last_separator(const std::wstring& path);
// The last "/" only.
std::string::size_type fs_find_last_slash(const std::string& path);
std::wstring::size_type fs_find_last_slash(const std::wstring& path);
// "\" when the path holds a backslash anywhere, else "/".
std::string fs_get_separator(const std::string& path);
std::wstring fs_get_separator(const std::wstring& path);
// "\\?\UNC\", "\\?\", "\\" or the empty text; case matters.
std::string fs_get_long_path_prefix(const std::string& path);
// The first "/" or "\" at or after start, never inside the long-path
// prefix; npos when none. The wide form answers with a position in the
// path's UTF-8 form.
std::string::size_type fs_find_first_separator(const std::string& path, std::string::size_type start = 0);
std::string::size_type fs_find_first_separator(const std::wstring& path, std::string::size_type start = 0);
// "\\?\UNC" or a plain "\\" (case ignored); "\\?\C:\..." is local.
bool fs_is_unc_path(const std::wstring& path);
bool fs_is_unc_path(const std::string& path);

// At the last "/" only: folder without the separator, and name.
void fs_split_path(const std::string& path, std::string& folder, std::string& name);
void fs_split_path(const std::wstring& path, std::wstring& folder, std::wstring& name);
// At the last "/" or "\": folder without the separator, and the last part;
// without a separator the folder is empty and the last part is the path.
void fs_split_last_w(const std::wstring& path, std::wstring& folder, std::wstring& last);
// After the last "/" or "\"; the empty text when the path holds neither.
std::string fs_get_name_part(const std::string& path);
std::wstring fs_get_name_part(const std::wstring& path);
// False for a path beginning with "."; else whether it holds "/" or "\".
bool fs_has_folder_part(const std::string& path);
// The parts between "/" separators, empty parts dropped ("\" does not separate).
std::vector<std::string> fs_split_path_components(const std::string& path);
std::vector<std::wstring> fs_split_path_components(const std::wstring& path);
// As above without the long-path prefix, which is put back in front of the
// first component when the path after the prefix does not begin with "/".
std::vector<std::string> fs_split_path_components_with_prefix(const std::string& path);

// folder + separator + name; no separator when the folder is empty, ends
// with "/" or "\", or the name begins with a separator outside a long-path
// prefix.
std::string fs_join_path(const std::string& folder, const std::string& name, const std::string& separator = "/");
std::wstring fs_join_path(const std::wstring& folder, const std::wstring& name, const std::wstring& separator = L"/");
// fs_join_path with "\" when the folder holds a backslash, else "/".
std::string fs_path_combine(const std::string& folder, const std::string& name);
// The wide form does not look at the name.
std::wstring fs_path_combine(const std::wstring& folder, const std::wstring& name);
// first, the separator unless first already ends with it, second; an empty
// side gives the other.
std::string fs_path_join_with(const std::string& first, const std::string& second, char separator);
std::wstring fs_path_join_with(const std::wstring& first, const std::wstring& second, wchar_t separator);

// Replaces from the last "." of the whole path (folders included), or
// appends; the extension may be given with or without its ".".
std::string fs_path_change_extension(const std::string& path, const std::string& extension);
std::wstring fs_path_change_extension(const std::wstring& path, const std::wstring& extension);
// The last "."-separated element, lower-cased; a name without "." gives itself.
std::string fs_get_extension_lower(const std::string& name);
std::wstring fs_get_extension_lower(const std::wstring& name);

// Applies the relative path's components to the base: "." is skipped, ".."
// drops the last base component but never the first. The base's "\\?\" or
// "\\" prefix is kept; a leading "/" is not.
std::string fs_resolve_relative_path(const std::string& base, const std::string& relative,
                                     const std::string& separator);
std::wstring fs_resolve_relative_path(const std::wstring& base, const std::wstring& relative,
                                      const std::wstring& separator);
bool fs_paths_equal_ignore_case(const std::wstring& first, const std::wstring& second);
// Whether two paths of this host name one file as far as their text tells:
// exactly equal in the Linux build; in the Windows build, whose file systems
// ignore case, equal by fs_paths_equal_ignore_case.
bool fs_same_path(const std::wstring& first, const std::wstring& second);

// Answers of fs_compare_paths.
enum fs_path_relation_t : int {
  fs_path_second_inside_first = 0,
  fs_path_first_inside_second = 1,
  fs_path_same = 2,
  fs_path_unrelated = 3,
};
// Component-wise at "/", ignoring case.
int fs_compare_paths(const std::wstring& first, const std::wstring& second);

// > < | ? * / \ : and the double quote are not allowed in file names.
std::string fs_make_valid_file_name(const std::string& name);
std::wstring fs_make_valid_file_name(const std::wstring& name);
void fs_replace_invalid_chars(std::string& text);
void fs_replace_invalid_chars(std::wstring& text);
// Each of the nine to a character of its own: " ^  * ~  / (  : _  < -  > +  ? $  \ )  | !
void fs_escape_invalid_chars(std::string& text);
void fs_escape_invalid_chars(std::wstring& text);
bool fs_has_wildcards(const std::wstring& text);
// fnmatch of the whole name without flags: case matters, "*" and "?" match "/".
bool fs_match_mask(const std::string& name, const std::string& mask);
bool fs_match_mask(const std::wstring& name, const std::wstring& mask);
// True when the name does NOT match the mask, case ignored.
bool fs_mismatch_mask_ignore_case(const std::wstring& mask, const std::wstring& name);

namespace detail {
// fnmatch of the whole name (case folded when asked): the C library's in
// the Linux build, the same rules ("*", "?", bracket sets with "!" or "^",
// "\\" quoting the next character) in the Windows build.
bool match_mask(const std::string& name, const std::string& mask, bool foldCase);
}  // namespace detail

// Bytes 3 to 10 of an NTFS boot sector: "NTFS" and four blanks.
bool is_ntfs_boot_sector(const byte_vector_t& bytes);
// Those eight bytes as a 64-bit value in machine order; 0 for 10 bytes or fewer.
std::uint64_t get_boot_sector_oem_id(const byte_vector_t& bytes);

}  // namespace util
