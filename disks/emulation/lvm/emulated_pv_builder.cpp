// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/emulated_pv_builder.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "disks/emulation/lvm/aggregate_device.h"
#include "disks/emulation/lvm/physical_volume.h"
#include "disks/emulation/lvm/pv_label.h"
#include "disks/emulation/write_cache/write_cached_device.h"
#include "logging/channels.h"

namespace disklib::emulation {

namespace lvm = disklib::lin::lvm;

namespace {
// Where a new label puts the data area.
constexpr std::uint64_t kMetadataArea = lvm::detail::pv_label_layout::kDataStart;
}

CEmulatedPvBuilder::CEmulatedPvBuilder(std::string pvName, std::uint64_t extentSize, lvm::CVolumeGroupMeta meta)
    : m_pvName(std::move(pvName)), m_extentSize(extentSize), m_meta(std::move(meta)) {
  if (m_extentSize == 0 || m_extentSize % 512 != 0)
    throw exc::runtime_exc_t("Invalid physical extent size [%1].", util::to_str(m_extentSize));
}

void CEmulatedPvBuilder::AttachLogicalVolume(const std::shared_ptr<IDevice>& device, const std::string& id,
                                             const std::string& name) {
  if (!device) throw exc::runtime_exc_t("CEmulatedPvBuilder: Incorrect parameter <device: {null}>");
  const auto sector = device->GetSectorSize();
  if (sector != 512) throw exc::runtime_exc_t("Invalid logical sector size: [%1]", util::to_str(sector));
  const std::uint64_t size = device->GetSize();
  if (size == 0) throw exc::runtime_exc_t("Logical volume [%1] is empty.", name);
  const std::uint64_t n = size / m_extentSize + (size % m_extentSize != 0 ? 1 : 0);
  // The whole volume, metadata area included, must stay addressable.
  const std::uint64_t limit = (~std::uint64_t{0} - kMetadataArea) / m_extentSize;
  if (n > limit - m_extents)
    throw exc::runtime_exc_t("Logical volume [%1] of [%2] bytes does not fit the physical volume.", name,
                             util::to_str(size));
  const std::uint64_t first = m_extents;
  auto segment = lvm::CreateLinearSegmentMeta(m_pvName, static_cast<std::int64_t>(first), static_cast<std::int64_t>(n));
  logging::channels::dsk().info(util::str_format("Creating metadata for logical volume [%1]. Volume UUID [%2].", name,
                                                 lvm::FormatLvmUuid(id)));
  auto volume = lvm::CreateLogicalVolumeMeta(id, name);
  lvm::AddSegmentMeta(volume, segment);
  m_meta.AddLogicalVolume(volume);
  m_extents += n;
  m_volumes.emplace_back(device, first);
}

std::shared_ptr<IDevice> CEmulatedPvBuilder::Build() {
  const std::uint64_t size = m_extents * m_extentSize + kMetadataArea;
  const auto& log = logging::channels::dsk();
  log.info(util::str_format("Creating aggregate device of size [%1].", util::to_str(size)));
  auto aggregate = std::make_shared<CAggregateDevice>(size);
  auto cached = CWriteCachedDevice::Create(aggregate);
  auto pv = lvm::CPhysicalVolume::Format(cached);
  const std::uint64_t dataStart = kMetadataArea;
  log.info("Attaching logical volumes devices.");
  for (const auto& [device, first] : m_volumes) aggregate->Attach(device, dataStart + first * m_extentSize);
  log.info("Creating physical volume metadata.");
  m_meta.AddPhysicalVolume(lvm::CreatePhysicalVolumeMeta(pv->GetUuid(), m_pvName, "", cached->GetSize(), dataStart,
                                                         static_cast<std::int64_t>(pv->GetSize() / m_extentSize)));
  log.info("Flushing volume group metadata.");
  pv->UpdateMetadata(m_meta.Serialize());
  return cached;
}

}  // namespace disklib::emulation
