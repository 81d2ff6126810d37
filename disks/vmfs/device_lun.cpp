// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/device_lun.h"

#include "core/exc/exceptions.h"
#include "disks/devices/device_base.h"
#include "disks/devices/physical_drive.h"
#include "io/disk/async_io_task.h"

namespace disklib::vmfs_san {

// Presents a physical drive through the LUN interface. Reads are passed on with their arguments
// reordered, from buffer first to offset first; size, sector size, alignment and name come
// straight from the drive, and a write throws. The opener at the end creates the drive and wraps
// it. Both read paths take the same lock.
CDeviceLunDevice::CDeviceLunDevice(std::shared_ptr<win_dev::CDeviceBase> device) : m_device(std::move(device)) {
  if (!m_device) throw exc::runtime_exc_t("CDeviceLunDevice: Incorrect parameter <device: {null}>");
}

void CDeviceLunDevice::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_device->Read(offset, size, buffer);
}

void CDeviceLunDevice::Write(const void*, std::uint64_t, std::uint64_t) {
  throw exc::runtime_exc_t("Write is not supported by the LUN device.");
}

std::uint64_t CDeviceLunDevice::GetSize() { return m_device->GetDiskSize(); }

std::uint32_t CDeviceLunDevice::GetSectorSize() { return m_device->GetLogicalSectorSize(); }

std::string CDeviceLunDevice::GetName() { return m_device->GetDevicePath(); }

std::uint32_t CDeviceLunDevice::GetIoAlignment() { return m_device->GetIoAlignment(); }

void CDeviceLunDevice::ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  // The guard ends with this call, so it serialises the submission and not a read that completes
  // later.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_device->ReadAsync(offset, size, buffer, task);
}

lun_opener_t MakeDeviceLunOpener() {
  return [](const std::string& path, bool async) -> std::shared_ptr<ILunDevice> {
    auto disk = async ? win_dev::CreateAsyncDevice(path) : win_dev::CreateDevice(path, false);
    // The cast gives null both for a null disk and for one that is no CDeviceBase, so one check
    // covers both.
    auto device = std::dynamic_pointer_cast<win_dev::CDeviceBase>(disk);
    if (!device) throw exc::runtime_exc_t("The device '%1' is not a drive.", path);
    return std::make_shared<CDeviceLunDevice>(std::move(device));
  };
}

}  // namespace disklib::vmfs_san
