// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "disks/vmfs/lun_device.h"

namespace disklib::win_dev {
class CDeviceBase;
}

namespace disklib::vmfs_san {

// A LUN that is a read-only physical drive of the machine. The drive takes
// one caller at a time (its bounce buffer and counters are unlocked), the
// SAN disk many: reads and submissions are serialised. The lock is
// recursive: a completion run inline may start the next read.
class CDeviceLunDevice : public ILunDevice {
 public:
  // An empty device is refused.
  explicit CDeviceLunDevice(std::shared_ptr<win_dev::CDeviceBase> device);

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  // "Write is not supported by the LUN device."
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override;
  std::uint32_t GetSectorSize() override;
  std::string GetName() override;
  std::uint32_t GetIoAlignment() override;
  void ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

 private:
  std::shared_ptr<win_dev::CDeviceBase> m_device;
  std::recursive_mutex m_lock;
};

// Opens paths as read-only drives, asynchronous ones when asked.
lun_opener_t MakeDeviceLunOpener();

}  // namespace disklib::vmfs_san
