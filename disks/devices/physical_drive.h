// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disks/devices/device_base.h"

namespace disklib {
struct SHardDiskDeviceSpec;
}

namespace disklib::win_dev {

// A whole drive, or any device path opened as a disk; pre-reads as hard
// disks do.
class CPhysicalDriveDisk : public CDeviceBase {
 public:
  using CDeviceBase::CDeviceBase;

  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
};

// A partition or volume read past its file system's idea of its size, where
// the system allows that.
class CPartitionDevice : public CDeviceBase {
 public:
  CPartitionDevice(const std::string& path, bool readOnly, bool async);
};

// Read-only drives, synchronous or asynchronous.
std::shared_ptr<io::disk::disk_t> CreateDevice(const std::string& path, bool async);
std::shared_ptr<io::disk::disk_t> CreateAsyncDevice(const std::string& path);
// A writable synchronous drive, prepared through the disk service first when
// asked: "Physical drive is read-only." when the drive is write-protected.
std::shared_ptr<io::disk::disk_t> CreateWritableDevice(const std::string& path, bool prepare);
// A "harddiskdevice://" specification; writable opens are always
// synchronous and prepared.
std::shared_ptr<io::disk::disk_t> CreateHardDiskDevice(const SHardDiskDeviceSpec& spec, bool readOnly);
// Takes the drive offline and clears its read-only flag through the disk
// service; what was done stays done when a later step fails.
void EnsureDiskOfflineAndWritable(const std::string& path);

// Which open handle is which physical drive, for the library redirection
// that must know the drive behind a handle. Any thread.
namespace drive_handles {
// Only paths beginning "\\.\PhysicalDrive" (any case) are kept; a second
// registration of a handle replaces its path.
void Register(std::uintptr_t handle, const std::string& path);
// The handle's path becomes the current device path (empty when unknown).
void Lookup(std::uintptr_t handle);
void Forget(std::uintptr_t handle);
std::string GetCurrentDevicePath();
}  // namespace drive_handles

}  // namespace disklib::win_dev
