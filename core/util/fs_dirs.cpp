// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/fs_dirs.h"
#include "core/util/fs_dirs_platform.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "core/exc/rethrow.h"
#include "core/security/files_access.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

namespace sfs = std::filesystem;

const std::wstring kDefaultSeparators = L"\\/";

void CheckAccess(const std::wstring& path) { security::CheckFilesAccess(path); }

std::wstring::size_type NextSeparator(const std::wstring& path, const std::wstring& separators,
                                      std::wstring::size_type from) {
  if (from == std::wstring::npos || from >= path.size()) return std::wstring::npos;
  return path.find_first_of(separators, from);
}

std::wstring::size_type After(std::wstring::size_type at) {
  return at == std::wstring::npos ? std::wstring::npos : at + 1;
}

sfs::path ToAbsolute(const std::wstring& path) { return dirs_platform::absolute_path(path); }

void RemoveTree(const sfs::path& folder) {
  // The names are taken first: entries are not removed under a running iterator.
  std::vector<sfs::path> entries;
  for (sfs::directory_iterator it(folder), end; it != end; ++it) entries.push_back(it->path());
  for (const sfs::path& entry : entries) {
    try {
      if (sfs::symlink_status(entry).type() == sfs::file_type::directory) {
        RemoveTree(entry);
      } else {
        sfs::remove(entry);
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Failed to remove [%1]", fs_path_to_utf8(entry), e);
    }
  }
  sfs::remove(folder);
}

}  // namespace

void fs_create_directories(const std::wstring& path, bool skipPrefix, const std::wstring& separators) {
  CheckAccess(path);
  const auto session = create_impersonation_session();
  std::wstring::size_type w = NextSeparator(path, separators, 0);
  if (skipPrefix) {
    if (str_is_starts_with(path, L"\\\\") || str_is_starts_with(path, L"//")) {
      w = NextSeparator(path, separators, 2);
      if (w != std::wstring::npos) w = NextSeparator(path, separators, w + 1);
    }
    if (str_is_starts_with(path, L"\\\\?\\UNC\\") || str_is_starts_with(path, L"//?/UNC/")) {
      const std::wstring::size_type t = NextSeparator(path, separators, After(w));
      if (t == std::wstring::npos) return;
      w = NextSeparator(path, separators, t + 1);
    } else if (str_is_starts_with(path, L"\\\\?\\") || str_is_starts_with(path, L"//?/")) {
      w = NextSeparator(path, separators, After(w));
    }
  }
  for (std::wstring::size_type s = w; s != std::wstring::npos; s = NextSeparator(path, separators, s + 1)) {
    dirs_platform::make_level(path.substr(0, s + 1));
  }
}

void fs_create_directories(const std::wstring& path) { fs_create_directories(path, true, kDefaultSeparators); }

void fs_create_directories(const std::string& path) { fs_create_directories(utf8_to_wstr(path)); }

void fs_create_directories(const std::string& path, bool skipPrefix, const std::string& separators) {
  fs_create_directories(utf8_to_wstr(path), skipPrefix, utf8_to_wstr(separators));
}

void fs_create_directory_path(const std::string& folder) {
  if (folder.empty()) throw exc::runtime_exc_t("Empty path specified for create directory procedure");
  const char last = folder.back();
  fs_create_directories(last == '/' || last == '\\' ? folder : folder + "/");
}

void fs_create_parent_folder(const std::wstring& path) {
  CheckAccess(path);
  std::wstring folder;
  std::wstring name;
  fs_split_path(path, folder, name);
  if (!dirs_platform::exists(folder)) fs_create_directories(folder + L"/", true, kDefaultSeparators);
}

void fs_create_parent_folder(const std::string& path) { fs_create_parent_folder(utf8_to_wstr(path)); }

void fs_remove_dir_recursive(const std::wstring& path) {
  const auto session = create_impersonation_session();
  CheckAccess(path);
  const sfs::path folder = ToAbsolute(path);
  const sfs::file_status status = sfs::symlink_status(folder);
  if (!sfs::exists(status)) throw exc::runtime_exc_t("Path [%1] not found", wstr_to_utf8(path));
  // A link given as the folder is not entered either: its target lies elsewhere.
  if (status.type() != sfs::file_type::directory) throw exc::runtime_exc_t("[%1] is not a directory", wstr_to_utf8(path));
  RemoveTree(folder);
}

void fs_remove_dir_recursive(const std::string& path) { fs_remove_dir_recursive(utf8_to_wstr(path)); }

bool fs_is_dir_empty(const std::wstring& path) {
  const auto session = create_impersonation_session();
  CheckAccess(path);
  const sfs::path folder = ToAbsolute(path);
  const sfs::file_status status = sfs::status(folder);
  if (!sfs::exists(status)) throw exc::runtime_exc_t("Path [%1] not found", wstr_to_utf8(path));
  if (!sfs::is_directory(status)) throw exc::runtime_exc_t("[%1] is not a directory", wstr_to_utf8(path));
  return sfs::directory_iterator(folder) == sfs::directory_iterator();
}

bool fs_is_dir_empty(const std::string& path) { return fs_is_dir_empty(utf8_to_wstr(path)); }

std::vector<std::wstring> fs_get_filenames_list(const std::wstring& folder, const std::wstring& extension) {
  const auto session = create_impersonation_session();
  CheckAccess(folder);
  std::vector<std::wstring> names;
  try {
    // Names go between wide and narrow by this program's UTF-8 codec: a conversion through the
    // process locale fails under "C" on the first name with a byte above 0x7F, and with it the list.
    const sfs::path dir = fs_path_from_wstr(folder);
    const sfs::file_status status = sfs::status(dir);
    if (!sfs::exists(status) || !sfs::is_directory(status)) return names;
    const std::wstring ending = L"." + extension;
    for (sfs::directory_iterator it(dir), end; it != end; ++it) {
      if (!sfs::is_regular_file(sfs::status(it->path()))) continue;
      std::wstring name;
      try {
        name = fs_get_file_name_w(it->path());
      } catch (const exc::exc_base_t&) {
        continue;
      }
      if (str_is_ends_with(name, ending)) names.push_back(std::move(name));
    }
  } catch (const sfs::filesystem_error& e) {
    throw exc::runtime_exc_t("fs_get_filenames_list: filesystem error - %1", std::string(e.what()));
  }
  return names;
}

std::vector<std::wstring> fs_get_filenames_list(const std::string& folder, const std::string& extension) {
  return fs_get_filenames_list(utf8_to_wstr(folder), utf8_to_wstr(extension));
}


}  // namespace util
