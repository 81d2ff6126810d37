// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/dll_check_list.h"

#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace disklib::hook {

void SetVddkLibFolder(const std::string& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = util::mbstr_to_wstr(folder) + L"\\*.dll";
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  SetCheckListFolder(folder, names);
}

}  // namespace disklib::hook
