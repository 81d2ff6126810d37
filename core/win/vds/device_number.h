// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace win {

// Device types of the storage device number that the physical drives of the
// disk service are mapped by.
inline constexpr std::uint32_t kDeviceTypeDisk = 7;
inline constexpr std::uint32_t kDeviceTypeVirtualDisk = 36;

// The storage device number of a device path (\\.\PhysicalDrive0, a disk
// name of the disk service): its device type and number. False when the
// device cannot be opened or does not answer.
bool GetStorageDeviceNumber(const std::wstring& path, std::uint32_t& type, std::uint32_t& number);

}  // namespace win
