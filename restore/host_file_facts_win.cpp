// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/host_file_facts.h"

#include <algorithm>
#include <bitset>
#include <exception>
#include <thread>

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

std::size_t UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace restore::hostfacts
