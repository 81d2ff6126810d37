// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/win/win_handle.h"

// Facts about the volume that holds a path or is open as a handle.
// Reentrant; no state but the test seam.
namespace win {

struct volume_info_t {
  std::uint64_t first_cluster_offset = 0;  // bytes from the volume's start to logical cluster 0
  std::uint64_t total_clusters = 0;
  std::uint32_t bytes_per_cluster = 0;
};

// A drive root ("C:\", either case) is its own mount point without a system call.
std::wstring GetVolumeMountPoint(const std::wstring& path);
std::wstring GetFileSystemName(const std::wstring& rootPath);
// Whether the volume supports block reference counting; a failure is one
// error line and false, never an exception.
bool IsBlockCloningAvailable(const std::wstring& path);
// Cluster geometry and the first cluster's offset of an open volume.
volume_info_t GetVolumeInfo(handle_t volume);
// The same for a given system version number (major * 100 + minor * 10):
// below 610 the offset comes from the boot sector.
volume_info_t GetVolumeInfo(handle_t volume, std::uint32_t versionNumber);

// The volume-path look-up, replaceable for tests. Null restores GetVolumePathNameW.
using volume_path_call_t = int (*)(const wchar_t* path, wchar_t* buffer, std::uint32_t size);
volume_path_call_t set_volume_path_call(volume_path_call_t call);

}  // namespace win
