// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "disks/vhdx/vhdx_partition.h"

namespace disklib::vhdx::region {

// Which MiB of an image file are in use: bit k mod 8 of byte k / 8 for MiB k.
// Built at open from the header area, the log, the regions and the BAT.
class CVhdxStorageMap {
 public:
  static constexpr std::uint64_t kUnit = 1048576;

  explicit CVhdxStorageMap(std::uint64_t totalLength);

  // A range reaching past the total length is refused: the map's caller
  // takes it from the image, whose tables then do not fit the file.
  void SetAsUsed(std::uint64_t offset, std::uint64_t length);
  // Only the part inside the total length is looked at.
  bool IsAreaFree(std::uint64_t offset, std::uint64_t length) const;
  bool IsUsed(std::uint64_t unit) const { return (m_bits[unit / 8] >> (unit % 8) & 1) != 0; }

  std::uint64_t GetTotalLength() const { return m_totalLength; }
  const std::vector<std::uint8_t>& GetBits() const { return m_bits; }

 private:
  static void CheckAlignment(const char* operation, std::uint64_t offset, std::uint64_t length);

  std::uint64_t m_totalLength;
  std::vector<std::uint8_t> m_bits;
};

class IVhdxLastFileOffsetHolder {
 public:
  virtual ~IVhdxLastFileOffsetHolder() = default;
  virtual std::uint64_t GetLastFileOffset() const = 0;
};

// Hands out file space of a writable image: the smallest indexed hole that
// fits (zero-filled, since it may hold stale data), else space at the end.
// No lock: the disk lets one request at a time use it.
class CVhdxStorageAllocator {
 public:
  class CLastFileOffsetHolder : public IVhdxLastFileOffsetHolder {
   public:
    std::uint64_t GetLastFileOffset() const override { return value; }
    std::uint64_t value = 0;
  };

  struct area_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  CVhdxStorageAllocator(const CVhdxStorageMap& map, base::partition_ptr_t file);

  std::uint64_t Allocate(std::uint64_t size);
  void Reserve(std::uint64_t offset, std::uint64_t size);

  std::shared_ptr<IVhdxLastFileOffsetHolder> GetLastFileOffsetHolder() const { return m_holder; }
  std::uint64_t GetLastFileOffset() const { return m_holder->value; }
  // Keyed by size in MiB; one area per size.
  const std::map<std::uint32_t, area_t>& GetFreeAreas() const { return m_free; }

 private:
  void AddFreeArea(const area_t& area);

  std::shared_ptr<CLastFileOffsetHolder> m_holder;
  base::partition_ptr_t m_file;
  std::vector<std::uint8_t> m_zeroes;
  std::map<std::uint32_t, area_t> m_free;
};

using storage_allocator_ptr_t = std::shared_ptr<CVhdxStorageAllocator>;

}  // namespace disklib::vhdx::region
