// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/volume_info.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "core/win/os_facts.h"
#include "core/win/sparse_file.h"
#include "core/win/windows_api.h"

namespace win {

namespace {

constexpr DWORD kMountPointChars = 260;
constexpr DWORD kVolumeNameChars = 261;
constexpr DWORD kBlockRefcounting = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD kGetRetrievalPointerBase = 0x90234;
constexpr int kFileFsSizeInformation = 3;

int SystemVolumePath(const wchar_t* path, wchar_t* buffer, std::uint32_t size) {
  return ::GetVolumePathNameW(path, buffer, size) ? 1 : 0;
}

std::atomic<volume_path_call_t> g_volumePath{&SystemVolumePath};

std::int32_t VolumeLastError() { return static_cast<std::int32_t>(::GetLastError()); }

bool IsDriveRoot(const std::wstring& path) {
  if (path.size() != 3 || path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t letter = path[0];
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

// The file-system flags of a volume root; false with the last error set when the query fails.
bool QueryVolume(const std::wstring& root, std::wstring& fileSystem, DWORD& flags) {
  std::vector<wchar_t> name(kVolumeNameChars);
  std::vector<wchar_t> system(kVolumeNameChars);
  DWORD maxComponent = 0;
  flags = 0;
  if (!::GetVolumeInformationW(root.c_str(), name.data(), kVolumeNameChars, nullptr, &maxComponent, &flags,
                               system.data(), kVolumeNameChars)) {
    return false;
  }
  fileSystem = system.data();
  return true;
}

struct volume_io_status_t {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
struct fs_size_information_t {
  std::int64_t totalAllocationUnits;
  std::int64_t availableAllocationUnits;
  std::uint32_t sectorsPerAllocationUnit;
  std::uint32_t bytesPerSector;
};
static_assert(sizeof(fs_size_information_t) == 24);
using nt_query_volume_information_file_t = LONG(NTAPI*)(HANDLE, volume_io_status_t*, void*, ULONG, int);

}  // namespace

volume_path_call_t set_volume_path_call(volume_path_call_t call) {
  return g_volumePath.exchange(call ? call : &SystemVolumePath);
}

std::wstring GetVolumeMountPoint(const std::wstring& path) {
  if (IsDriveRoot(path)) return path;
  std::vector<wchar_t> buffer(kMountPointChars);
  if (!g_volumePath.load()(path.c_str(), buffer.data(), kMountPointChars)) {
    throw exc::win_sys_exc_t("Failed to get volume mount point. File name: [%1]", util::wstr_to_utf8_safe(path),
                             VolumeLastError());
  }
  return buffer.data();
}

std::wstring GetFileSystemName(const std::wstring& rootPath) {
  std::wstring fileSystem;
  DWORD flags = 0;
  if (!QueryVolume(rootPath, fileSystem, flags)) {
    throw exc::win_sys_exc_t("Failed to retrieve volume information. Path: %1", util::wstr_to_mbstr_safe(rootPath),
                             VolumeLastError());
  }
  return fileSystem;
}

bool IsBlockCloningAvailable(const std::wstring& path) {
  try {
    const std::wstring mountPoint = GetVolumeMountPoint(path);
    std::wstring fileSystem;
    DWORD flags = 0;
    if (!QueryVolume(mountPoint, fileSystem, flags)) {
      throw exc::win_sys_exc_t("Failed to retrieve volume information. Path: %1",
                               util::wstr_to_mbstr_safe(mountPoint), VolumeLastError());
    }
    return (flags & kBlockRefcounting) != 0;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Failed to check block cloning availability", e);
    return false;
  }
}

volume_info_t GetVolumeInfo(handle_t volume) { return GetVolumeInfo(volume, GetOsVersionNumber()); }

volume_info_t GetVolumeInfo(handle_t volume, std::uint32_t versionNumber) {
  const win_module_t ntdll(L"ntdll.dll");
  const auto query = ntdll.GetProc<nt_query_volume_information_file_t>("NtQueryVolumeInformationFile");
  volume_io_status_t status = {};
  fs_size_information_t sizes = {};
  const LONG result = query(volume, &status, &sizes, sizeof(sizes), kFileFsSizeInformation);
  if (result != 0) {
    throw exc::CNtStatusExc("Failed to query information about the FS clusters.", static_cast<std::uint32_t>(result));
  }
  volume_info_t info;
  info.total_clusters = static_cast<std::uint64_t>(sizes.totalAllocationUnits);
  const std::uint64_t clusterBytes = std::uint64_t{sizes.sectorsPerAllocationUnit} * sizes.bytesPerSector;
  if (clusterBytes == 0 || clusterBytes > UINT32_MAX) {
    throw exc::CNtStatusExc("Failed to query information about the FS clusters.", 0xC0000003u);
  }
  info.bytes_per_cluster = static_cast<std::uint32_t>(clusterBytes);

  std::uint64_t baseSectors = 0;
  std::uint32_t returned = 0;
  if (DeviceIoControlCall(volume, kGetRetrievalPointerBase, nullptr, 0, &baseSectors, sizeof(baseSectors),
                          &returned)) {
    info.first_cluster_offset = baseSectors * sizes.bytesPerSector;
    return info;
  }
  const std::int32_t baseError = VolumeLastError();
  constexpr const char* kNoOffset = "Failed to retrieve offset to the first logical cluster.";
  if (versionNumber >= 610) throw exc::win_sys_exc_t(kNoOffset, baseError);

  // Older systems do not know the request: an NTFS volume starts its clusters at 0.
  LARGE_INTEGER start = {};
  if (!::SetFilePointerEx(volume, start, nullptr, FILE_BEGIN)) {
    throw exc::win_sys_exc_t("Failed to read volume boot sector.", VolumeLastError());
  }
  if (sizes.bytesPerSector == 0 || sizes.bytesPerSector > 65536) {
    throw exc::win_sys_exc_t("Failed to read volume boot sector.", ERROR_INVALID_DATA);
  }
  std::vector<unsigned char> sector(sizes.bytesPerSector);
  DWORD got = 0;
  if (!::ReadFile(volume, sector.data(), sizes.bytesPerSector, &got, nullptr) || got != sizes.bytesPerSector) {
    throw exc::win_sys_exc_t("Failed to read volume boot sector.", VolumeLastError());
  }
  if (sector.size() <= 10 || std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0) {
    throw exc::win_sys_exc_t(kNoOffset, baseError);
  }
  info.first_cluster_offset = 0;
  return info;
}

}  // namespace win
