// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builds one LVM2 physical volume in memory out of volumes' devices: they
// follow one another in whole extents behind a 1 MiB metadata area, and the
// label and metadata go into a write cache, never onto the devices.
// One thread: attach every volume, then Build once.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disks/device.h"
#include "disks/emulation/lvm/volume_group_meta.h"

namespace disklib::emulation {

class CEmulatedPvBuilder {
 public:
  CEmulatedPvBuilder(std::string pvName, std::uint64_t extentSize, disklib::lin::lvm::CVolumeGroupMeta meta);

  void AttachLogicalVolume(const std::shared_ptr<IDevice>& device, const std::string& id, const std::string& name);
  // The write-cached physical volume.
  std::shared_ptr<IDevice> Build();

  const disklib::lin::lvm::CVolumeGroupMeta& GetMeta() const { return m_meta; }

 private:
  std::string m_pvName;
  std::uint64_t m_extentSize;
  std::uint64_t m_extents = 0;
  disklib::lin::lvm::CVolumeGroupMeta m_meta;
  std::vector<std::pair<std::shared_ptr<IDevice>, std::uint64_t>> m_volumes;
};

}  // namespace disklib::emulation
