// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/volume_group_meta.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::lin::lvm {

using config::CDmConfig;
using config::CDmConfigNode;

namespace {

constexpr std::uint64_t kSector = 512;

std::int64_t to_int(std::uint64_t value, const char* what) {
  if (value > static_cast<std::uint64_t>(INT64_MAX))
    throw exc::runtime_exc_t("The %1 [%2] does not fit the metadata.", std::string(what), util::to_str(value));
  return static_cast<std::int64_t>(value);
}

CDmConfigNode new_section(const std::string& key) {
  auto node = std::make_shared<config::SDmConfigNode>();
  node->key = key;
  return CDmConfigNode(node);
}

}  // namespace

std::string FormatLvmUuid(const std::string& id) {
  if (id.size() != kLvmIdLength)
    throw exc::runtime_exc_t("Invalid LVM identifier [%1]: %2 characters expected.", id, util::to_str(kLvmIdLength));
  static constexpr std::size_t kGroups[] = {6, 4, 4, 4, 4, 4, 6};
  std::string text;
  std::size_t at = 0;
  for (const std::size_t group : kGroups) {
    if (at != 0) text += '-';
    text.append(id, at, group);
    at += group;
  }
  return text;
}

CVolumeGroupMeta CVolumeGroupMeta::CreateNew(const std::string& name, const std::string& id,
                                             std::uint64_t extentSizeBytes) {
  try {
    if (extentSizeBytes % kSector != 0)
      throw exc::runtime_exc_t("Invalid physical extent size [%1].", util::to_str(extentSizeBytes));
    CDmConfig config;
    auto root = config.Root();
    auto group = root.AddChild(name);
    group.SetString("id", FormatLvmUuid(id));
    group.SetInt("seqno", 1);
    group.SetString("format", "lvm2");
    group.SetStringArray("status", {"RESIZEABLE", "READ", "WRITE"});
    group.SetStringArray("flags", {});
    group.SetInt("extent_size", to_int(extentSizeBytes / kSector, "extent size"));
    group.SetInt("max_lv", 0);
    group.SetInt("max_pv", 0);
    group.SetInt("metadata_copies", 1);
    root.SetString("contents", "Text Format Volume Group");
    root.SetInt("version", 1);
    root.SetString("description", "");
    return CVolumeGroupMeta(std::move(config), std::move(group));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new volume group metadata.", e);
  }
}

std::optional<CVolumeGroupMeta> CVolumeGroupMeta::Parse(const std::vector<std::uint8_t>& bytes) {
  try {
    auto config = CDmConfig::Parse(bytes);
    CDmConfigNode group;
    for (const auto& child : config.Root().Get()->children) {
      if (child->value) continue;
      if (group) throw exc::runtime_exc_t("More than one instance of volume group information is present.");
      group = CDmConfigNode(child);
    }
    if (!group) throw exc::runtime_exc_t("Volume group information was not found.");
    return CVolumeGroupMeta(std::move(config), std::move(group));
  } catch (const std::exception& e) {
    logging::channels::dsk().warning_exc("Failed to parse volume group metadata.", e);
    return std::nullopt;
  }
}

std::int64_t CVolumeGroupMeta::GetSeqNo() const {
  try {
    return m_group.GetInt("seqno");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve metadata sequence number.", e);
  }
}

std::vector<std::uint8_t> CVolumeGroupMeta::Serialize() {
  try {
    const auto seqno = GetSeqNo();
    if (seqno == INT64_MAX) throw exc::runtime_exc_t("The metadata sequence number cannot be raised past [%1].", util::to_str(seqno));
    m_group.SetInt("seqno", seqno + 1);
    return m_config.Serialize();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize volume group metadata.", e);
  }
}

void CVolumeGroupMeta::AddPhysicalVolume(const CDmConfigNode& section) {
  try {
    auto list = m_group.FindChild("physical_volumes");
    if (!list) list = m_group.AddChild("physical_volumes");
    list.AttachChild(section);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to add physical volume [%1] metadata to volume group [%2].",
                            section ? section.GetKey() : std::string(), m_group.GetKey(), e);
  }
}

void CVolumeGroupMeta::AddLogicalVolume(const CDmConfigNode& section) {
  try {
    auto list = m_group.FindChild("logical_volumes");
    if (!list) list = m_group.AddChild("logical_volumes");
    list.AttachChild(section);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to add logical volume [%1] metadata to volume group [%2].",
                            section ? section.GetKey() : std::string(), m_group.GetKey(), e);
  }
}

CDmConfigNode CreateLinearSegmentMeta(const std::string& pvName, std::int64_t startExtent, std::int64_t extentCount) {
  try {
    auto segment = new_section("segment");
    segment.SetInt("start_extent", 0);
    segment.SetInt("extent_count", extentCount);
    segment.SetString("type", "striped");
    segment.SetInt("stripe_count", 1);
    segment.SetStripes("stripes", {{pvName, startExtent}});
    return segment;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create linear segment metadata.", e);
  }
}

CDmConfigNode CreateLogicalVolumeMeta(const std::string& id, const std::string& name) {
  try {
    auto volume = new_section(name);
    volume.SetString("id", FormatLvmUuid(id));
    volume.SetStringArray("status", {"READ", "WRITE", "VISIBLE"});
    volume.SetStringArray("flags", {});
    volume.SetInt("segment_count", 0);
    return volume;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create logical volume metadata.", e);
  }
}

void AddSegmentMeta(CDmConfigNode& logicalVolume, const CDmConfigNode& segment) {
  try {
    const auto count = logicalVolume.GetInt("segment_count");
    logicalVolume.AttachChild(segment);
    logicalVolume.SetInt("segment_count", count + 1);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to add segment metadata into logical volume [%1].",
                            logicalVolume ? logicalVolume.GetKey() : std::string(), e);
  }
}

void SetPeStart(CDmConfigNode& physicalVolume, std::uint64_t offset) {
  try {
    if (offset % kSector != 0) throw exc::runtime_exc_t("Physical extent start offset must be aligned to sector.");
    physicalVolume.SetInt("pe_start", to_int(offset / kSector, "data start"));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set PE start offset: [%1].", util::to_str(offset), e);
  }
}

CDmConfigNode CreatePhysicalVolumeMeta(const std::string& id, const std::string& name, const std::string& device,
                                       std::uint64_t deviceSizeBytes, std::uint64_t dataStartBytes,
                                       std::int64_t extentCount) {
  auto volume = new_section(name);
  volume.SetString("id", FormatLvmUuid(id));
  volume.SetStringArray("status", {"ALLOCATABLE"});
  volume.SetStringArray("flags", {});
  volume.SetString("device", device);
  volume.SetInt("dev_size", to_int(deviceSizeBytes / kSector, "device size"));
  SetPeStart(volume, dataStartBytes);
  volume.SetInt("pe_count", extentCount);
  return volume;
}

}  // namespace disklib::lin::lvm
