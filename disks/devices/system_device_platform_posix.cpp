// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_handle.h"

namespace disklib::win_dev {

// The Linux build opens no Windows devices.
std::shared_ptr<IDevicePlatform> CreateSystemDevicePlatform() { return nullptr; }

}  // namespace disklib::win_dev
