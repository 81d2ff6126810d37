// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/pv_label.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "disks/emulation/lvm/lvm_checksum.h"
#include "disks/emulation/lvm/volume_group_meta.h"

namespace disklib::lin::lvm::detail {

using PL = pv_label_layout;

std::shared_ptr<CPvLabel> CPvLabel::Create(const std::string& uuid, std::uint64_t deviceSize) {
  try {
    if (uuid.size() != PL::kUuidSize)
      throw exc::runtime_exc_t("Invalid LVM identifier [%1]: %2 characters expected.", uuid,
                               util::to_str(PL::kUuidSize));
    if (deviceSize < PL::kDataStart) throw exc::runtime_exc_t("Device size is too small. Size: [%1].", util::to_str(deviceSize));
    return std::make_shared<CPvLabel>(uuid, deviceSize,
                                      std::vector<SDiskArea>{{PL::kDataStart, deviceSize - PL::kDataStart}},
                                      std::vector<SDiskArea>{{PL::kMetaStart, PL::kMetaSize}});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new LVM physical volume label. Volume UUID: [%1].",
                            uuid.size() == PL::kUuidSize ? FormatLvmUuid(uuid) : uuid, e);
  }
}

CPvLabel::CPvLabel(std::string uuid, std::uint64_t deviceSize, std::vector<SDiskArea> dataAreas,
                   std::vector<SDiskArea> metaAreas)
    : m_uuid(std::move(uuid)),
      m_deviceSize(deviceSize),
      m_dataAreas(std::move(dataAreas)),
      m_metaAreas(std::move(metaAreas)) {}

std::array<std::uint8_t, PL::kSize> CPvLabel::Build() const {
  std::array<std::uint8_t, PL::kSize> s{};
  std::memcpy(s.data() + PL::kIdAt, PL::kLabelId, 8);
  util::store_le<std::uint64_t>(s.data() + PL::kSectorAt, PL::kLabelSector);
  util::store_le<std::uint32_t>(s.data() + PL::kHeaderOffsetAt, PL::kHeaderOffset);
  std::memcpy(s.data() + PL::kTypeAt, PL::kLabelType, 8);
  std::memcpy(s.data() + PL::kUuidAt, m_uuid.data(), PL::kUuidSize);
  util::store_le<std::uint64_t>(s.data() + PL::kDeviceSizeAt, m_deviceSize);
  std::size_t at = PL::kAreasAt;
  auto put = [&](const SDiskArea& area) {
    if (at >= PL::kAreasLimit)
      throw exc::runtime_exc_t("Unable to store disk data location metadata: exceeds header limits.");
    util::store_le<std::uint64_t>(s.data() + at, area.offset);
    util::store_le<std::uint64_t>(s.data() + at + 8, area.size);
    at += PL::kAreaEntrySize;
  };
  for (const auto& area : m_dataAreas) put(area);
  put(SDiskArea{});
  // The zero entry closing the metadata areas is left to the zeroed sector.
  for (const auto& area : m_metaAreas) put(area);
  util::store_le<std::uint32_t>(s.data() + PL::kCrcAt, LvmCrc32(s.data() + PL::kCrcFrom, PL::kSize - PL::kCrcFrom));
  return s;
}

void CPvLabel::Store(IDevice& device) const {
  try {
    const auto sector = Build();
    device.Write(sector.data(), PL::kLabelOffset, sector.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store LVM physical volume label to device. Volume UUID: [%1].",
                            FormatLvmUuid(m_uuid), e);
  }
}

}  // namespace disklib::lin::lvm::detail
