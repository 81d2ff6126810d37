// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "logging/channels.h"

namespace nfc::disk::cache {
namespace {

// Keeps held disk bytes in memory blocks that are reused from one area to the next. An area maps a
// sector-aligned stretch of the disk onto one block, and an image is a movable window onto an
// area. Images share their area by shared pointer, so the block goes back to the heap only when
// the last holder lets go. An address depends only on the disk offset and the area's start, which
// is why moving a window or splitting it copies nothing. Range checks are made against the area,
// not against the image's window.
constexpr std::uint64_t area_step_sectors = 256;

[[noreturn]] void throw_outside_area() { throw ::exc::runtime_exc_t("Out of the preallocated projection boundary."); }

}  // namespace

std::shared_ptr<region_bytes_t> nfc_diskregion_imgs_memheap_t::take(std::uint64_t length) {
  for (auto it = m_free.begin(); it != m_free.end(); ++it) {
    if ((*it)->size() >= length) {
      // This copy keeps the block alive, since the erase destroys the list's own pointer to it.
      auto block = *it;
      m_free.erase(it);
      return block;
    }
  }
  return std::make_shared<region_bytes_t>(length, '\0');
}

// Appending keeps the list in order of release, which is the order in which take searches it.
void nfc_diskregion_imgs_memheap_t::give_back(const std::shared_ptr<region_bytes_t>& block) { m_free.push_back(block); }

std::shared_ptr<nfc_diskregion_img_t> nfc_diskregion_imgs_memheap_t::make_image(
    std::uint64_t start, std::uint64_t end, const std::shared_ptr<nfc_diskregion_img_prealloc_t>& area) {
  return std::make_shared<nfc_diskregion_img_t>(start, end, area);
}

io::disk::cluster_location_t nfc_diskregion_img_prealloc_t::area_for(std::uint64_t start, std::uint64_t end) {
  // A reversed range would size the area from a wrapped sector count.
  if (start > end) {
    throw ::exc::runtime_exc_t("The disk region ends before it starts. Region boundary: [%1,%2].", start, end);
  }
  const auto outer = io::disk::region_location_t(start, end).GetOuterCluster();
  const std::uint64_t count = outer.GetSectorsCount();
  // Whole steps plus one spare step, so there is room to grow even when the count is already a
  // multiple: 1 or 256 sectors give 512, and 257 give 768.
  const std::uint64_t size =
      (count + area_step_sectors - 1) / area_step_sectors * area_step_sectors + area_step_sectors;
  return io::disk::cluster_location_t(outer.GetFirstSector(), size);
}

nfc_diskregion_img_prealloc_t::nfc_diskregion_img_prealloc_t(const io::disk::cluster_location_t& cluster,
                                                             const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& heap)
    : m_memory(heap->take(cluster.GetSize())), m_heap(heap) {
  m_boundary = io::disk::region_location_t(cluster.GetOffset(), cluster.GetEndOffset());
}

nfc_diskregion_img_prealloc_t::~nfc_diskregion_img_prealloc_t() {
  try {
    // Adding to the free list allocates and may throw, and an exception leaving a destructor would
    // end the program. After a failure the block is simply freed with m_memory.
    m_heap->give_back(m_memory);
  } catch (const std::exception& e) {
    logging::channels::nfc().error_exc(e);
  }
}

char* nfc_diskregion_img_prealloc_t::get_address(std::uint64_t offset) const {
  try {
    // The end is accepted so that an empty range at the end of the area still has an address; that
    // pointer must not be read or written through.
    if (offset < m_boundary.GetStart() || offset > m_boundary.GetEof()) {
      throw ::exc::runtime_exc_t("Disk offset is out of the disk region. Offset: [%1]. Region boundary: [%2, %3].",
                                 offset, m_boundary.GetStart(), m_boundary.GetEof());
    }
    return m_memory->data() + (offset - m_boundary.GetStart());
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace(
        "Failed to compute address of memory location corresponding to disk offset. Disk offset: [%1].", offset, e);
  }
}

// The new area begins at the first sector of the image, so its spare room lies behind the end.
// Growth below that first sector needs another area.
nfc_diskregion_img_t::nfc_diskregion_img_t(std::uint64_t start, std::uint64_t end,
                                           const std::shared_ptr<nfc_diskregion_imgs_memheap_t>& heap)
    : m_boundary(start, end),
      m_area(
          std::make_shared<nfc_diskregion_img_prealloc_t>(nfc_diskregion_img_prealloc_t::area_for(start, end), heap)) {}

// Nothing is copied or cleared: whatever the area already holds at these offsets becomes the
// content of the new image.
nfc_diskregion_img_t::nfc_diskregion_img_t(std::uint64_t start, std::uint64_t end,
                                           const std::shared_ptr<nfc_diskregion_img_prealloc_t>& area)
    : m_boundary(start, end), m_area(area) {
  const auto& memory = m_area->get_boundary();
  if (start > end || !memory.Contains(m_boundary)) {
    throw ::exc::runtime_exc_t(
        "Unable to initialize disk region projection: The region cannot be mapped to the specified memory area. "
        "Region boundary: [%1,%2]. Memory boundary: [%3,%4].",
        start, end, memory.GetStart(), memory.GetEof());
  }
}

char* nfc_diskregion_img_t::get_memory() const { return m_area->get_address(start()); }

bool nfc_diskregion_img_t::fits(std::uint64_t start, std::uint64_t end) const {
  return start <= end && m_area->get_boundary().Contains(io::disk::region_location_t(start, end));
}

void nfc_diskregion_img_t::check_inside(std::uint64_t start, std::uint64_t end) const {
  if (!fits(start, end)) throw_outside_area();
}

// Bytes outside the image's window but inside its area are copied without an error, so a caller
// that wants only held bytes must clip the range first, as the region store's apply does.
void nfc_diskregion_img_t::read(std::uint64_t offset, std::uint64_t length, void* destination) const {
  try {
    // An unsigned sum that wraps comes out smaller than the offset, which this test detects.
    if (offset + length < offset) throw_outside_area();
    check_inside(offset, offset + length);
    // A zero length skips the call, because memmove needs valid pointers even when it has nothing
    // to copy.
    if (length > 0) std::memmove(destination, m_area->get_address(offset), length);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to read data from the disk region projection. Offset: [%1]. Data size: [%2].",
                              offset, length, e);
  }
}

