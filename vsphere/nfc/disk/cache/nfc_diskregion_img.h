// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "io/disk/disk_geometry.h"

namespace nfc::disk::cache {

using region_bytes_t = std::vector<char>;

class nfc_diskregion_img_prealloc_t;
class nfc_diskregion_img_t;

// Memory blocks of released areas, kept for the next area (first fit,
// oldest first). New blocks are zero-filled, reused ones hold old bytes.
// Images inside an existing area are made here too, so that every
// allocation of the region store has one place where it can fail.
class nfc_diskregion_imgs_memheap_t {
 public:
  virtual ~nfc_diskregion_imgs_memheap_t() = default;

  // A block of at least `length` bytes.
  virtual std::shared_ptr<region_bytes_t> take(std::uint64_t length);
  void give_back(const std::shared_ptr<region_bytes_t>& block);
  virtual std::shared_ptr<nfc_diskregion_img_t> make_image(std::uint64_t start, std::uint64_t end,
                                                           const std::shared_ptr<nfc_diskregion_img_prealloc_t>& area);

  std::size_t free_blocks() const { return m_free.size(); }

 private:
  std::list<std::shared_ptr<region_bytes_t>> m_free;
};

// A sector-aligned stretch of the disk laid onto one heap block; images of
// the region store live in it and may grow inside it without copies.
class nfc_diskregion_img_prealloc_t {
 public:
  nfc_diskregion_img_prealloc_t(const io::disk::cluster_location_t& cluster,
                                const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& heap);
  // Gives the block back to the heap.
  ~nfc_diskregion_img_prealloc_t();
  nfc_diskregion_img_prealloc_t(const nfc_diskregion_img_prealloc_t&) = delete;
  nfc_diskregion_img_prealloc_t& operator=(const nfc_diskregion_img_prealloc_t&) = delete;

  // The memory of a disk offset in [start, end] (the end itself is allowed).
  char* get_address(std::uint64_t offset) const;
  const io::disk::region_location_t& get_boundary() const { return m_boundary; }
  const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& get_heap() const { return m_heap; }

  // The sectors an area for an image of [start, end) covers: from the image's
  // first sector, its outer sectors rounded up to 256 and 256 more.
  static io::disk::cluster_location_t area_for(std::uint64_t start, std::uint64_t end);

 private:
  io::disk::region_location_t m_boundary{0, 0};
  std::shared_ptr<region_bytes_t> m_memory;
  std::shared_ptr<nfc_diskregion_imgs_memheap_t> m_heap;
};

// The bytes held for [start, end) of the disk, a window onto an area that
// it may share with other images after a split.
class nfc_diskregion_img_t {
 public:
  nfc_diskregion_img_t(std::uint64_t start, std::uint64_t end,
                       const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& heap);
  nfc_diskregion_img_t(std::uint64_t start, std::uint64_t end,
                       const std::shared_ptr<nfc_diskregion_img_prealloc_t>& area);

  const io::disk::region_location_t& get_boundary() const { return m_boundary; }
  std::uint64_t start() const { return m_boundary.GetStart(); }
  std::uint64_t end() const { return m_boundary.GetEof(); }
  const std::shared_ptr<nfc_diskregion_img_prealloc_t>& get_area() const { return m_area; }

  char* get_memory() const;
  void check_inside(std::uint64_t start, std::uint64_t end) const;
  bool fits(std::uint64_t start, std::uint64_t end) const;
  void read(std::uint64_t offset, std::uint64_t length, void* destination) const;
  void write(std::uint64_t offset, std::uint64_t length, const void* source);
  void set_boundary(std::uint64_t start, std::uint64_t end);
  // This image keeps [start, point); the returned one holds [point, end) in the same area.
  std::shared_ptr<nfc_diskregion_img_t> split(std::uint64_t point);

 private:
  io::disk::region_location_t m_boundary;
  std::shared_ptr<nfc_diskregion_img_prealloc_t> m_area;
};

}  // namespace nfc::disk::cache
