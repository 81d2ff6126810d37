// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disks/device.h"
#include "io/disk/disk.h"

namespace disklib {

// A disk seen as a device: every call goes to the disk with its arguments
// reordered. As thread-safe as the disk.
class CDisk2DeviceAdapter : public IDevice {
 public:
  // An empty disk is refused.
  explicit CDisk2DeviceAdapter(std::shared_ptr<io::disk::disk_t> disk);

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override;
  std::uint32_t GetSectorSize() override;
  // The disk's GetPath4Log.
  std::string GetName() override;

 private:
  std::shared_ptr<io::disk::disk_t> m_disk;
};

// A device seen as a disk under a name of the caller's. It cannot resize,
// track changes or tell unaccounted changes (an empty pointer, not an empty
// set). As thread-safe as the device.
class CDevice2DiskAdapter : public io::disk::disk_t {
 public:
  // An empty device is refused.
  CDevice2DiskAdapter(std::shared_ptr<IDevice> device, std::string name);

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  // The device's size; all ones when the device cannot tell it.
  std::uint64_t SafeGetDiskSize4Log() override;
  std::string GetPath4Log() override { return m_name; }
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  // "Not supported."
  void Resize(std::uint64_t newSize) override;
  std::uint32_t GetLogicalSectorSize() override;

 private:
  std::shared_ptr<IDevice> m_device;
  std::string m_name;
};

}  // namespace disklib