// The window stays as it is; bytes written outside it count as held only after set_boundary takes
// them in.
void nfc_diskregion_img_t::write(std::uint64_t offset, std::uint64_t length, const void* source) {
  try {
    if (offset + length < offset) throw_outside_area();
    check_inside(offset, offset + length);
    if (length > 0) std::memmove(m_area->get_address(offset), source, length);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to write data to the disk region projection. Offset: [%1]. Data size: [%2].",
                              offset, length, e);
  }
}

// Only the window moves. Bytes that newly fall inside it are whatever the area holds there, so the
// caller has to fill them before or after the call.
void nfc_diskregion_img_t::set_boundary(std::uint64_t start, std::uint64_t end) {
  try {
    check_inside(start, end);
    m_boundary = io::disk::region_location_t(start, end);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Boundary of the disk region projection cannot be changed. Specified boundary: [%1,%2].",
                              start, end, e);
  }
}

std::shared_ptr<nfc_diskregion_img_t> nfc_diskregion_img_t::split(std::uint64_t point) {
  try {
    // A point equal to the start is allowed and leaves this image empty, while a point equal to
    // the end is refused.
    if (point < start() || point >= end()) throw ::exc::runtime_exc_t("Out of the projection boundary.");
    // Made before this image shrinks, so a failed allocation leaves the window whole and end()
    // still gives the old end.
    auto tail = m_area->get_heap()->make_image(point, end(), m_area);
    m_boundary = io::disk::region_location_t(start(), point);
    return tail;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to split the disk region projection. Split point: [%1]. Region: [%2,%3].", point,
                              start(), end(), e);
  }
}

}  // namespace nfc::disk::cache
