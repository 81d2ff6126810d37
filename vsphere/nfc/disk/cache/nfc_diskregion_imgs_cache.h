// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nfc::disk::cache {

class nfc_diskregion_img_t;
class nfc_diskregion_imgs_memheap_t;

// Ready step: a held region's whole 128 KiB steps from its first sector are
// written at once, the rest waits for the next write.
constexpr std::uint64_t nfc_region_ready_step = 131072;

// The write-combining store of the disk cache: bytes accepted and not yet
// written, as non-overlapping region images in the order they are written
// out. A failed store or reset leaves the store as it was. One caller at a
// time; no lock.
class nfc_diskregion_imgs_cache_t {
 public:
  struct region_rec_t {
    std::shared_ptr<nfc_diskregion_img_t> image;
    bool ready = false;
  };
  using records_t = std::vector<std::shared_ptr<region_rec_t>>;

  explicit nfc_diskregion_imgs_cache_t(std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap = nullptr);

  // Holds [start, end) from `data`, merged with every held region it touches
  // or overlaps (the newest bytes win); every other record becomes ready.
  void store(std::uint64_t start, std::uint64_t end, const void* data);
  // Drops what is held inside [start, end).
  void reset(std::uint64_t start, std::uint64_t end);
  // Copies what is held inside [start, end) over `buffer`, which stands for that range.
  void apply(std::uint64_t start, std::uint64_t end, void* buffer) const;
  std::shared_ptr<nfc_diskregion_img_t> pick(bool readyOnly) const;
  void remove_picked(bool readyOnly);
  // Appends one record for the image, or two when it spans whole ready steps
  // and more (the image is split at the last step).
  void classify(const std::shared_ptr<nfc_diskregion_img_t>& image, records_t& list) const;

  const records_t& records() const { return m_records; }
  const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& get_heap() const { return m_heap; }

 private:
  struct planned_t {
    std::shared_ptr<nfc_diskregion_img_t> image;
    std::uint64_t start;
    std::uint64_t end;
    bool ready;
  };
  // Every object a classification needs is made here; nothing is changed.
  void plan_classify(const std::shared_ptr<nfc_diskregion_img_t>& image, std::uint64_t start, std::uint64_t end,
                     std::vector<planned_t>& plan) const;
  // Cannot fail: sets the planned boundaries and fills `out` with records made beforehand.
  static void commit_plan(const std::vector<planned_t>& plan, const records_t& made, records_t& out);
  static records_t make_records(const std::vector<planned_t>& plan);
  records_t::const_iterator find_picked(bool readyOnly) const;

  records_t m_records;
  std::shared_ptr<nfc_diskregion_imgs_memheap_t> m_heap;
};

}  // namespace nfc::disk::cache
