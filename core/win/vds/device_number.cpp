// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/vds/device_number.h"

// <winioctl.h> needs the types of <windows.h> before it.
#include "core/win/windows_api.h"

#include <winioctl.h>

namespace win {

// Opens the device, asks it for its storage device number and writes type and number only after a
// complete answer, so on false both keep their old values.
bool GetStorageDeviceNumber(const std::wstring& path, std::uint32_t& type, std::uint32_t& number) {
  // Sharing reads and writes lets the open succeed while others use the device.
  const HANDLE device =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  STORAGE_DEVICE_NUMBER answer = {};
  DWORD returned = 0;
  const BOOL asked =
      DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &answer, sizeof(answer), &returned, nullptr);
  // Closed before the checks, so both returns below leave no handle open.
  CloseHandle(device);
  if (!asked || returned < sizeof(answer)) return false;
  type = answer.DeviceType;
  number = answer.DeviceNumber;
  return true;
}

}  // namespace win
