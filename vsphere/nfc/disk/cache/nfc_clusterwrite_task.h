// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "io/disk/disk_geometry.h"

namespace nfc::disk::cache {

class nfc_diskregion_img_t;

// One write of whole sectors: the cluster, where its bytes are, and the
// sectors that must be read from the disk first to complete it.
class nfc_clusterwrite_task_t {
 public:
  virtual ~nfc_clusterwrite_task_t() = default;

  virtual io::disk::cluster_location_t get_cluster() const = 0;
  virtual const char* get_data() const = 0;
  // Empties the set, then adds the sectors to read before the write.
  virtual void get_sectors_to_read(std::set<std::uint64_t>& sectors) const = 0;
  virtual void fill_sector(const io::disk::sector_data_t& sector) = 0;
};

// A sector-aligned part of a caller's write, sent from the caller's data
// (not owned: valid while that write runs).
class nfc_direct_clusterwrite_task_t : public nfc_clusterwrite_task_t {
 public:
  nfc_direct_clusterwrite_task_t(std::uint64_t offset, std::uint64_t size, const char* data);

  io::disk::cluster_location_t get_cluster() const override { return *m_cluster; }
  const char* get_data() const override { return m_data; }
  void get_sectors_to_read(std::set<std::uint64_t>& sectors) const override { sectors.clear(); }
  void fill_sector(const io::disk::sector_data_t&) override {}

 private:
  const char* m_data;
  std::shared_ptr<io::disk::cluster_location_t> m_cluster;
};

// A held region image completed to whole sectors: the missing head of its
// first and tail of its last sector are filled from what was read.
class nfc_cached_clusterwrite_task_t : public nfc_clusterwrite_task_t {
 public:
  explicit nfc_cached_clusterwrite_task_t(const std::shared_ptr<nfc_diskregion_img_t>& image);

  io::disk::cluster_location_t get_cluster() const override { return m_cluster; }
  const char* get_data() const override;
  void get_sectors_to_read(std::set<std::uint64_t>& sectors) const override;
  void fill_sector(const io::disk::sector_data_t& sector) override;

 private:
  std::shared_ptr<nfc_diskregion_img_t> m_image;
  io::disk::cluster_location_t m_cluster;
};

// The last sector of a region ending at `end`; an end of 0 has none.
std::uint64_t last_region_sector(std::uint64_t end);

}  // namespace nfc::disk::cache
