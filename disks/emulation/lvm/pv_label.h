// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The LVM2 label of a physical volume: one 512-byte sector at byte 512
// naming the volume and its data and metadata areas.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disks/device.h"

namespace disklib::lin::lvm::detail {

struct pv_label_layout {
  static constexpr char kLabelId[] = "LABELONE";
  static constexpr char kLabelType[] = "LVM2 001";
  static constexpr std::uint64_t kLabelOffset = 512;  // sector 1
  static constexpr std::uint64_t kLabelSector = 1;
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kIdAt = 0;
  static constexpr std::size_t kSectorAt = 8;
  static constexpr std::size_t kCrcAt = 16;
  static constexpr std::size_t kCrcFrom = 20;  // the checksum covers bytes 20..511
  static constexpr std::size_t kHeaderOffsetAt = 20;
  static constexpr std::uint32_t kHeaderOffset = 32;
  static constexpr std::size_t kTypeAt = 24;
  static constexpr std::size_t kUuidAt = 32;
  static constexpr std::size_t kUuidSize = 32;
  static constexpr std::size_t kDeviceSizeAt = 64;
  static constexpr std::size_t kAreasAt = 72;
  static constexpr std::size_t kAreaEntrySize = 16;
  // No entry may start here or later.
  static constexpr std::size_t kAreasLimit = 496;

  // What a new label describes.
  static constexpr std::uint64_t kDataStart = 1048576;
  static constexpr std::uint64_t kMetaStart = 4096;
  static constexpr std::uint64_t kMetaSize = kDataStart - kMetaStart;
};
static_assert(sizeof(pv_label_layout::kLabelId) - 1 == 8 && sizeof(pv_label_layout::kLabelType) - 1 == 8);
static_assert(pv_label_layout::kUuidAt + pv_label_layout::kUuidSize == pv_label_layout::kDeviceSizeAt);

struct SDiskArea {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class CPvLabel {
 public:
  static std::shared_ptr<CPvLabel> Create(const std::string& uuid, std::uint64_t deviceSize);

  CPvLabel(std::string uuid, std::uint64_t deviceSize, std::vector<SDiskArea> dataAreas,
           std::vector<SDiskArea> metaAreas);

  // The sector as written, checksum included.
  std::array<std::uint8_t, pv_label_layout::kSize> Build() const;
  void Store(IDevice& device) const;

  const std::string& GetUuid() const { return m_uuid; }
  const std::vector<SDiskArea>& DataAreas() const { return m_dataAreas; }
  const std::vector<SDiskArea>& MetaAreas() const { return m_metaAreas; }

 private:
  std::string m_uuid;
  std::uint64_t m_deviceSize;
  std::vector<SDiskArea> m_dataAreas;
  std::vector<SDiskArea> m_metaAreas;
};

}  // namespace disklib::lin::lvm::detail
