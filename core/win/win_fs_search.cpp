// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_fs_search.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/os_facts.h"

namespace {

// The classic path limit less room for the name the search adds.
constexpr std::size_t kShortMask = 256;

std::wstring LongMask(const std::wstring& mask) {
  if (mask.size() <= kShortMask || mask.compare(0, 3, L"\\\\?") == 0) return mask;
  std::wstring folder, name;
  util::fs_split_last_w(mask, folder, name);
  return folder.size() > kShortMask ? util::filesys::AddLongPathPrefix(mask) : mask;
}

bool IsEmptyListing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NO_MORE_FILES;
}

}  // namespace

win_fs_search::win_fs_search(const std::wstring& mask, std::uint32_t flags) : m_mask(LongMask(mask)) {
  if ((flags & kUtf8Compatible) != 0 && flags != kUtf8Compatible) {
    throw exc::runtime_exc_t("win_fs_search: utf8-compatible flag cannot be combined with anything else.");
  }
  if (flags == kUtf8Compatible) {
    m_handle = FindFirstFileW(m_mask.c_str(), &m_data);
  } else {
    const FINDEX_INFO_LEVELS level = (flags & kBasicInfo) != 0 ? FindExInfoBasic : FindExInfoStandard;
    const DWORD extra = (flags & kLargeFetch) != 0 && win::GetOsVersionNumber() >= 610 ? FIND_FIRST_EX_LARGE_FETCH : 0;
    m_handle = FindFirstFileExW(m_mask.c_str(), level, &m_data, FindExSearchNameMatch, nullptr, extra);
  }
  if (m_handle != INVALID_HANDLE_VALUE) return;
  const DWORD error = GetLastError();
  if (IsEmptyListing(error)) return;
  m_error = error;
  logging::core_logs::general.warning(
      util::str_format("File search operation has failed. Search mask: [%1].", util::wstr_to_utf8_safe(m_mask)) +
      "\n" + exc::win_sys_exc_t(static_cast<std::int32_t>(error)).what());
}

win_fs_search::~win_fs_search() { Close(); }

void win_fs_search::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) FindClose(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

void win_fs_search::Next() {
  if (m_handle == INVALID_HANDLE_VALUE) return;
  if (FindNextFileW(m_handle, &m_data)) return;
  const DWORD error = GetLastError();
  Close();
  if (error != ERROR_NO_MORE_FILES) {
    throw exc::win_sys_exc_t("File search operation has failed. Search mask: [%1].", util::wstr_to_utf8_safe(m_mask),
                             static_cast<std::int32_t>(error));
  }
}

namespace win {

bool PathExists(const std::string& path) {
  try {
    if (path.empty()) throw exc::runtime_exc_t("Path is not set.");
    security::CheckFilesAccess(path);
    return util::filesys::FileExists(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Checking for the existence of the path [%1] failed.", path, e);
  }
}

void RenameFile(const std::string& source, const std::string& target) {
  if (source == target) return;
  if (!PathExists(source)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Source path is not exist.", source, target);
  }
  if (PathExists(target)) {
    throw exc::runtime_exc_t("Can't rename file from [%1] to [%2]: Target path currently exist.", source, target);
  }
  security::CheckFilesAccess(source);
  security::CheckFilesAccess(target);
  if (!MoveFileExW(util::utf8_to_wstr(source).c_str(), util::utf8_to_wstr(target).c_str(),
                   MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) {
    throw exc::win_sys_exc_t("Failed to rename file from [%1] to [%2].", source, target,
                             static_cast<std::int32_t>(GetLastError()));
  }
}

std::uint32_t FilterFileAttributes(std::uint32_t attributes) {
  constexpr std::uint32_t kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  static_assert(kKept == 0x31A7);
  return attributes & kKept;
}

std::string GetNameAfterLastBackslash(const std::string& path) {
  const std::string::size_type backslash = path.rfind('\\');
  return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

}  // namespace win
