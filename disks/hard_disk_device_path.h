// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace disklib {

// "harddiskdevice://<harddisk path="..." isAsyncRwModeEnabled="..."/>": the
// device a Windows device opener is to open.
struct SHardDiskDeviceSpec {
  std::string devicePath;
  // Missing means synchronous.
  bool asyncRwMode = false;
};

SHardDiskDeviceSpec ParseHardDiskDevicePath(const std::string& text);

}  // namespace disklib
