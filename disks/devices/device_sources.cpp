// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_sources.h"

#include "disks/devices/physical_drive.h"
#include "disks/devices/volume_device.h"

namespace disklib::win_dev {

std::shared_ptr<io::disk::disk_t> OpenVolumeSource(const emulation::SWindowsSourceRequest& request) {
  auto volume = std::make_shared<CVolumeDevice>(request.path, request.readOnly, request.asyncIoEnabled);
  if (request.lock) volume->LockOrDismount();
  if (request.badBlockTracker) volume->SetCorruptedBlockTracker(request.badBlockTracker);
  return volume;
}

std::shared_ptr<io::disk::disk_t> OpenPartitionSource(const emulation::SWindowsSourceRequest& request) {
  auto partition = std::make_shared<CPartitionDevice>(request.path, request.readOnly, request.asyncIoEnabled);
  if (request.badBlockTracker) partition->SetCorruptedBlockTracker(request.badBlockTracker);
  return partition;
}

std::shared_ptr<io::disk::disk_t> OpenDiskExtentSource(const emulation::SWindowsSourceRequest& request) {
  auto drive = std::make_shared<CPhysicalDriveDisk>(request.path, true, request.asyncIoEnabled);
  if (request.badBlockTracker) drive->SetCorruptedBlockTracker(request.badBlockTracker);
  return drive;
}

}  // namespace disklib::win_dev
