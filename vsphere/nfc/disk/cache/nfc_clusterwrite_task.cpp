// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/cache/nfc_clusterwrite_task.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"

namespace nfc::disk::cache {

using io::disk::kSectorSize;

// Turns pending disk data into a write of whole sectors, sent either from the caller's own memory
// or from a held image. The cached kind fixes its outer cluster at construction and names the edge
// sectors whose missing bytes must come from the disk. Its data is complete only after each of
// those sectors went through fill_sector. The last sector is taken from end - 1 because the end is
// exclusive: with 512-byte sectors, an end of 512 gives sector 0 and 513 gives sector 1.
std::uint64_t last_region_sector(std::uint64_t end) {
  if (end == 0) throw ::exc::runtime_exc_t("Region is empty. Cannot get last region sector.");
  return (end - 1) / kSectorSize;
}

nfc_direct_clusterwrite_task_t::nfc_direct_clusterwrite_task_t(std::uint64_t offset, std::uint64_t size,
                                                               const char* data)
    : m_data(data) {
  try {
    // The cluster counts in sectors and cannot hold a byte remainder, so both values are checked
    // before they are converted.
    if (!io::disk::IsSectorAligned(offset)) throw ::exc::runtime_exc_t("Chunk offset is not sector aligned.");
    if (!io::disk::IsSectorAligned(size)) throw ::exc::runtime_exc_t("Specified chunk is not sector aligned.");
    m_cluster = std::make_shared<io::disk::cluster_location_t>(io::disk::BytesToSectors(offset),
                                                               io::disk::BytesToSectors(size));
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Unable to initialize non-cached disk write task. Data start offset: [%1]. Data size: [%2].", offset, size, e);
  }
}

nfc_cached_clusterwrite_task_t::nfc_cached_clusterwrite_task_t(const std::shared_ptr<nfc_diskregion_img_t>& image)
    : m_image(image) {
  try {
    m_cluster = image->get_boundary().GetOuterCluster();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to initialize cached disk write task. Data start offset: [%1]. Data size: [%2].",
                            image->start(), image->end() - image->start(), e);
  }
}

const char* nfc_cached_clusterwrite_task_t::get_data() const {
  // Addressed by the cluster, not by the image's start, so the pointer is the same before and
  // after the head is filled.
  return m_image->get_area()->get_address(m_cluster.GetOffset());
}

void nfc_cached_clusterwrite_task_t::get_sectors_to_read(std::set<std::uint64_t>& sectors) const {
  sectors.clear();
  if (!io::disk::IsSectorAligned(m_image->start())) sectors.insert(m_cluster.GetFirstSector().GetValue());
  // When both ends fall into one sector the set keeps it once: [700,900) with 512-byte sectors
  // asks only for sector 1.
  if (!io::disk::IsSectorAligned(m_image->end())) sectors.insert(last_region_sector(m_image->end()));
}

void nfc_cached_clusterwrite_task_t::fill_sector(const io::disk::sector_data_t& sector) {
  std::uint64_t start = m_image->start();
  const std::uint64_t end = m_image->end();
  const std::uint64_t number = sector.GetSector().GetValue();
  if (!io::disk::IsSectorAligned(start) && number == m_cluster.GetFirstSector().GetValue()) {
    const std::uint64_t head = start % kSectorSize;
    const std::uint64_t clusterStart = m_cluster.GetOffset();
    m_image->check_inside(clusterStart, end);
    std::memcpy(m_image->get_area()->get_address(clusterStart), sector.GetData(), head);
    m_image->set_boundary(clusterStart, end);
    // The tail step below passes this start to set_boundary; with the old value it would undo the
    // head just added.
    start = clusterStart;
  }
  if (!io::disk::IsSectorAligned(end) && number == last_region_sector(end)) {
    // With 512-byte sectors an end of 900 leaves 388 held bytes in the last sector, and the 124
    // bytes up to 1024 come from the disk.
    const std::uint64_t r = end % kSectorSize;
    const std::uint64_t tailEnd = end + kSectorSize - r;
    m_image->check_inside(start, tailEnd);
    std::memcpy(m_image->get_area()->get_address(end), sector.GetData() + r, kSectorSize - r);
    m_image->set_boundary(start, tailEnd);
  }
}

}  // namespace nfc::disk::cache
