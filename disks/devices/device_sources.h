// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "disks/emulation/emulated_disk_spec.h"

namespace io::disk {
class disk_t;
}

// The Windows devices as sources of emulated disks and as rows of the disk
// path dispatcher.
namespace disklib::win_dev {

// Fills the "harddiskdevice://" and "\\.\" rows of the dispatcher and the
// openers of the "Volume", "Partition" and "DiskExtent" sources of emulated
// disks with the devices below. The Windows program calls it at start-up;
// the Linux program opens no Windows devices and leaves them empty.
void InstallWindowsDeviceBackends();

// A volume, locked (or dismounted) when asked, skipping its bad blocks when
// given a tracker.
std::shared_ptr<io::disk::disk_t> OpenVolumeSource(const emulation::SWindowsSourceRequest& request);
std::shared_ptr<io::disk::disk_t> OpenPartitionSource(const emulation::SWindowsSourceRequest& request);
// The whole drive, read-only; the extent's window is cut by the caller.
std::shared_ptr<io::disk::disk_t> OpenDiskExtentSource(const emulation::SWindowsSourceRequest& request);

}  // namespace disklib::win_dev
