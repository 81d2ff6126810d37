// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/file_meta.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/impersonation.h"
#include "core/win/win_fs_search.h"

namespace util::filesys {

namespace {

std::uint64_t JoinHalves(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

void FillRecord(util::file_info_t& info, const std::string& name, std::uint64_t size, DWORD attributes,
                const FILETIME& created, const FILETIME& accessed, const FILETIME& modified) {
  info.name = {name, true};
  info.size = {size, true};
  info.type = {FileTypeFromAttributes(attributes), true};
  info.meta.attributes = {CFileAttributes(win::FilterFileAttributes(attributes)), true};
  info.meta.creation_time = util::CDateTime(created);
  info.meta.access_time = util::CDateTime(accessed);
  info.meta.modification_time = util::CDateTime(modified);
}

class handle_closer_t {
 public:
  explicit handle_closer_t(HANDLE handle) : m_handle(handle) {}
  ~handle_closer_t() { ::CloseHandle(m_handle); }
  handle_closer_t(const handle_closer_t&) = delete;
  handle_closer_t& operator=(const handle_closer_t&) = delete;

 private:
  HANDLE m_handle;
};

}  // namespace

util::file_type_t FileTypeFromAttributes(std::uint32_t attributes) {
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE)) == FILE_ATTRIBUTE_ARCHIVE) {
    return util::file_type_t::file;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return util::file_type_t::directory;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return util::file_type_t::symlink;
  return util::file_type_t::unknown;
}

void GetFileInfo(util::file_info_t& info, const std::string& path) {
  try {
    if (!FileExists(path)) {
      const DWORD error = ::GetLastError();
      throw exc::runtime_exc_t("File not found", static_cast<std::int32_t>(error == 0 ? ERROR_FILE_NOT_FOUND : error));
    }
    info = util::file_info_t();
    const auto session = win::GetImpersonationSession(path);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(utf8_to_wstr(path).c_str(), GetFileExInfoStandard, &data)) {
      throw exc::win_sys_exc_t("GetFileAttributesEx failed", static_cast<std::int32_t>(::GetLastError()));
    }
    FillRecord(info, win::GetNameAfterLastBackslash(path), JoinHalves(data.nFileSizeHigh, data.nFileSizeLow),
               data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't get info for file [%1].", path, e);
  }
}

void FileInfoFromFindData(util::file_info_t& info, const WIN32_FIND_DATAW& data) {
  try {
    FillRecord(info, wstr_to_utf8(data.cFileName), JoinHalves(data.nFileSizeHigh, data.nFileSizeLow),
               data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse file info. File: [%1]", wstr_to_utf8(data.cFileName), e);
  }
}

void ApplyFileMeta(const util::file_info_t& info, const std::string& path) {
  try {
    const FileMeta& meta = info.meta;
    if (!meta.creation_time.IsValid() || !meta.access_time.IsValid() || !meta.modification_time.IsValid()) {
      throw exc::runtime_exc_t("FileMeta is not valid.");
    }
    // The stored times are UTC seconds; they go onto the file unshifted.
    const FILETIME created = meta.creation_time.ToFileTime();
    const FILETIME accessed = meta.access_time.ToFileTime();
    const FILETIME modified = meta.modification_time.ToFileTime();
    const std::wstring wide = utf8_to_wstr(path);
    const auto session = win::GetImpersonationSession(path);
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      throw exc::win_sys_exc_t("Failed to open file.", static_cast<std::int32_t>(::GetLastError()));
    }
    {
      handle_closer_t closer(handle);
      if (!::SetFileTime(handle, &created, &accessed, &modified)) {
        throw exc::win_sys_exc_t("Failed to set time.", static_cast<std::int32_t>(::GetLastError()));
      }
    }
    // A record made on Linux has no attribute word: the file keeps its own.
    if (meta.attributes.present) {
      const std::uint32_t attributes = win::FilterFileAttributes(meta.attributes.value.GetAttributes());
      if (!::SetFileAttributesW(wide.c_str(), attributes)) {
        throw exc::win_sys_exc_t("Failed to set attributes.", static_cast<std::int32_t>(::GetLastError()));
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't apply meta for file [%1].", path, e);
  }
}

}  // namespace util::filesys
