// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/bytes.h"
#include "core/util/impersonation_session.h"
#include "core/util/str_t.h"

#ifdef _WIN32
namespace win {
class win_file_t;
}
#else
namespace posix {
class posix_file_t;
}
#endif

namespace util {

// File-system objects by path. Every operation that takes a path hands it
// (as wide text) to the runtime context's files access check first; a
// refusal throws before anything is touched. Most then hold an
// impersonation session for their length. A missing object is an answer
// (false) for the tests and for fs_remove, an error elsewhere. Operations
// built on std::filesystem pass its filesystem_error on unchanged.
// Stateless; callable from any thread.

// The hook at which the Windows build impersonates; nothing on Linux. The
// Windows build's session without a path does nothing either.
impersonation_session_ptr_t create_impersonation_session();
// Runs the access check on the path first.
impersonation_session_ptr_t create_impersonation_session(const std::wstring& path);
// The path is ignored on Linux; the Windows build looks up the share's context.
impersonation_session_ptr_t create_impersonation_session(const std::string& path);

// The lstat view of one object. is_other is only ever set, so start with
// every flag false.
struct file_short_stat_t {
  std::int64_t size = 0;  // a link reports the length of its target text
  bool is_regular = false;
  bool is_directory = false;
  bool is_symlink = false;
  bool is_other = false;
  bool is_char_device = false;
  bool is_block_device = false;
  bool is_fifo = false;
  bool is_socket = false;
};

// Follows links: a dangling link does not exist.
bool fs_exists(const std::string& path);
bool fs_exists(const std::wstring& path);
// fs_exists of the folder part (before the last "/"); a path without "/" has none.
bool fs_parent_exists(const std::string& path);
bool fs_parent_exists(const std::wstring& path);
// stat; ENOENT is false, other errors "Failed to get file system object info: '%1'".
bool fs_object_exists(const std::string& path);
bool fs_object_exists(const std::wstring& path);
// The same with lstat: a link counts by itself.
bool fs_link_exists(const std::string& path);
// lstat into the record; false (record untouched) when missing.
bool fs_short_stat(const std::wstring& path, file_short_stat_t* stat);

// A file or link (the link itself) or an empty folder; a missing path is no error.
void fs_remove(const std::string& path);
void fs_remove(const std::wstring& path);
void fs_remove_symlink(const std::string& path);
// Replaces an existing file at `to`.
void fs_rename(const std::string& from, const std::string& to);
void fs_rename(const std::wstring& from, const std::wstring& to);
// The same; the Windows build's move is written through to the disk before
// the call returns, which the Linux build gets from fs_sync_folder.
void fs_rename_write_through(const std::wstring& from, const std::wstring& to);
// Makes the creations, renames and removals in the folder durable: fsync of
// the folder in the Linux build; nothing in the Windows build, whose
// write-through moves are durable when they return. "Failed to sync folder [%1]."
void fs_sync_folder(const std::wstring& folder);
// Never replaces what is at `to`, even what appears there after the caller looked: false, with
// nothing changed, when something is there.
bool fs_rename_no_replace(const std::string& from, const std::string& to);
// "Destination file already exists" without the overwrite flag. With it an
// existing destination is replaced only once the copy is complete: the copy
// goes to a new name beside it and is renamed over it, so a failed copy
// leaves the old file as it was.
void fs_copy_file(const std::wstring& from, const std::wstring& to, bool overwrite);
// Of a regular file (links followed).
std::uint64_t fs_file_size(const std::string& path);
// Bytes available to an unprivileged caller on the file system of the
// path's folder part (the whole path when it has no separator).
std::uint64_t fs_get_free_space(const std::string& path);
// The low 32 bits of the device number stat reports.
std::uint32_t fs_get_volume_id(const std::string& path);
std::uint32_t fs_get_volume_id(const std::wstring& path);
bool fs_is_same_volume(const std::string& first, const std::string& second);
bool fs_is_same_volume(const std::wstring& first, const std::wstring& second);
// symlink(target, link); "Failed to create symbolic link.".
bool fs_create_symbolic_link(const std::string& link, const std::string& target);
// Created empty when missing; an existing file keeps its content.
void fs_create_new_file(const std::wstring& path);
#ifdef _WIN32
std::shared_ptr<win::win_file_t> fs_open_always(const std::wstring& path);
#else
std::shared_ptr<posix::posix_file_t> fs_open_always(const std::wstring& path);
// The Windows build has no security record of its own yet.

// The serialised posix::posix_file_security of the object; a failure is
// logged ("Failed to get file security: %1") and gives an empty vector.
byte_vector_t fs_get_file_security(const std::string& path);
// Applies a serialised security record; a failure is logged ("Failed to
// set file security: %1") and gives false.
bool fs_set_file_security(const std::string& path, const byte_vector_t& blob);
#endif
// "$HOME/tmp/", created with mode 0755 when missing; the system's
// temporary folder in the Windows build.
std::wstring fs_get_temp_folder();
// The root of the volume that holds the path; the Linux build always throws.
std::wstring fs_get_volume_path_by_path(const std::wstring& path);

// The name of the copy of age N: the path itself for 0; "x.2.crashlog" for
// x.crashlog with the extension ".crashlog" (matched without case);
// otherwise path + "." + N (path + N when the path ends with ".").
std::string fs_get_aged_name(const std::string& path, const std::string& extension, int age);
// Moves every numbered copy up one age, from the oldest: the copy of age
// `limit` is removed, the file itself becomes copy 1. Stops at the first
// failure with the line "Cannot age file. ...": what moved stays moved.
void fs_age_file(const std::string& path, const std::string& extension, int limit);

#ifdef _WIN32
// The system's CreateSymbolicLinkW (link, target, flags), replaceable for
// tests: wine answers success and makes no link.
using create_symlink_call_t = bool (*)(const std::wstring& link, const std::wstring& target, unsigned long flags);
create_symlink_call_t set_create_symlink_call(create_symlink_call_t call);
#endif

// The two adapters of util::str_t.
inline const std::string& str_t_to_str(const str_t& text) { return text.str(); }
inline str_t str_to_str_t(const std::string& text) { return str_t(text); }

}  // namespace util
