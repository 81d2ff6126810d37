// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace nfc {

class nfc_msg_t;

namespace disk {

// The geometry of a disk opened through NFC; all zero until the disk is open.
class nfc_disk_geometry_t {
 public:
  nfc_disk_geometry_t() = default;

  // The fields of a DISK_OPEN_REPLY block, as it holds them: the size is the
  // u64 at offset 4 (not 8-aligned), the four u32 at 12, 16, 20 and 24.
  void load_from_reply(const nfc_msg_t& reply);

  std::uint64_t disk_size() const { return m_diskSize; }
  std::uint32_t bytes_per_sector() const { return m_bytesPerSector; }
  std::uint32_t cylinders() const { return m_cylinders; }
  std::uint32_t heads() const { return m_heads; }
  std::uint32_t sectors_per_track() const { return m_sectorsPerTrack; }

 private:
  std::uint64_t m_diskSize = 0;
  std::uint32_t m_bytesPerSector = 0;
  std::uint32_t m_cylinders = 0;
  std::uint32_t m_heads = 0;
  std::uint32_t m_sectorsPerTrack = 0;
};

}  // namespace disk
}  // namespace nfc
