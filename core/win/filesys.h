// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "core/win/win_handle.h"

struct _FILETIME;

// Path and folder services of the Windows build. Both separators are
// accepted; UNC paths ("\\server\share\...") are recognised; paths over the
// classic limit are reached through "\\?\" and "\\?\UNC\". Narrow texts are
// UTF-8. Stateless: any thread may call them (the current directory is
// process-wide). Failures are exceptions (exc::win_sys_exc_t and friends).
namespace util::filesys {

// Without one trailing "\" or "/".
std::string TrimSeparator(const std::string& path);
std::wstring TrimSeparator(const std::wstring& path);
// Both trimmed; an empty side gives the other, else a + "\" + b.
std::string JoinPath(const std::string& a, const std::string& b);
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// The non-empty components between "\" and "/"; the list is cleared first.
void SplitPathComponents(const std::wstring& path, std::vector<std::wstring>& components);
bool IsUncPath(const std::wstring& path);
// "\\" and exactly two components.
bool IsShareRoot(const std::wstring& path);
// "\\x" becomes "\\?\UNC\x", anything else gets "\\?\" in front; no test
// whether a prefix is there already.
std::string AddLongPathPrefix(const std::string& path);
std::wstring AddLongPathPrefix(const std::wstring& path);
// Absolute paths (root name and root directory) get the long-path prefix
// unless they have "\\?\" already; then every "/" becomes "\".
std::string FixPath(const std::string& path);
std::wstring FixPath(const std::wstring& path);
// After the last separator, or the whole path.
std::string GetFileName(const std::string& path);
// Up to and including the last separator when it lies past the "\\" of a
// network path (position > 2) or past the start (> 0); else the whole path.
std::string GetFolderPath(const std::string& path);
// The folder part and the name part at the last separator.
std::wstring GetParentFolder(const std::wstring& path);
std::wstring GetLastComponent(const std::wstring& path);
// An ext with its "." is appended as it is, one without gets one; empty: the path.
std::wstring AddExtension(const std::wstring& path, const std::wstring& ext);

bool FileExists(const std::string& path);
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
// The joined path after creating that one folder; an existing one is accepted.
std::wstring CreateFolder(const std::wstring& parent, const std::wstring& name);
// The folder and every missing parent.
void CreateDirectories(const std::wstring& path);
void DeleteFile(const std::wstring& path, bool clearReadOnly, bool skipAccessCheck);
// Retried while the system still reports the folder not empty (145).
void RemoveEmptyFolder(const std::wstring& path, bool skipAccessCheck);
void RemoveFolderTree(const std::wstring& path);
// Everything in the folder; the folder stays. No access check.
void ClearFolder(const std::wstring& path);
// The entries matching a pattern path (a folder and a wildcard name), as full paths.
void ListFolder(const std::wstring& pattern, std::vector<std::wstring>& folders, std::vector<std::wstring>& files);
// The sub-folders of the folder matching the pattern, appended.
void ListSubfolders(const std::wstring& path, const std::wstring& pattern, std::vector<std::wstring>& folders);
void SetCurrentDirectory(const std::string& path);
std::string GetCurrentDirectory();
// With its trailing backslash.
std::wstring GetTempPath();
std::wstring GetAllUsersProfile();

// The pause between attempts of RemoveEmptyFolder, replaceable for tests.
using sleep_call_t = void (*)(unsigned ms);
sleep_call_t set_remove_retry_sleep(sleep_call_t call);

}  // namespace util::filesys

namespace util {
// "d/m/yyyy hh:mm:ss" of the FILETIME's own (UTC) time, day, month and year unpadded.
std::string FileTimeToText(const _FILETIME& time);
}  // namespace util

namespace win {
// Closes a find handle unless it is INVALID_HANDLE_VALUE, and sets the holder to that.
void CloseFindHandle(handle_t& holder);
}  // namespace win
