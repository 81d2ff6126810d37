// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sector size of the volume under a path, for files opened without the
// system cache (the Windows build only). Reentrant.
namespace win {

// The volume GUID paths the system lists, each ending in a backslash;
// "Failed to enumerate volumes" when it lists none.
std::vector<std::wstring> EnumerateVolumes();
// Whether the path, with a trailing backslash added, is one of them (case sensitive).
bool IsVolumeName(const std::wstring& path);
// A volume name with its backslash ensured; for other paths the mount
// point the system gives, or empty text when it gives none.
std::wstring GetVolumeRoot(const std::wstring& path);
// The bytes per sector of the path's volume; false when the volume cannot
// be found or asked.
bool GetSectorSize(const std::string& path, std::uint32_t& size);

}  // namespace win
