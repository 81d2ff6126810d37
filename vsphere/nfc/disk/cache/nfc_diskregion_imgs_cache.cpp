// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/cache/nfc_diskregion_imgs_cache.h"

#include <algorithm>
#include <cstring>

#include "core/exc/rethrow.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"

namespace nfc::disk::cache {
namespace {

// Combines small writes into larger regions, trims them when part of their range is dropped, and
// lays them over data read from the disk. Both store and reset work in two phases: first they
// collect the untouched records and make all new images and records, then they move boundaries and
// swap the list in. A region that is changed is classified again, which decides whether it is
// ready or must wait. Writing out takes pick, the write itself and then remove_picked, with the
// same flag and no change to the store in between.
bool regions_intersect(std::uint64_t s1, std::uint64_t e1, std::uint64_t s2, std::uint64_t e2) {
  return std::max(s1, s2) < std::min(e1, e2);
}

// Regions that only touch count as connected but do not intersect: [0,512) and [512,1024) are
// merged by store, while a reset of one leaves the other alone.
bool regions_connected(std::uint64_t s1, std::uint64_t e1, std::uint64_t s2, std::uint64_t e2) {
  return regions_intersect(s1, e1, s2, e2) || e1 == s2 || s1 == e2;
}

// The area memory of a disk offset the image's area is known to cover.
char* area_byte(const nfc_diskregion_img_t& image, std::uint64_t offset) {
  return image.get_area()->get_address(offset);
}

}  // namespace

nfc_diskregion_imgs_cache_t::nfc_diskregion_imgs_cache_t(std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap)
    : m_heap(heap ? std::move(heap) : std::make_shared<nfc_diskregion_imgs_memheap_t>()) {}

void nfc_diskregion_imgs_cache_t::plan_classify(const std::shared_ptr<nfc_diskregion_img_t>& image, std::uint64_t start,
                                                std::uint64_t end, std::vector<planned_t>& plan) const {
  if (end - start < nfc_region_ready_step) {
    plan.push_back({image, start, end, false});
    return;
  }
  const std::uint64_t aligned = io::disk::AlignDownToSector(start);
  // Steps are counted from the start of the first sector, so that the cut falls on a sector
  // boundary and the two parts never share a sector. For [100,300000) with 512-byte sectors the
  // cut is at 262144: [100,262144) is ready and the last 37856 bytes wait. At least one step
  // always fits here, because the region itself is no shorter than a step.
  const std::uint64_t k = aligned + (end - aligned) / nfc_region_ready_step * nfc_region_ready_step;
  if (k == end) {
    plan.push_back({image, start, end, true});
    return;
  }
  // The tail is made in the same area before anything changes.
  auto tail = image->get_area()->get_heap()->make_image(k, end, image->get_area());
  plan.push_back({image, start, k, true});
  plan.push_back({tail, k, end, false});
}

// Allocates, so it has to run before the first boundary is moved.
nfc_diskregion_imgs_cache_t::records_t nfc_diskregion_imgs_cache_t::make_records(const std::vector<planned_t>& plan) {
  records_t made;
  made.reserve(plan.size());
  for (const auto& p : plan) made.push_back(std::make_shared<region_rec_t>(region_rec_t{p.image, p.ready}));
  return made;
}

void nfc_diskregion_imgs_cache_t::commit_plan(const std::vector<planned_t>& plan, const records_t& made,
                                              records_t& out) {
  for (const auto& p : plan) p.image->set_boundary(p.start, p.end);
  // The caller must have reserved room for these records, otherwise the insert could allocate and
  // fail after the boundaries were already changed.
  out.insert(out.end(), made.begin(), made.end());
}

void nfc_diskregion_imgs_cache_t::classify(const std::shared_ptr<nfc_diskregion_img_t>& image, records_t& list) const {
  std::vector<planned_t> plan;
  plan_classify(image, image->start(), image->end(), plan);
  const records_t made = make_records(plan);
  list.reserve(list.size() + made.size());
  commit_plan(plan, made, list);
}

// Merging goes one hop only. With [0,131072) ready and [131072,140000) waiting, storing
// [140000,150000) merges with the waiting part into [131072,150000); the ready record touches that
// result but not the new range, so it stays separate.
void nfc_diskregion_imgs_cache_t::store(std::uint64_t start, std::uint64_t end, const void* data) {
  try {
    if (start > end) throw ::exc::runtime_exc_t("The region ends before it starts.");
    if (start == end) return;
    // Everything is prepared first and the store changed only at the end, so
    // a failure keeps every held byte and every flag as it was.
    std::uint64_t mergedStart = start;
    std::uint64_t mergedEnd = end;
    std::vector<std::shared_ptr<nfc_diskregion_img_t>> merge;
    records_t kept;
    // The merged region becomes at most two records, a ready part and a waiting tail, so the later
    // insert needs no allocation.
    kept.reserve(m_records.size() + 2);
    for (const auto& record : m_records) {
      const auto& image = record->image;
      if (!regions_connected(start, end, image->start(), image->end())) {
        kept.push_back(record);
        continue;
      }
      merge.push_back(image);
      mergedStart = std::min(mergedStart, image->start());
      mergedEnd = std::max(mergedEnd, image->end());
    }

    std::shared_ptr<nfc_diskregion_img_t> target;
    std::vector<planned_t> plan;
    try {
      // An image whose area already covers the merged range becomes the target, which saves a new
      // block and the copy of its own bytes. It leaves the merge list because its bytes are
      // already in place.
      const auto reuse = std::find_if(merge.begin(), merge.end(),
                                      [&](const auto& image) { return image->fits(mergedStart, mergedEnd); });
      if (reuse != merge.end()) {
        target = *reuse;
        merge.erase(reuse);
      } else {
        target = std::make_shared<nfc_diskregion_img_t>(mergedStart, mergedEnd, m_heap);
      }
      // The target still has its old window here; planning uses only the range passed in and the
      // area, which covers it.
      plan_classify(target, mergedStart, mergedEnd, plan);
    } catch (const std::exception& e) {
      ::exc::rethrow_with_trace("Unable to merge connected regions. Boundary: [%1,%2]", start, end, e);
    }
    const records_t made = make_records(plan);

    // Nothing below can fail.
    target->set_boundary(mergedStart, mergedEnd);
    for (const auto& image : merge) {
      if (image->end() > image->start()) {
        // A merged image may share the target's area, and then source and destination are the same
        // address, which memmove allows and memcpy does not.
        std::memmove(area_byte(*target, image->start()), area_byte(*image, image->start()),
                     image->end() - image->start());
      }
    }
    // Copied after the older images, so the new bytes replace held ones wherever the two overlap.
    std::memcpy(area_byte(*target, start), data, end - start);
    // Must come before commit_plan adds the new records, or the tail that should wait for the next
    // write would be marked ready as well.
    for (const auto& record : kept) record->ready = true;
    commit_plan(plan, made, kept);
    m_records.swap(kept);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to store in cache modified disk region. Region: [%1, %2].", start, end, e);
  }
}

// Regions wholly inside the range land in neither list and so disappear with the swap. An empty
// range intersects nothing and drops nothing.
void nfc_diskregion_imgs_cache_t::reset(std::uint64_t start, std::uint64_t end) {
  try {
    records_t kept;
    // The range can leave at most two remainders, either side of one region or one from each of
    // two regions, and each remainder becomes at most two records.
    kept.reserve(m_records.size() + 4);
    std::vector<planned_t> plan;
    for (const auto& record : m_records) {
      const auto& image = record->image;
      const std::uint64_t rs = image->start();
      const std::uint64_t re = image->end();
      if (!regions_intersect(rs, re, start, end)) {
        kept.push_back(record);
        continue;
      }
      const std::uint64_t is = std::max(rs, start);
      const std::uint64_t ie = std::min(re, end);
      if (rs < is && ie < re) {
        // Cutting out the middle leaves two windows, so the right one needs its own image:
        // resetting [1024,2048) in [0,4096) gives a new image for [2048,4096) and keeps the old
        // one for [0,1024), both in the same area.
        auto right = image->get_area()->get_heap()->make_image(ie, re, image->get_area());
        plan_classify(right, ie, re, plan);
        plan_classify(image, rs, is, plan);
      } else if (ie < re) {
        plan_classify(image, ie, re, plan);
      } else if (rs < is) {
        // A remainder shorter than a ready step goes back to waiting, even if its record was ready
        // before.
        plan_classify(image, rs, is, plan);
      }
    }
    const records_t made = make_records(plan);
    commit_plan(plan, made, kept);
    m_records.swap(kept);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to reset cached disk chunks that intersects with the specified region: [%1, %2].",
                              start, end, e);
  }
}

