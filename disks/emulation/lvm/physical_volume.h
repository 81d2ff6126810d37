// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An LVM2 physical volume formatted onto a device: the label at sector 1,
// the metadata area from 4 KiB, and the data area from 1 MiB, which is what
// the volume presents as its own bytes. Not thread-safe while metadata is
// updated; reads and writes go straight to the device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disks/emulation/lvm/linux_device.h"
#include "disks/emulation/lvm/meta_region.h"
#include "disks/emulation/lvm/pv_label.h"
#include "disks/emulation/lvm/volume_group_meta.h"

namespace disklib::lin::lvm {

// 32 random letters and digits from a per-thread generator seeded from the
// system's entropy.
std::string GenerateLvmId();

class CPhysicalVolume : public IVolume {
 public:
  static std::shared_ptr<CPhysicalVolume> Format(const std::shared_ptr<IDevice>& device);

  CPhysicalVolume(std::shared_ptr<IDevice> device, std::shared_ptr<detail::CPvLabel> label,
                  std::vector<std::shared_ptr<detail::CMetaRegion>> areas);

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override { return m_dataSize; }
  std::string GetName() override;
  std::string GetUuid() override { return m_label->GetUuid(); }

  // Stores the text in every metadata area, then reads the best one back.
  void UpdateMetadata(const std::vector<std::uint8_t>& text);
  std::shared_ptr<CVolumeGroupMeta> ReadMetadata();
  std::shared_ptr<CVolumeGroupMeta> GetMetadata() const { return m_metadata; }
  const std::vector<std::shared_ptr<detail::CMetaRegion>>& GetAreas() const { return m_areas; }

 private:
  std::shared_ptr<IDevice> m_device;
  std::shared_ptr<detail::CPvLabel> m_label;
  std::vector<std::shared_ptr<detail::CMetaRegion>> m_areas;
  std::shared_ptr<CVolumeGroupMeta> m_metadata;
  std::uint64_t m_dataStart;
  std::uint64_t m_dataSize;
};

}  // namespace disklib::lin::lvm
