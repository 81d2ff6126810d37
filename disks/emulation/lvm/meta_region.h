// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One LVM2 metadata area: a 512-byte header with the raw locations of the
// metadata texts, and the texts behind it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "disks/device.h"
#include "disks/emulation/lvm/volume_group_meta.h"

namespace disklib::lin::lvm::detail {

struct meta_region_layout {
  static constexpr std::size_t kHeaderSize = 512;
  static constexpr std::size_t kCrcAt = 0;
  static constexpr std::size_t kCrcFrom = 4;  // the checksum covers bytes 4..511
  static constexpr std::size_t kMagicAt = 4;
  static constexpr std::uint8_t kMagic[16] = {0x20, 0x4C, 0x56, 0x4D, 0x32, 0x20, 0x78, 0x5B,
                                               0x35, 0x41, 0x25, 0x72, 0x30, 0x4E, 0x2A, 0x3E};
  static constexpr std::size_t kVersionAt = 20;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kStartAt = 24;
  static constexpr std::size_t kSizeAt = 32;
  static constexpr std::size_t kRecordsAt = 40;
  static constexpr std::size_t kRecordSize = 24;  // offset 8, size 8, checksum 4, flags 4
  // The text goes right behind the header.
  static constexpr std::uint64_t kTextOffset = kHeaderSize;
};

struct SRawLocation {
  std::uint64_t offset = 0;  // from the area start
  std::uint64_t size = 0;
  std::uint32_t checksum = 0;
  std::uint32_t flags = 0;
};

class CMetaRegion {
 public:
  // Writes the header of an empty area.
  static std::shared_ptr<CMetaRegion> Create(std::shared_ptr<IDevice> device, std::uint64_t start, std::uint64_t size);

  CMetaRegion(std::shared_ptr<IDevice> device, std::uint64_t start, std::uint64_t size)
      : m_device(std::move(device)), m_start(start), m_size(size) {}

  std::array<std::uint8_t, meta_region_layout::kHeaderSize> BuildHeader() const;
  void WriteHeader();
  // The texts whose checksums hold; a record that fails is skipped with a
  // warning, and only an area of which every record fails is an error.
  std::vector<std::vector<std::uint8_t>> ReadRecords();
  std::shared_ptr<CVolumeGroupMeta> ReadBest();

  std::uint64_t GetStart() const { return m_start; }
  std::uint64_t GetSize() const { return m_size; }
  std::vector<SRawLocation>& Records() { return m_records; }

 private:
  std::shared_ptr<IDevice> m_device;
  std::uint64_t m_start;
  std::uint64_t m_size;
  std::vector<SRawLocation> m_records;
};

}  // namespace disklib::lin::lvm::detail
