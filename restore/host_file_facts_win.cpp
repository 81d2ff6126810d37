// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/host_file_facts.h"

#include <algorithm>
#include <bitset>
#include <exception>
#include <thread>
#include <vector>

#include "core/util/fs_dirs.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace restore::hostfacts {
namespace {

// An open of the file itself (links followed) that reads nothing but its attributes and shares
// everything, so a writer or a deleter of the file is never held up.
HANDLE OpenForFacts(const std::string& path) {
  std::wstring wide;
  try {
    wide = util::utf8_to_wstr(path);
  } catch (const std::exception&) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct facts_t {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  bool basicKnown = false;
};

std::optional<facts_t> FactsOf(const std::string& path) {
  const HANDLE file = OpenForFacts(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  facts_t facts;
  const bool known = GetFileInformationByHandle(file, &facts.info) != 0;
  facts.basicKnown = known && GetFileInformationByHandleEx(file, FileBasicInfo, &facts.basic, sizeof(facts.basic)) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return facts;
}

// 100-nanosecond ticks as seconds and nanoseconds.
void Split(std::int64_t ticks, std::int64_t& seconds, std::int64_t& nanoseconds) {
  seconds = ticks / 10000000;
  nanoseconds = ticks % 10000000 * 100;
}

}  // namespace

std::optional<file_identity_t> IdentityOf(const std::string& path) {
  const auto facts = FactsOf(path);
  if (!facts) return std::nullopt;
  const auto& info = facts->info;
  file_identity_t identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  identity.size = static_cast<std::int64_t>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  const auto written =
      static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime);
  Split(written, identity.modifiedSec, identity.modifiedNsec);
  if (facts->basicKnown) Split(facts->basic.ChangeTime.QuadPart, identity.changedSec, identity.changedNsec);
  return identity;
}

bool IsRegularFile(const std::string& path) {
  const auto facts = FactsOf(path);
  return facts && (facts->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

listed_name_t ListedNameOf(const std::string& folder, const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return {name, {}};
  std::vector<std::wstring> listed;
  std::wstring wide;
  try {
    wide = util::utf8_to_wstr(name);
    // The listing the chain is found from, so that the name found is one the chain search sees.
    listed = util::fs_get_filenames_list(folder, name.substr(dot + 1));
  } catch (const std::exception&) {
    // The chain search lists the folder again and reports what fails there.
    return {name, {}};
  }
  std::vector<std::string> matches;
  for (const std::wstring& entry : listed) {
    if (entry == wide) return {name, {}};
    // Ordinal without case is how the file system itself compares names.
    if (CompareStringOrdinal(entry.c_str(), static_cast<int>(entry.size()), wide.c_str(), static_cast<int>(wide.size()),
                             TRUE) == CSTR_EQUAL)
      matches.push_back(util::wstr_to_utf8(entry));
  }
  if (matches.size() == 1) return {matches.front(), {}};
  // Entries that differ only in case (a folder that tells case apart) leave no single one.
  std::sort(matches.begin(), matches.end());
  return {name, matches.size() > 1 ? matches : std::vector<std::string>()};
}

std::size_t UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace restore::hostfacts
