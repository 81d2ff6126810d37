// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"

// Addressing a disk in 512-byte sectors. All numbers are unsigned 64-bit;
// every comparison is unsigned. No state beyond the fields, no locks.
namespace io::disk {

inline constexpr std::uint64_t kSectorSize = 512;

inline std::uint64_t AlignDownToSector(std::uint64_t value) { return value & ~(kSectorSize - 1); }
inline std::uint64_t AlignUpToSector(std::uint64_t value) {
  return value % kSectorSize == 0 ? value : AlignDownToSector(value) + kSectorSize;
}
inline std::uint64_t BytesToSectors(std::uint64_t bytes) { return bytes / kSectorSize; }
inline std::uint64_t BytesToSectorsUp(std::uint64_t bytes) {
  return bytes / kSectorSize + (bytes % kSectorSize != 0 ? 1 : 0);
}
inline std::uint64_t SectorsToBytes(std::uint64_t sectors) { return sectors * kSectorSize; }
inline bool IsSectorAligned(std::uint64_t value) { return value % kSectorSize == 0; }
// Refuses a size that is not a whole number of sectors.
std::uint64_t DiskSizeToSectors(std::uint64_t disk_size);
inline std::uint64_t SectorsDistance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }
// The offset within its sector, and the bytes from there to the sector's end.
inline void SplitSectorOffset(std::uint64_t offset, std::uint64_t& in_sector, std::uint64_t& to_end) {
  in_sector = offset % kSectorSize;
  to_end = kSectorSize - in_sector;
}
bool RangesOverlap(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2);
// Writes the intersection even when it is empty; true when it is not.
bool IntersectRanges(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2,
                     std::uint64_t& start, std::uint64_t& eof);
bool RangesAdjacent(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2);
// An address in one buffer moved to the same place in another.
template <class T, class U>
T* RebasePointer(const U* old_base, const U* address, T* new_base) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(new_base) +
                              (reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(old_base)));
}

class sector_t {
 public:
  sector_t(std::uint64_t value = 0) : m_value(value) {}
  std::uint64_t GetValue() const { return m_value; }
  bool operator<(const sector_t& other) const { return m_value < other.m_value; }
  bool operator==(const sector_t& other) const { return m_value == other.m_value; }
  bool operator!=(const sector_t& other) const { return m_value != other.m_value; }
  // Sector 0 cannot be decremented: it throws and stays 0.
  sector_t& operator--();

 private:
  std::uint64_t m_value;
};

// A run of whole sectors.
class cluster_location_t {
 public:
  cluster_location_t() = default;
  cluster_location_t(sector_t first, std::uint64_t count) : m_first(first), m_count(count) {}

  const sector_t& GetFirstSector() const { return m_first; }
  sector_t& GetFirstSector() { return m_first; }
  std::uint64_t GetSectorsCount() const { return m_count; }
  std::uint64_t GetOffset() const { return SectorsToBytes(m_first.GetValue()); }
  std::uint64_t GetSize() const { return SectorsToBytes(m_count); }
  std::uint64_t GetEndOffset() const { return GetOffset() + GetSize(); }

 private:
  sector_t m_first;
  std::uint64_t m_count = 0;
};

// Bytes from start up to eof (exclusive); nothing checks start <= eof.
class region_location_t {
 public:
  region_location_t(std::uint64_t start, std::uint64_t eof) : m_start(start), m_eof(eof) {}

  std::uint64_t GetStart() const { return m_start; }
  std::uint64_t GetEof() const { return m_eof; }
  std::uint64_t GetSize() const { return SectorsDistance(m_eof, m_start); }
  bool Contains(const region_location_t& other) const { return m_start <= other.m_start && other.m_eof <= m_eof; }
  bool Contains(std::uint64_t offset) const { return m_start <= offset && offset < m_eof; }
  // Empty when the regions do not overlap.
  std::shared_ptr<region_location_t> Intersect(const region_location_t& other) const;
  // Writes the output only when the intersection is not empty.
  bool Intersect(const region_location_t& other, region_location_t& result) const;
  // The hull of two regions.
  static region_location_t Merge(const region_location_t& a, const region_location_t& b);
  // The whole sectors inside the region; false (output untouched) when none.
  bool GetInnerCluster(cluster_location_t& cluster) const;
  // The sectors the region touches.
  cluster_location_t GetOuterCluster() const;
  // "start:<start>, eof:<eof>".
  std::string ToString() const;

 private:
  std::uint64_t m_start;
  std::uint64_t m_eof;
};

// A cluster of sectors aligned to its own size from offset 0, with the same
// bytes as a region.
class cluster_cursor_t {
 public:
  // The cluster holding `offset`; `sectors_per_cluster` must be at least 1.
  cluster_cursor_t(std::uint64_t offset, std::uint64_t sectors_per_cluster);

  const cluster_location_t& GetCluster() const { return m_cluster; }
  const region_location_t& GetRegion() const { return m_region; }
  std::uint64_t GetStart() const { return m_region.GetStart(); }
  std::uint64_t GetEof() const { return m_region.GetEof(); }
  // The following cluster of the same size.
  cluster_cursor_t& Next();

 private:
  cluster_location_t m_cluster;
  region_location_t m_region;
};

// One sector with its 512 bytes (zero at creation); copies share the bytes.
class sector_data_t {
 public:
  explicit sector_data_t(sector_t sector);

  sector_t GetSector() const { return m_sector; }
  const char* GetData() const { return m_data->empty() ? nullptr : m_data->data(); }
  char* GetData() { return m_data->empty() ? nullptr : m_data->data(); }
  std::uint64_t GetSize() const { return kSectorSize; }
  std::uint64_t GetOffset() const { return SectorsToBytes(m_sector.GetValue()); }
  std::uint64_t GetEndOffset() const { return GetOffset() + kSectorSize; }

 private:
  std::shared_ptr<cnt::array_t<char>> m_data;
  sector_t m_sector;
};

// A stretch of a disk laid onto a memory buffer.
class memory_region_t {
 public:
  memory_region_t(void* memory, std::uint64_t length, std::uint64_t start_offset)
      : m_memory(static_cast<std::uint8_t*>(memory)),
        m_start(start_offset),
        m_end(start_offset + length),
        m_length(length) {}

  std::uint64_t GetStartOffset() const { return m_start; }
  std::uint64_t GetEndOffset() const { return m_end; }
  // The buffer address of a disk offset inside the region (the end is outside).
  std::uint8_t* MapOffset(std::uint64_t offset) const;

 private:
  std::uint8_t* m_memory;
  std::uint64_t m_start;
  std::uint64_t m_end;
  std::uint64_t m_length;
};

// The cylinder / head / sector fit written into virtual-disk descriptors.
class chs_geometry_t {
 public:
  explicit chs_geometry_t(std::uint64_t disk_size);

  std::uint64_t GetDiskSize() const { return m_diskSize; }
  std::uint64_t GetTotalSectors() const { return m_totalSectors; }
  std::uint64_t GetHeads() const { return m_heads; }
  std::uint64_t GetSectorsPerTrack() const { return m_sectorsPerTrack; }
  std::uint64_t GetCylinders() const { return m_cylinders; }

 private:
  std::uint64_t m_diskSize;
  std::uint64_t m_totalSectors;
  std::uint64_t m_heads = 1;
  std::uint64_t m_sectorsPerTrack = 0;
  std::uint64_t m_cylinders = 1;
};

}  // namespace io::disk
