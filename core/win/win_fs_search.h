// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/win/windows_api.h"

// One directory listing in progress, over FindFirstFile and FindNextFile.
// Not copyable; the find handle closes with the object. Not locked.
class win_fs_search {
 public:
  // Flag bits: 1 the plain search of the first call (must stand alone),
  // 2 large fetches (from Windows 7 on), 4 the basic information level.
  static constexpr std::uint32_t kUtf8Compatible = 1;
  static constexpr std::uint32_t kLargeFetch = 2;
  static constexpr std::uint32_t kBasicInfo = 4;

  // Starts the listing; a missing folder or no match is an empty listing.
  // Another failure is recorded (GetError) and logged as a warning.
  win_fs_search(const std::wstring& mask, std::uint32_t flags);
  ~win_fs_search();
  win_fs_search(const win_fs_search&) = delete;
  win_fs_search& operator=(const win_fs_search&) = delete;

  // True while an entry is current.
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
  // Moves to the next entry; at the end the listing closes. A failure other
  // than the end throws.
  void Next();
  std::wstring GetName() const { return m_data.cFileName; }
  const WIN32_FIND_DATAW& GetData() const { return m_data; }
  const std::wstring& GetMask() const { return m_mask; }
  // The error of the first search that was not an empty listing; 0 while a
  // listing is open.
  std::uint32_t GetError() const { return IsValid() ? 0 : m_error; }

 private:
  void Close();

  std::wstring m_mask;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::uint32_t m_error = 0;
  WIN32_FIND_DATAW m_data = {};
};

namespace win {

// Through the file-access check; an empty path throws "Path is not set.".
bool PathExists(const std::string& path);
// Onto itself does nothing; a missing source or an existing target throws.
void RenameFile(const std::string& source, const std::string& target);
// Only read-only, hidden, system, archive, normal, temporary, offline and
// not-content-indexed survive.
std::uint32_t FilterFileAttributes(std::uint32_t attributes);
// After the last "\", or the whole text.
std::string GetNameAfterLastBackslash(const std::string& path);

}  // namespace win