void nfc_diskregion_imgs_cache_t::apply(std::uint64_t start, std::uint64_t end, void* buffer) const {
  try {
    for (const auto& record : m_records) {
      const auto& image = record->image;
      const std::uint64_t is = std::max(image->start(), start);
      const std::uint64_t ie = std::min(image->end(), end);
      if (is >= ie) continue;
      // Bytes that are not held stay as the caller read them. For a buffer standing for
      // [65536,131072), a held [60000,70000) puts its last 4464 bytes at the start of the buffer.
      image->read(is, ie - is, static_cast<char*>(buffer) + (is - start));
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace(
        "Unable to bring disk region image in balance with cached requests to modify disk data. Region boundary: "
        "[%1,%2]",
        start, end, e);
  }
}

nfc_diskregion_imgs_cache_t::records_t::const_iterator nfc_diskregion_imgs_cache_t::find_picked(bool readyOnly) const {
  // On an empty store this equals end(), which pick turns into null and remove_picked ignores.
  if (!readyOnly) return m_records.begin();
  return std::find_if(m_records.begin(), m_records.end(), [](const auto& record) { return record->ready; });
}

// The record stays in the store, so its bytes are still held if the write fails and can be picked
// again.
std::shared_ptr<nfc_diskregion_img_t> nfc_diskregion_imgs_cache_t::pick(bool readyOnly) const {
  const auto it = find_picked(readyOnly);
  return it == m_records.end() ? nullptr : (*it)->image;
}

// Searches anew instead of taking the picked image, so it removes the right record only if the
// list and the ready flags have not changed since pick.
void nfc_diskregion_imgs_cache_t::remove_picked(bool readyOnly) {
  const auto it = find_picked(readyOnly);
  if (it != m_records.end()) m_records.erase(it);
}

}  // namespace nfc::disk::cache
