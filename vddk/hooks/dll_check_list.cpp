// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/dll_check_list.h"

#include <mutex>
#include <set>

#include "core/util/text_conv.h"
#include "logging/channels.h"

namespace disklib::hook {

namespace {

struct check_list_t {
  std::recursive_mutex lock;
  std::string folder;
  std::set<std::wstring> wide_names;
  std::set<std::string> narrow_names;
};

check_list_t& CheckList() {
  // Never destroyed: libraries may still be loaded while the process exits.
  static check_list_t* list = new check_list_t;
  return *list;
}

// Letters A to Z only, the same in both builds: the libraries' names are ASCII.
template <class Char>
std::basic_string<Char> LowerAscii(std::basic_string<Char> text) {
  for (auto& c : text) {
    if (c >= Char('A') && c <= Char('Z')) c = Char(c - Char('A') + Char('a'));
  }
  return text;
}

template <class Char>
std::basic_string<Char> FileNamePart(const std::basic_string<Char>& name) {
  const auto separator = name.find_last_of(std::basic_string<Char>{Char('/'), Char('\\')});
  return LowerAscii(separator == std::basic_string<Char>::npos ? name : name.substr(separator + 1));
}

std::string CopyFolder() {
  auto& list = CheckList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.folder;
}

}  // namespace

void SetCheckListFolder(const std::string& folder, const std::vector<std::wstring>& names) {
  auto& list = CheckList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  list.folder = folder;
  for (const auto& name : names) {
    const std::wstring wide = LowerAscii(name);
    const std::string narrow = util::wstr_to_mbstr_safe(wide);
    logging::channels::dsk().trace("Adding DLL name to check list: " + narrow);
    list.wide_names.insert(wide);
    list.narrow_names.insert(narrow);
  }
}

std::string ResolveCheckListDll(const std::string& name) {
  const std::string folder = CopyFolder();
  if (folder.empty()) return {};
  const std::string part = FileNamePart(name);
  auto& list = CheckList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  if (list.narrow_names.count(part) == 0) return {};
  return folder + "\\" + part;
}

std::wstring ResolveCheckListDll(const std::wstring& name) {
  const std::string folder = CopyFolder();
  if (folder.empty()) return {};
  const std::wstring part = FileNamePart(name);
  auto& list = CheckList();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  if (list.wide_names.count(part) == 0) return {};
  return util::ansi_to_wstr_safe(folder) + L"\\" + part;
}

}  // namespace disklib::hook
