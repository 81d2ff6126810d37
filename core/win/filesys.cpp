// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/filesys.h"

#include <atomic>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"
#include "core/util/text_conv.h"
#include "core/win/impersonation.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"

namespace util::filesys {
namespace {

template <class S>
S Lit(const char* text) {
  return S(text, text + std::char_traits<char>::length(text));
}

template <class S>
bool IsSep(typename S::value_type c) {
  return c == '\\' || c == '/';
}

template <class S>
S Trim(const S& path) {
  if (!path.empty() && IsSep<S>(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

template <class S>
S Join(const S& a, const S& b) {
  const S first = Trim(a);
  const S second = Trim(b);
  if (second.empty()) return first;
  if (first.empty()) return second;
  return first + Lit<S>("\\") + second;
}

template <class S>
S LongPrefix(const S& path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return Lit<S>("\\\\?\\UNC\\") + path.substr(2);
  return Lit<S>("\\\\?\\") + path;
}

// A root name (a drive letter and its colon, or two separators and a
// server name) followed by a root directory (a separator).
bool HasRoot(const std::wstring& path) {
  const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && sep(path[2])) {
    const wchar_t drive = path[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  if (path.size() < 3 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return false;
  std::size_t end = 2;
  while (end < path.size() && !sep(path[end])) ++end;
  return end < path.size();
}

template <class S>
S Fixed(const S& path, bool absolute) {
  S result = path;
  // Separators first: a network path written with "/" is a network path
  // all the same and needs the \\?\UNC\ form; \\?\ in front of its two
  // backslashes would name no file.
  for (auto& c : result) {
    if (c == '/') c = '\\';
  }
  if (absolute && result.compare(0, 4, Lit<S>("\\\\?\\")) != 0) result = LongPrefix(result);
  return result;
}

std::string Utf8(const std::wstring& text) { return wstr_to_utf8_safe(text); }
std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

void SystemSleep(unsigned ms) { ::Sleep(ms); }
std::atomic<sleep_call_t> g_sleep{&SystemSleep};

// The absent answers of a find: file, path, no more files.
bool IsAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NO_MORE_FILES;
}

// A find-file search for a pattern: true with a handle, false with the
// system's error.
bool FindFirst(const std::wstring& pattern, DWORD& error) {
  WIN32_FIND_DATAW data;
  HANDLE found = FindFirstFileW(pattern.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  FindClose(found);
  return true;
}

void RemoveTree(const std::wstring& path, bool keepRoot, bool skipAccessCheck) {
  const std::wstring folder = Trim(path);
  if (!skipAccessCheck) security::CheckFilesAccess(folder);
  std::vector<std::wstring> folders;
  std::vector<std::wstring> files;
  ListFolder(Join(folder, std::wstring(L"*")), folders, files);
  for (const auto& file : files) DeleteFile(file, false, skipAccessCheck);
  for (const auto& sub : folders) RemoveTree(sub, false, skipAccessCheck);
  if (!keepRoot) RemoveEmptyFolder(folder, skipAccessCheck);
}

}  // namespace

std::string TrimSeparator(const std::string& path) { return Trim(path); }
std::wstring TrimSeparator(const std::wstring& path) { return Trim(path); }
std::string JoinPath(const std::string& a, const std::string& b) { return Join(a, b); }
std::wstring JoinPath(const std::wstring& a, const std::wstring& b) { return Join(a, b); }

void SplitPathComponents(const std::wstring& path, std::vector<std::wstring>& components) {
  components.clear();
  std::wstring current;
  for (wchar_t c : path) {
    if (IsSep<std::wstring>(c)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) components.push_back(current);
}

bool IsUncPath(const std::wstring& path) { return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\'; }

bool IsShareRoot(const std::wstring& path) {
  if (!IsUncPath(path)) return false;
  std::vector<std::wstring> components;
  SplitPathComponents(path, components);
  return components.size() == 2;
}

std::string AddLongPathPrefix(const std::string& path) { return LongPrefix(path); }
std::wstring AddLongPathPrefix(const std::wstring& path) { return LongPrefix(path); }

std::string FixPath(const std::string& path) { return Fixed(path, HasRoot(utf8_to_wstr(path))); }
std::wstring FixPath(const std::wstring& path) { return Fixed(path, HasRoot(path)); }

std::string GetFileName(const std::string& path) {
  const auto last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string GetFolderPath(const std::string& path) {
  const auto last = path.find_last_of("\\/");
  if (last == std::string::npos) return path;
  const bool network = path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
  if (network ? last > 2 : last > 0) return path.substr(0, last + 1);
  return path;
}

std::wstring GetParentFolder(const std::wstring& path) {
  const auto last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

std::wstring GetLastComponent(const std::wstring& path) {
  const auto last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring AddExtension(const std::wstring& path, const std::wstring& ext) {
  if (ext.empty()) return path;
  if (ext[0] == L'.') return path + ext;
  return path + L"." + ext;
}

bool FileExists(const std::string& path) { return FileExists(utf8_to_wstr(path)); }

bool FileExists(const std::wstring& path) {
  security::CheckFilesAccess(path);
  const auto session = win::GetImpersonationSession(path);
  const std::wstring trimmed = Trim(path);
  const std::wstring search = IsShareRoot(trimmed) ? trimmed + L"\\*" : trimmed;
  DWORD error = 0;
  if (FindFirst(search, error)) return true;
  if (!IsAbsentError(error)) {
    exc::win_sys_exc_t failure(static_cast<std::int32_t>(error));
    failure.add_msg("Failed to check whether file '%1' exists.", Utf8(path));
    throw failure;
  }
  const DWORD attributes = GetFileAttributesW(LongPrefix(trimmed).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  return win::IsDirectoryOpenable(LongPrefix(path));
}

bool FolderExists(const std::wstring& path) {
  security::CheckFilesAccess(path);
  const auto session = win::GetImpersonationSession(path);
  const std::wstring trimmed = Trim(path);
  DWORD error = 0;
  if (FindFirst(Join(trimmed, std::wstring(L"*")), error)) return true;
  // Searching inside a file is refused as a bad name or "not a folder" by
  // some systems: the attributes below answer for it.
  if (!IsAbsentError(error) && error != ERROR_INVALID_NAME && error != ERROR_DIRECTORY) {
    exc::win_sys_exc_t failure(static_cast<std::int32_t>(error));
    failure.add_msg("Failed to check whether folder '%1' exists.", Utf8(path));
    throw failure;
  }
  const DWORD attributes = GetFileAttributesW(trimmed.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  return win::IsDirectoryOpenable(path);
}

std::wstring CreateFolder(const std::wstring& parent, const std::wstring& name) {
  const std::wstring path = Join(parent, name);
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw exc::win_sys_exc_t("Failed to create folder. Folder path: [%1].", Utf8(path), LastError());
  }
  return path;
}

void CreateDirectories(const std::wstring& path) {
  try {
    const std::wstring trimmed = Trim(path);
    security::CheckFilesAccess(trimmed);
    if (FolderExists(trimmed)) return;
    if (trimmed.size() > 1 && trimmed.back() == L':') {
      if (!CreateDirectoryW(trimmed.c_str(), nullptr)) {
        throw exc::win_sys_exc_t("CreateDirectory(%1) function call failed.", Utf8(trimmed), LastError());
      }
      return;
    }
    const std::wstring parent = GetParentFolder(trimmed);
    if (parent.empty()) throw exc::runtime_exc_t("Invalid folder path: [%1].", Utf8(trimmed));
    if (IsUncPath(trimmed)) {
      const auto last = trimmed.find_last_of(L"\\/");
      if (IsShareRoot(trimmed) || (trimmed[last] == L'\\' && last > 0 && trimmed[last - 1] == L'\\')) {
        throw exc::runtime_exc_t("Invalid folder path: [%1].", Utf8(trimmed));
      }
    }
    CreateDirectories(parent);
    if (!CreateDirectoryW(trimmed.c_str(), nullptr)) {
      throw exc::win_sys_exc_t("CreateDirectory(%1) function call failed.", Utf8(trimmed), LastError());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot create folder. Folder path: [%1].", Utf8(path), e);
  }
}

void DeleteFile(const std::wstring& path, bool clearReadOnly, bool skipAccessCheck) {
  if (!skipAccessCheck) security::CheckFilesAccess(path);
  const auto session = win::GetImpersonationSession(path);
  if (clearReadOnly) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  if (!DeleteFileW(path.c_str())) {
    throw exc::win_sys_exc_t("Failed to delete file: [%1].", Utf8(path), LastError());
  }
}

void RemoveEmptyFolder(const std::wstring& path, bool skipAccessCheck) {
  if (!skipAccessCheck) security::CheckFilesAccess(path);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (RemoveDirectoryW(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error != ERROR_DIR_NOT_EMPTY) {
      throw exc::win_sys_exc_t("Failed to delete existing empty subfolder: [%1].", Utf8(path),
                               static_cast<std::int32_t>(error));
    }
    logging::core_logs::general.info(
        util::str_format("Retrying remove directory '%1'. Retry number: '%2'.", Utf8(path), attempt));
    g_sleep.load()(100);
  }
  throw exc::win_sys_exc_t("Failed to delete existing empty subfolder: [%1].", Utf8(path), ERROR_DIR_NOT_EMPTY);
}

void RemoveFolderTree(const std::wstring& path) {
  try {
    RemoveTree(path, false, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("The specified directory cannot be removed: [%1].", Utf8(path), e);
  }
}

void ClearFolder(const std::wstring& path) {
  try {
    RemoveTree(path, true, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("The specified directory cannot be removed: [%1].", Utf8(path), e);
  }
}

void ListFolder(const std::wstring& pattern, std::vector<std::wstring>& folders, std::vector<std::wstring>& files) {
  const std::wstring folder = GetParentFolder(pattern);
  WIN32_FIND_DATAW data;
  HANDLE found = FindFirstFileW(pattern.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsAbsentError(error)) return;
    throw exc::win_sys_exc_t("Failed to list folder [%1].", Utf8(pattern), static_cast<std::int32_t>(error));
  }
  win::handle_t holder = found;
  do {
    const std::wstring name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name != L"." && name != L"..") folders.push_back(Join(folder, name));
    } else {
      files.push_back(Join(folder, name));
    }
  } while (FindNextFileW(found, &data));
  win::CloseFindHandle(holder);
}

void ListSubfolders(const std::wstring& path, const std::wstring& pattern, std::vector<std::wstring>& folders) {
  std::vector<std::wstring> files;
  ListFolder(Join(path, pattern), folders, files);
}

void SetCurrentDirectory(const std::string& path) {
  if (!SetCurrentDirectoryW(utf8_to_wstr(path).c_str())) {
    throw exc::win_sys_exc_t("SetCurrentDirectory(%1) function call failed.", path, LastError());
  }
}

std::string GetCurrentDirectory() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) throw exc::win_sys_exc_t("GetCurrentDirectory function call failed.", LastError());
  std::wstring buffer(length + 1, L'\0');
  const DWORD written = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (written == 0) throw exc::win_sys_exc_t("GetCurrentDirectory function call failed.", LastError());
  buffer.resize(std::min<std::size_t>(written, buffer.size()));
  return wstr_to_utf8(buffer);
}

std::wstring GetTempPath() {
  const DWORD length = GetTempPathW(0, nullptr);
  std::wstring buffer(length + 1, L'\0');
  const DWORD written = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (written == 0) {
    throw exc::win_sys_exc_t("Cannot retrieve the path to the temporary directory. GetTempPath() failed.",
                             LastError());
  }
  buffer.resize(std::min<std::size_t>(written, buffer.size()));
  return buffer;
}

std::wstring GetAllUsersProfile() {
  const wchar_t* variable = L"%ALLUSERSPROFILE%";
  const DWORD size = ExpandEnvironmentStringsW(variable, nullptr, 0);
  if (size == 0) {
    throw exc::win_sys_exc_t("Failed to get required characters for variable '%1'", "%ALLUSERSPROFILE%",
                             LastError());
  }
  std::wstring buffer(size, L'\0');
  if (ExpandEnvironmentStringsW(variable, buffer.data(), size) == 0) {
    throw exc::win_sys_exc_t("Failed to expand variable '%1'", "%ALLUSERSPROFILE%", LastError());
  }
  return std::wstring(buffer.c_str());
}

sleep_call_t set_remove_retry_sleep(sleep_call_t call) { return g_sleep.exchange(call ? call : &SystemSleep); }

}  // namespace util::filesys

namespace util {

std::string FileTimeToText(const _FILETIME& time) {
  SYSTEMTIME parts{};
  FileTimeToSystemTime(&time, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u/%u %02u:%02u:%02u", parts.wDay, parts.wMonth, parts.wYear, parts.wHour,
                parts.wMinute, parts.wSecond);
  return text;
}

}  // namespace util

namespace win {

void CloseFindHandle(handle_t& holder) {
  if (holder != INVALID_HANDLE_VALUE) FindClose(holder);
  holder = INVALID_HANDLE_VALUE;
}

}  // namespace win
