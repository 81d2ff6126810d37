// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/volume_sector.h"

#include "core/win/windows_api.h"

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace win {
namespace {

std::wstring WithBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace

std::vector<std::wstring> EnumerateVolumes() {
  std::vector<std::wstring> volumes;
  wchar_t name[1024];
  const HANDLE search = FindFirstVolumeW(name, 1024);
  if (search == INVALID_HANDLE_VALUE) throw exc::runtime_exc_t("Failed to enumerate volumes");
  do {
    volumes.emplace_back(name);
  } while (FindNextVolumeW(search, name, 1024));
  FindVolumeClose(search);
  return volumes;
}

bool IsVolumeName(const std::wstring& path) {
  const std::wstring candidate = WithBackslash(path);
  for (const std::wstring& volume : EnumerateVolumes())
    if (volume == candidate) return true;
  return false;
}

std::wstring GetVolumeRoot(const std::wstring& path) {
  if (IsVolumeName(path)) return WithBackslash(path);
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH)) return std::wstring();
  return root;
}

bool GetSectorSize(const std::string& path, std::uint32_t& size) {
  try {
    const std::wstring root = GetVolumeRoot(util::utf8_to_wstr(path));
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (root.empty() ||
        !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
      return false;
    // Only a power of two up to 64 KiB can align the requests of a file.
    if (bytesPerSector == 0 || bytesPerSector > 65536 || (bytesPerSector & (bytesPerSector - 1)) != 0) return false;
    size = bytesPerSector;
    return true;
  } catch (const std::exception&) {
    // A volume that cannot be looked up leaves the caller's default.
    return false;
  }
}

}  // namespace win
