// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/physical_volume.h"

#include <random>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "disks/emulation/lvm/lvm_checksum.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::lin::lvm {

std::string GenerateLvmId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::uint32_t kLetters = sizeof(kAlphabet) - 1;
  // Straight from the system's generator, no engine kept between calls: in
  // the Windows build a kept engine (thread-local, or a function's static)
  // gave only values the distribution refused, and the first id never came.
  // The modulo's bias is 4 in 2^32.
  std::random_device device;
  std::string id(kLvmIdLength, '0');
  for (auto& c : id) c = kAlphabet[device() % kLetters];
  return id;
}

std::shared_ptr<CPhysicalVolume> CPhysicalVolume::Format(const std::shared_ptr<IDevice>& device) {
  try {
    const auto uuid = GenerateLvmId();
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Formatting new LVM physical volume. Volume UUID: [%1].", FormatLvmUuid(uuid)));
    if (!device) throw exc::runtime_exc_t("CPhysicalVolume::Format: Incorrect parameter <device: {null}>");
    auto label = detail::CPvLabel::Create(uuid, device->GetSize());
    label->Store(*device);
    std::vector<std::shared_ptr<detail::CMetaRegion>> areas;
    for (const auto& area : label->MetaAreas()) {
      try {
        areas.push_back(detail::CMetaRegion::Create(device, area.offset, area.size));
        logging::channels::dsk().info(
            util::str_format("Formatting volume group metadata area at offset: [%1].", util::to_str(area.offset)));
      } catch (const std::exception& e) {
        logging::channels::dsk().warning_exc("Failed to parse metadata area on physical volume.", e);
      }
    }
    auto volume = std::make_shared<CPhysicalVolume>(device, label, std::move(areas));
    scope.finish_quietly();
    return volume;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse LVM physical volume candidate.", e);
  }
}

CPhysicalVolume::CPhysicalVolume(std::shared_ptr<IDevice> device, std::shared_ptr<detail::CPvLabel> label,
                                 std::vector<std::shared_ptr<detail::CMetaRegion>> areas)
    : m_device(std::move(device)), m_label(std::move(label)), m_areas(std::move(areas)) {
  if (!m_device || !m_label || m_label->DataAreas().empty())
    throw exc::runtime_exc_t("CPhysicalVolume: Incorrect parameter <device, label or data area missing>");
  m_dataStart = m_label->DataAreas().front().offset;
  m_dataSize = m_label->DataAreas().front().size;
}

void CPhysicalVolume::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  try {
    // Without this an offset near 2^64 would wrap round onto the label.
    if (offset > m_dataSize || size > m_dataSize - offset)
      throw exc::runtime_exc_t("Attempted to read beyond the physical volume boundary.");
    m_device->Read(buffer, offset + m_dataStart, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read from physical volume. Requested offset [%1]. Data size [%2]",
                            util::to_str(offset), util::to_str(size), e);
  }
}

void CPhysicalVolume::Write(const void* buffer, std::uint64_t offset, std::uint64_t size) {
  try {
    if (offset > m_dataSize || size > m_dataSize - offset)
      throw exc::runtime_exc_t("Attempted to write beyond the physical volume boundary.");
    m_device->Write(buffer, offset + m_dataStart, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write into physical volume.", e);
  }
}

std::string CPhysicalVolume::GetName() {
  return util::str_format("LVM PV [%1] on %2", FormatLvmUuid(m_label->GetUuid()), m_device->GetName());
}

void CPhysicalVolume::UpdateMetadata(const std::vector<std::uint8_t>& text) {
  using L = detail::meta_region_layout;
  try {
    m_metadata.reset();
    for (const auto& area : m_areas) {
      detail::SRawLocation record{L::kTextOffset, text.size(), LvmCrc32(text.data(), text.size()), 0};
      if (text.size() >= area->GetSize() || text.size() + L::kTextOffset >= area->GetSize())
        throw exc::runtime_exc_t("Attempted to write beyond metadata region.");
      m_device->Write(text.data(), area->GetStart() + L::kTextOffset, text.size());
      area->Records() = {record};
      area->WriteHeader();
    }
    m_metadata = ReadMetadata();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update volume group metadata on physical volume [%1].",
                            FormatLvmUuid(m_label->GetUuid()), e);
  }
}

std::shared_ptr<CVolumeGroupMeta> CPhysicalVolume::ReadMetadata() {
  logging::trace_t scope(logging::channels::dsk(),
                         util::str_format("Parsing volume group metadata on physical volume: [%1].",
                                          FormatLvmUuid(m_label->GetUuid())));
  std::shared_ptr<CVolumeGroupMeta> best;
  for (const auto& area : m_areas) {
    auto meta = area->ReadBest();
    if (meta && (!best || meta->GetSeqNo() > best->GetSeqNo())) best = std::move(meta);
  }
  scope.finish_with_message(util::str_format("Volume group metadata found: [%1].", best ? "1" : "0"));
  return best;
}

}  // namespace disklib::lin::lvm
