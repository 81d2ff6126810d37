// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_sources.h"

#include "disks/devices/physical_drive.h"
#include "disks/devices/volume_device.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/hard_disk_device_path.h"
#include "io/disk/disk.h"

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

void InstallWindowsDeviceBackends() {
  SetDiskBackendMaker(disk_backend_t::harddiskdevice,
                      [](const std::string& path, bool readOnly,
                         const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                        return CreateHardDiskDevice(ParseHardDiskDevicePath(path), readOnly);
                      });
  SetDiskBackendMaker(disk_backend_t::windows_device,
                      [](const std::string& path, bool readOnly,
                         const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                        return readOnly ? CreateDevice(path, false) : CreateWritableDevice(path, false);
                      });
  emulation::SetWindowsSourceOpener(emulation::windows_source_t::volume, OpenVolumeSource);
  emulation::SetWindowsSourceOpener(emulation::windows_source_t::partition, OpenPartitionSource);
  emulation::SetWindowsSourceOpener(emulation::windows_source_t::disk_extent, OpenDiskExtentSource);
}

}  // namespace disklib::win_dev
