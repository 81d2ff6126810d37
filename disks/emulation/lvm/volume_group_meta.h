// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The metadata of one LVM2 volume group as text: the builders fill a tree
// with the keys of a group with one physical volume and linear logical
// volumes, in the order the lines are written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disks/emulation/lvm/dm_config.h"

namespace disklib::lin::lvm {

// Identifiers are 32 characters, written as groups of 6-4-4-4-4-4-6 joined
// by '-'.
constexpr std::size_t kLvmIdLength = 32;
std::string FormatLvmUuid(const std::string& id);

class CVolumeGroupMeta {
 public:
  static CVolumeGroupMeta CreateNew(const std::string& name, const std::string& id, std::uint64_t extentSizeBytes);
  // Empty (with a warning in the log) unless the text holds exactly one
  // volume-group section.
  static std::optional<CVolumeGroupMeta> Parse(const std::vector<std::uint8_t>& bytes);

  std::int64_t GetSeqNo() const;
  // Raises seqno by one before writing, so each serialisation is a new
  // generation of the metadata.
  std::vector<std::uint8_t> Serialize();

  void AddPhysicalVolume(const config::CDmConfigNode& section);
  void AddLogicalVolume(const config::CDmConfigNode& section);

  const config::CDmConfig& GetConfig() const { return m_config; }
  const config::CDmConfigNode& GetGroupSection() const { return m_group; }

 private:
  CVolumeGroupMeta(config::CDmConfig config, config::CDmConfigNode group)
      : m_config(std::move(config)), m_group(std::move(group)) {}

  config::CDmConfig m_config;
  config::CDmConfigNode m_group;
};

config::CDmConfigNode CreateLinearSegmentMeta(const std::string& pvName, std::int64_t startExtent,
                                              std::int64_t extentCount);
config::CDmConfigNode CreateLogicalVolumeMeta(const std::string& id, const std::string& name);
void AddSegmentMeta(config::CDmConfigNode& logicalVolume, const config::CDmConfigNode& segment);
config::CDmConfigNode CreatePhysicalVolumeMeta(const std::string& id, const std::string& name,
                                               const std::string& device, std::uint64_t deviceSizeBytes,
                                               std::uint64_t dataStartBytes, std::int64_t extentCount);
void SetPeStart(config::CDmConfigNode& physicalVolume, std::uint64_t offset);

}  // namespace disklib::lin::lvm
