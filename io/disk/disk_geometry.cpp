// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/disk_geometry.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace io::disk {

// Converts byte positions to 512-byte sectors and clusters and does the range arithmetic on them.
// Ranges are half-open: the end is the first byte outside, so a range is empty when its start is
// not below its end. Regions build on the free range functions, cursors step through equal
// clusters, and the geometry takes its sector total from the checked conversion here, which throws
// on a partial sector.
std::uint64_t DiskSizeToSectors(std::uint64_t disk_size) {
  if (!IsSectorAligned(disk_size))
    throw exc::runtime_exc_t("Specified disk size is not multiple of sector size. Disk size: [%1].", disk_size);
  return BytesToSectors(disk_size);
}

bool RangesOverlap(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2) {
  // Touching ranges do not overlap: for 0..512 and 512..1024 the larger start and the smaller end
  // are both 512, so the strict comparison fails.
  return std::max(start1, start2) < std::min(eof1, eof2);
}

bool IntersectRanges(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2,
                     std::uint64_t& start, std::uint64_t& eof) {
  start = std::max(start1, start2);
  eof = std::min(eof1, eof2);
  return start < eof;
}

bool RangesAdjacent(std::uint64_t start1, std::uint64_t eof1, std::uint64_t start2, std::uint64_t eof2) {
  return eof1 == start2 || eof2 == start1;
}

sector_t& sector_t::operator--() {
  // Checked first, because an unsigned decrement of 0 would wrap to the largest sector number.
  if (m_value == 0) throw exc::runtime_exc_t("Unable to apply decrement operation to zero sector.");
  --m_value;
  return *this;
}

std::shared_ptr<region_location_t> region_location_t::Intersect(const region_location_t& other) const {
  // A placeholder, since the type has no default constructor; it is returned only after being
  // overwritten.
  region_location_t result(0, 0);
  if (!Intersect(other, result)) return nullptr;
  return std::make_shared<region_location_t>(result);
}

bool region_location_t::Intersect(const region_location_t& other, region_location_t& result) const {
  std::uint64_t start = 0;
  std::uint64_t eof = 0;
  if (!IntersectRanges(m_start, m_eof, other.m_start, other.m_eof, start, eof)) return false;
  result = region_location_t(start, eof);
  return true;
}

region_location_t region_location_t::Merge(const region_location_t& a, const region_location_t& b) {
  // Any gap between the two is included: 0..10 and 20..30 merge to 0..30.
  return region_location_t(std::min(a.m_start, b.m_start), std::max(a.m_eof, b.m_eof));
}

bool region_location_t::GetInnerCluster(cluster_location_t& cluster) const {
  try {
    // Rounds the start up and the end down, so partial sectors drop out. Region 100..1600 gives
    // first 1 and last 3, thus two sectors; 100..600 gives 1 and 1, thus none.
    const std::uint64_t first = BytesToSectorsUp(m_start);
    const std::uint64_t last = BytesToSectors(m_eof);
    if (first >= last) return false;
    cluster = cluster_location_t(first, last - first);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get inner cluster for region. Region: [%1].", ToString(), e);
  }
}

cluster_location_t region_location_t::GetOuterCluster() const {
  try {
    // The opposite rounding to GetInnerCluster: 100..1600 gives first 0 and last 4, thus four
    // sectors. An empty region in mid-sector, such as 100..100, still yields one sector.
    const std::uint64_t first = BytesToSectors(m_start);
    const std::uint64_t last = BytesToSectorsUp(m_eof);
    return cluster_location_t(first, last - first);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to get outer cluster for region. Region: [%1].", ToString(), e);
  }
}

std::string region_location_t::ToString() const {
  return "start:" + util::to_str(m_start) + ", eof:" + util::to_str(m_eof);
}

cluster_cursor_t::cluster_cursor_t(std::uint64_t offset, std::uint64_t sectors_per_cluster) : m_region(0, 0) {
  const std::uint64_t cluster_bytes = SectorsToBytes(sectors_per_cluster);
  // Rounds down to a cluster boundary. Offset 5000 with 4 sectors per cluster (2048 bytes) leaves
  // 904, so the start is 4096, which is sector 8, and the region is 4096..6144. A cluster of zero
  // sectors would divide by zero here.
  const std::uint64_t start = offset - offset % cluster_bytes;
  m_cluster = cluster_location_t(BytesToSectors(start), sectors_per_cluster);
  m_region = region_location_t(start, start + cluster_bytes);
}

cluster_cursor_t& cluster_cursor_t::Next() {
  const std::uint64_t count = m_cluster.GetSectorsCount();
  // The cluster must move first, because the region below is computed from its new offset.
  m_cluster = cluster_location_t(m_cluster.GetFirstSector().GetValue() + count, count);
  m_region = region_location_t(m_cluster.GetOffset(), m_cluster.GetOffset() + SectorsToBytes(count));
  return *this;
}

sector_data_t::sector_data_t(sector_t sector)
    : m_data(std::make_shared<cnt::array_t<char>>(kSectorSize, '\0')), m_sector(sector) {}

std::uint8_t* memory_region_t::MapOffset(std::uint64_t offset) const {
  // Ruling out offsets below the start keeps the subtraction further down from wrapping.
  if (offset < m_start)
    throw exc::runtime_exc_t(
        "Failed to map disk offset to memory location: Specified offset (%1) below region's lower bound (%2).", offset,
        m_start);
  if (offset < m_end) return m_memory + (offset - m_start);
  throw exc::runtime_exc_t(
      "Failed to map disk offset to memory location: Specified offset (%1) is higher than the region's upper bound "
      "(%2).",
      offset, m_end);
}

chs_geometry_t::chs_geometry_t(std::uint64_t disk_size)
    : m_diskSize(disk_size), m_totalSectors(DiskSizeToSectors(disk_size)) {
  // A disk this small is described as a single track: heads and cylinders keep their initial 1,
  // and the track length equals the sector count, 0 for an empty disk.
  if (m_totalSectors < 64) {
    m_sectorsPerTrack = m_totalSectors;
    return;
  }
  m_sectorsPerTrack = 63;
  const std::uint64_t tracks = m_totalSectors / 63;
  std::uint64_t best = 0;
  // Only a strictly better cover replaces an earlier head count.
  for (std::uint64_t heads = 1; heads <= 255; ++heads) {
    const std::uint64_t cylinders = tracks / heads;
    const std::uint64_t covered = cylinders * 63 * heads;
    if (covered > best) {
      m_heads = heads;
      m_cylinders = cylinders;
      best = covered;
    }
  }
}

}  // namespace io::disk
