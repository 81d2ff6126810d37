// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/exc/win_sys_exc.h"
#include "core/security/files_access.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/impersonation.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"

namespace util {
namespace {

namespace sfs = std::filesystem;

void Check(const std::string& path) { security::CheckFilesAccess(path); }
void Check(const std::wstring& path) { security::CheckFilesAccess(path); }

// The long-path form the system calls get.
std::wstring Host(const std::wstring& path) { return filesys::FixPath(path); }
std::wstring Host(const std::string& path) { return filesys::FixPath(utf8_to_wstr(path)); }

impersonation_session_ptr_t Session(const std::string& path) { return create_impersonation_session(path); }
impersonation_session_ptr_t Session(const std::wstring& path) {
  return create_impersonation_session(wstr_to_utf8(path));
}

// An unreachable share is an error, never a missing object.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The operations that are std::filesystem's in the Linux build fail with its
// error here too, so that callers catch one type in both builds.
[[noreturn]] void ThrowFs(const char* what, const std::wstring& path, DWORD error) {
  throw sfs::filesystem_error(what, fs_path_from_wstr(path),
                              std::error_code(static_cast<int>(error), std::system_category()));
}
[[noreturn]] void ThrowFs(const char* what, const std::wstring& from, const std::wstring& to, DWORD error) {
  throw sfs::filesystem_error(what, fs_path_from_wstr(from), fs_path_from_wstr(to),
                              std::error_code(static_cast<int>(error), std::system_category()));
}

std::int32_t Code(DWORD error) { return static_cast<std::int32_t>(error); }

// INVALID_FILE_ATTRIBUTES when missing; other failures go to `fail`.
template <typename Fail>
DWORD Attributes(const std::wstring& host, Fail fail) {
  const DWORD attributes = GetFileAttributesW(host.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = GetLastError();
  if (!IsMissing(error)) fail(error);
  return INVALID_FILE_ATTRIBUTES;
}

// A link counts by what it leads to: opening it follows it.
bool TargetExists(const std::wstring& host, DWORD& error) {
  HANDLE handle = CreateFileW(host.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  CloseHandle(handle);
  error = ERROR_SUCCESS;
  return true;
}

bool Exists(const std::wstring& path) {
  const std::wstring host = Host(path);
  const DWORD attributes = Attributes(host, [&](DWORD error) { ThrowFs("status", path, error); });
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  DWORD error = ERROR_SUCCESS;
  if (TargetExists(host, error)) return true;
  if (IsMissing(error)) return false;
  ThrowFs("status", path, error);
}

bool ObjectExists(const std::wstring& path, bool followLinks) {
  const std::wstring host = Host(path);
  const auto fail = [&](DWORD error) {
    throw exc::win_sys_exc_t("Failed to get file system object info: '" + wstr_to_utf8(path) + "'", Code(error));
  };
  const DWORD attributes = Attributes(host, fail);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!followLinks || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  DWORD error = ERROR_SUCCESS;
  if (TargetExists(host, error)) return true;
  if (IsMissing(error)) return false;
  fail(error);
  return false;
}

// The link itself for a link; a folder (or a link to one) goes with RemoveDirectoryW.
bool RemoveObject(const std::wstring& host, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(host.c_str()) != 0
                                                       : ::DeleteFileW(host.c_str()) != 0;
}

void Remove(const std::wstring& path) {
  const std::wstring host = Host(path);
  const DWORD attributes = Attributes(host, [&](DWORD error) { ThrowFs("remove", path, error); });
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!RemoveObject(host, attributes)) {
    const DWORD error = GetLastError();
    if (!IsMissing(error)) ThrowFs("remove", path, error);
  }
}

void Rename(const std::wstring& from, const std::wstring& to, DWORD flags = 0) {
  if (!MoveFileExW(Host(from).c_str(), Host(to).c_str(), MOVEFILE_REPLACE_EXISTING | flags))
    ThrowFs("rename", from, to, GetLastError());
}

std::uint32_t VolumeId(const std::wstring& path) {
  const std::string text = "Problem with getting statistics on file: '" + wstr_to_utf8(path) + "'";
  HANDLE handle = CreateFileW(Host(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw exc::win_sys_exc_t(text, Code(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) throw exc::win_sys_exc_t(text, Code(error));
  return info.dwVolumeSerialNumber;
}

std::wstring CopyStagingName(const std::wstring& to) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::random_device random;
  std::wstring staging = to + L".~copy-";
  for (int group = 0; group < 3; ++group) {
    if (group > 0) staging += L'-';
    for (int i = 0; i < 4; ++i) staging += kDigits[random() & 0xF];
  }
  return staging;
}

void CopyNew(const std::wstring& from, const std::wstring& to) {
  if (!CopyFileW(Host(from).c_str(), Host(to).c_str(), TRUE)) ThrowFs("copy_file", from, to, GetLastError());
}

bool SystemCreateSymlink(const std::wstring& link, const std::wstring& target, unsigned long flags) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

std::atomic<create_symlink_call_t> g_createSymlink{&SystemCreateSymlink};

}  // namespace

create_symlink_call_t set_create_symlink_call(create_symlink_call_t call) {
  return g_createSymlink.exchange(call != nullptr ? call : &SystemCreateSymlink);
}

bool fs_exists(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  return Exists(utf8_to_wstr(path));
}

bool fs_exists(const std::wstring& path) {
  Check(path);
  const auto session = Session(path);
  return Exists(path);
}

bool fs_object_exists(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  return ObjectExists(utf8_to_wstr(path), true);
}

bool fs_object_exists(const std::wstring& path) {
  Check(path);
  return fs_object_exists(wstr_to_utf8(path));
}

bool fs_link_exists(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  return ObjectExists(utf8_to_wstr(path), false);
}

bool fs_short_stat(const std::wstring& path, file_short_stat_t* stat) {
  Check(path);
  if (stat == nullptr) {
    throw exc::runtime_exc_t(
        "util::fs_short_stat(): Incorrect parameter <file_short_stat_t* _stat == nullptr> was given");
  }
  const auto session = Session(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Host(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return false;
    throw exc::win_sys_exc_t("Failed to perform [stat] operation on the file '%1'", wstr_to_utf8(path), Code(error));
  }
  // The attributes know folders and links (reparse points); everything else is a regular file.
  stat->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  stat->is_symlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  stat->is_directory = !stat->is_symlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  stat->is_regular = !stat->is_symlink && !stat->is_directory;
  stat->is_char_device = stat->is_block_device = stat->is_fifo = stat->is_socket = false;
  return true;
}

void fs_remove(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  Remove(utf8_to_wstr(path));
}

void fs_remove(const std::wstring& path) {
  Check(path);
  const auto session = Session(path);
  Remove(path);
}

void fs_remove_symlink(const std::string& path) {
  Check(path);
  if (!fs_link_exists(path)) {
    throw exc::runtime_exc_t("Failed to remove symlink: Symlink does not found by path '" + path + "'");
  }
  const auto session = Session(path);
  const std::wstring host = Host(path);
  const DWORD attributes = GetFileAttributesW(host.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !RemoveObject(host, attributes))
    throw exc::runtime_exc_t("Failed to remove symlink");
}

void fs_rename(const std::string& from, const std::string& to) {
  Check(to);
  Check(from);
  const auto session = Session(from);
  Rename(utf8_to_wstr(from), utf8_to_wstr(to));
}

void fs_rename(const std::wstring& from, const std::wstring& to) {
  Check(to);
  Check(from);
  const auto session = Session(from);
  Rename(from, to);
}

void fs_rename_write_through(const std::wstring& from, const std::wstring& to) {
  Check(to);
  Check(from);
  const auto session = Session(from);
  Rename(from, to, MOVEFILE_WRITE_THROUGH);
}

void fs_sync_folder(const std::wstring& folder) { Check(folder); }

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses an existing target itself.
bool fs_rename_no_replace(const std::string& from, const std::string& to) {
  Check(to);
  Check(from);
  const auto session = Session(from);
  if (MoveFileExW(Host(from).c_str(), Host(to).c_str(), 0)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw exc::win_sys_exc_t("Failed to rename '%1' to '%2'", from, to, Code(error));
}

void fs_copy_file(const std::wstring& from, const std::wstring& to, bool overwrite) {
  Check(from);
  Check(to);
  const auto fromSession = Session(from);
  const auto toSession = Session(to);
  if (!Exists(to)) {
    CopyNew(from, to);
    return;
  }
  if (!overwrite) throw exc::runtime_exc_t("Destination file already exists");
  const std::wstring staging = CopyStagingName(to);
  try {
    CopyNew(from, staging);
    Rename(staging, to);
  } catch (...) {
    ::DeleteFileW(Host(staging).c_str());
    throw;
  }
}

std::uint64_t fs_file_size(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  const std::wstring wide = utf8_to_wstr(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Host(wide).c_str(), GetFileExInfoStandard, &data))
    ThrowFs("file_size", wide, GetLastError());
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ThrowFs("file_size", wide, ERROR_BAD_FILE_TYPE);
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::uint64_t fs_get_free_space(const std::string& path) {
  Check(path);
  const auto session = Session(path);
  const std::wstring folder = utf8_to_wstr(fs_get_folder_with_sep(path));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Host(folder).c_str(), &available, nullptr, nullptr))
    ThrowFs("space", folder, GetLastError());
  return available.QuadPart;
}

std::uint32_t fs_get_volume_id(const std::string& path) {
  Check(path);
  return VolumeId(utf8_to_wstr(path));
}

std::uint32_t fs_get_volume_id(const std::wstring& path) {
  Check(path);
  return VolumeId(path);
}

bool fs_create_symbolic_link(const std::string& link, const std::string& target) {
  Check(link);
  Check(target);
  const auto session = Session(link);
  // A relative target is read from the link's own folder, as the system will.
  std::string folder;
  std::string name;
  fs_split_path(link, folder, name);
  const std::wstring wideTarget = utf8_to_wstr(target);
  const bool absolute = std::filesystem::path(wideTarget).is_absolute();
  const std::wstring seen = folder.empty() || absolute ? wideTarget : filesys::JoinPath(utf8_to_wstr(folder), wideTarget);
  const DWORD attributes = GetFileAttributesW(Host(seen).c_str());
  const DWORD flags = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                          ? SYMBOLIC_LINK_FLAG_DIRECTORY
                          : 0;
  if (!g_createSymlink.load()(Host(link), wideTarget, flags))
    throw exc::win_sys_exc_t("Failed to create symbolic link.", Code(GetLastError()));
  return true;
}

void fs_create_new_file(const std::wstring& path) {
  Check(path);
  const auto session = Session(path);
  win::OpenOrCreate(path, true);
}

std::shared_ptr<win::win_file_t> fs_open_always(const std::wstring& path) { return win::OpenOrCreate(path); }

std::wstring fs_get_temp_folder() { return filesys::GetTempPath(); }

std::wstring fs_get_volume_path_by_path(const std::wstring& path) {
  Check(path);
  const auto session = Session(path);
  const std::wstring host = Host(path);
  std::wstring volume(host.size() + MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(host.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    throw exc::win_sys_exc_t("Failed to get the volume of '%1'", wstr_to_utf8(path), Code(GetLastError()));
  volume.resize(wcslen(volume.c_str()));
  // The root in the form the caller wrote: the prefix is only for the call.
  if (host != path) {
    if (volume.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + volume.substr(7);
    if (volume.rfind(L"\\\\?\\", 0) == 0) return volume.substr(4);
  }
  return volume;
}

}  // namespace util
