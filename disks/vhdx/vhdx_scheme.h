// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disks/vhdx/vhdx_guid.h"

namespace disklib::vhdx::detail {

// Disk type numbers as the image's users know them.
enum class EVhdxDiskType : std::uint32_t { unknown = 0, fixed = 1, dynamic = 2, difference = 3 };

// "fixed", "dynamic", "difference"; any other number "unknown".
std::string VhdxDiskTypeText(EVhdxDiskType type);

// The layout of a VHDX image as a backup keeps it with the disk item:
//   {v7.0}:capacity:blockSize:blockCount:logicalSector:physicalSector:{guid}:type:n:run1:..:runN
// Runs alternate allocated and unallocated block counts, starting with an
// allocated one (0 when the first block is unallocated). A plain value.
class CVhdxScheme {
 public:
  static constexpr const char* kVersion = "{v7.0}";
  static constexpr std::uint64_t kDefaultBlockSize = 33554432;
  static constexpr std::uint64_t kMinBlockSize = 1048576;
  static constexpr std::uint64_t kMaxBlockSize = 268435456;

  CVhdxScheme() = default;
  // One byte per payload block, non-zero for allocated.
  CVhdxScheme(const std::vector<std::uint8_t>& blockMap, std::uint64_t payloadBlockSize, std::uint64_t capacity,
              std::uint64_t logicalSectorSize, std::uint64_t physicalSectorSize, const vhdx_guid_t& dataGuid,
              EVhdxDiskType type);

  std::string ToString() const;
  // The text is untrusted (it comes with the backup); every failure names it.
  void FromString(const std::string& text);

  // Rounded up to the logical sector size, with a warning when it was not
  // aligned. A logical sector size of 0 is refused here and wherever the
  // scheme is used, since sizes are divided by it.
  std::uint64_t GetCapacity() const;
  // A power of two in [1 MiB, 256 MiB], else 32 MiB with a warning.
  std::uint64_t GetPayloadBlockSize() const;
  // The logical sector size, refused when 0.
  std::uint64_t GetUsableLogicalSectorSize() const;

  std::uint64_t GetStoredCapacity() const { return m_capacity; }
  std::uint64_t GetStoredPayloadBlockSize() const { return m_payloadBlockSize; }
  std::uint64_t GetBlockCount() const { return m_blockCount; }
  std::uint64_t GetLogicalSectorSize() const { return m_logicalSectorSize; }
  std::uint64_t GetPhysicalSectorSize() const { return m_physicalSectorSize; }
  const vhdx_guid_t& GetDataGuid() const { return m_dataGuid; }
  EVhdxDiskType GetDiskType() const { return m_diskType; }
  const std::vector<std::uint32_t>& GetRuns() const { return m_runs; }

 private:
  std::uint64_t m_blockCount = 0;
  std::uint64_t m_payloadBlockSize = 0;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_logicalSectorSize = 0;
  std::uint64_t m_physicalSectorSize = 0;
  vhdx_guid_t m_dataGuid;
  EVhdxDiskType m_diskType = EVhdxDiskType::unknown;
  std::vector<std::uint32_t> m_runs;
};

}  // namespace disklib::vhdx::detail
