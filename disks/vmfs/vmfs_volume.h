// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which local device holds each VMFS logical volume of a datastore: every
// VMFS volume carries a volume information block with its LVID, found at
// 1 MiB from the volume's start (or at 2, 4 or 8 times that).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_block_info.h"

namespace disklib::vmfs_san {

// The volume information block, in the order of its bytes.
namespace vib {
inline constexpr std::size_t kSize = 512;
inline constexpr std::uint32_t kMagic = 0xC001D00D;
inline constexpr std::size_t kMagicAt = 0x00;
inline constexpr std::size_t kVersionAt = 0x04;
inline constexpr std::size_t kLunAt = 0x0E;
inline constexpr std::size_t kNameAt = 0x12;
inline constexpr std::size_t kNameSize = 28;
inline constexpr std::size_t kSizeAt = 0x5F;
inline constexpr std::size_t kLvidAt = 0x82;
static_assert(kLvidAt + sizeof(lvid_t) <= kSize);
// The probes lie at (base + kProbeUnit) × 1, 2, 4 and 8.
inline constexpr std::uint64_t kProbeUnit = 1048576;
}  // namespace vib

// Partition types of a VMFS volume.
inline constexpr std::uint8_t kVmfsMbrType = 0xFB;
// AA31E02A-400F-11DB-9590-000C2911D1B8 as stored in a GPT entry.
inline constexpr std::array<std::uint8_t, 16> kVmfsGptType = {0x2a, 0xe0, 0x31, 0xaa, 0x0f, 0x40, 0xdb, 0x11,
                                                              0x95, 0x90, 0x00, 0x0c, 0x29, 0x11, 0xd1, 0xb8};

// True with the LVID when one of the four probes from base carries the
// magic. Probes past the device's end carry nothing.
bool ReadVmfsVolumeInfo(IDevice& device, std::uint64_t base, lvid_t& lvid);
// Byte offset of the first VMFS partition; "Unable to recognize VMFS partition." without one.
std::uint64_t FindVmfsPartitionStart(const std::shared_ptr<IDevice>& device);

using lvid_device_map_t = std::map<lvid_t, std::string>;

// The LVID of each path's device (opened read-only and synchronously, closed
// before the next); an LVID found twice keeps its first path.
lvid_device_map_t MapLvidsToDevices(const std::vector<std::string>& paths, const lun_opener_t& opener);
// MapLvidsToDevices, tried "DiskLvidRetryCount" times "DiskLvidRetryTimeoutMs"
// apart; the last failure is passed on. No attempt at all gives an empty map.
lvid_device_map_t EnumerateExtents(const std::vector<std::string>& paths, const lun_opener_t& opener);

}  // namespace disklib::vmfs_san
