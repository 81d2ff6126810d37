// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_storage.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/vhdx/vhdx_file_partition.h"

namespace disklib::vhdx::region {

// Tracks which MiB of an image file are taken and hands out space from the rest. The map is filled
// first; the allocator then reads it once, at construction, and keeps its own list of holes and
// end of used space, so later changes to the map do not reach it. Allocation prefers a hole and
// otherwise extends the end, which the shared holder makes visible to others. Reserving claims a
// fixed range by removing the holes it touches.
CVhdxStorageMap::CVhdxStorageMap(std::uint64_t totalLength) : m_totalLength(totalLength) {
  if (totalLength % kUnit != 0)
    throw exc::runtime_exc_t("VHDx:CVhdxStorageMap.CVhdxStorageMap: Total storage length must be a multiple of 1 Mb");
  const std::uint64_t units = totalLength / kUnit;
  // One bit per MiB, rounded up to whole bytes: 10 MiB needs 2 bytes. All units start out free.
  m_bits.assign(units / 8 + (units % 8 != 0 ? 1 : 0), 0);
}

void CVhdxStorageMap::CheckAlignment(const char* operation, std::uint64_t offset, std::uint64_t length) {
  if (offset % kUnit != 0)
    throw exc::runtime_exc_t(std::string("VHDx:CVhdxStorageMap.") + operation + ": Offset must be a multiple of 1 Mb");
  if (length % kUnit != 0)
    throw exc::runtime_exc_t(std::string("VHDx:CVhdxStorageMap.") + operation + ": Length must be a multiple of 1 Mb");
}

void CVhdxStorageMap::SetAsUsed(std::uint64_t offset, std::uint64_t length) {
  CheckAlignment("SetAsUsed", offset, length);
  // Checked before any bit is set, so a refused range leaves the map unchanged. The subtraction
  // form cannot wrap, even for an offset near the 64-bit limit.
  if (offset > m_totalLength || length > m_totalLength - offset)
    throw exc::runtime_exc_t(
        "VHDx:CVhdxStorageMap.SetAsUsed: Area [%1, +%2) reaches past the end of the storage [%3]", offset, length,
        m_totalLength);
  // For 2 MiB at 9 MiB this sets units 9 and 10, which are bits 1 and 2 of byte 1. Marking a unit
  // twice is harmless.
  for (std::uint64_t unit = offset / kUnit; unit < (offset + length) / kUnit; ++unit)
    m_bits[unit / 8] |= static_cast<std::uint8_t>(1u << (unit % 8));
}

bool CVhdxStorageMap::IsAreaFree(std::uint64_t offset, std::uint64_t length) const {
  CheckAlignment("IsAreaFree", offset, length);
  if (offset >= m_totalLength) return true;
  // Limiting the length before adding keeps the sum from wrapping and the units within the bit
  // array.
  const std::uint64_t end = offset + std::min(length, m_totalLength - offset);
  for (std::uint64_t unit = offset / kUnit; unit < end / kUnit; ++unit)
    if (IsUsed(unit)) return false;
  return true;
}

CVhdxStorageAllocator::CVhdxStorageAllocator(const CVhdxStorageMap& map, base::partition_ptr_t file)
    : m_holder(std::make_shared<CLastFileOffsetHolder>()), m_file(std::move(file)) {
  if (!m_file) throw exc::runtime_exc_t("VHDX partition object is null.");
  std::vector<area_t> ranges;
  std::uint64_t usedEnd = 0;
  // Joins neighbouring free units into one range. With units 0, 1 and 4 used out of 8, the ranges
  // are 2 MiB at 2 MiB and 3 MiB at 5 MiB, and usedEnd is 5 MiB.
  for (std::uint64_t at = 0; at < map.GetTotalLength(); at += CVhdxStorageMap::kUnit) {
    if (map.IsUsed(at / CVhdxStorageMap::kUnit)) {
      usedEnd = at + CVhdxStorageMap::kUnit;
    } else if (!ranges.empty() && ranges.back().offset + ranges.back().length == at) {
      ranges.back().length += CVhdxStorageMap::kUnit;
    } else {
      ranges.push_back({at, CVhdxStorageMap::kUnit});
    }
  }
  if (usedEnd == 0) throw exc::runtime_exc_t("Last file offset must not be 0.");
  m_holder->value = usedEnd;
  // Free space after the last used unit is left out, because growth from the end hands it out
  // anyway; listing it as a hole too would give the same space away twice.
  for (const area_t& range : ranges)
    if (range.offset + range.length <= usedEnd) AddFreeArea(range);
}

void CVhdxStorageAllocator::AddFreeArea(const area_t& area) {
  if (area.length % CVhdxStorageMap::kUnit != 0) throw exc::runtime_exc_t("Incorrect area size.");
  const std::uint64_t key = area.length / CVhdxStorageMap::kUnit;
  // A size beyond the key's range is as unindexed as a repeated size.
  if (key > UINT32_MAX) return;
  // emplace keeps the area already stored under a key, so a second hole of equal size is not
  // listed and its space is never handed out.
  m_free.emplace(static_cast<std::uint32_t>(key), area);
}

std::uint64_t CVhdxStorageAllocator::Allocate(std::uint64_t size) {
  try {
    if (size == 0 || size % CVhdxStorageMap::kUnit != 0 || size / CVhdxStorageMap::kUnit > UINT32_MAX)
      throw exc::runtime_exc_t("Incorrect area size.");
    const auto key = static_cast<std::uint32_t>(size / CVhdxStorageMap::kUnit);
    // Finds the smallest listed hole that is large enough. With holes of 2 and 5 MiB, a request
    // for 3 takes the 5 MiB hole and leaves 2 MiB, which goes unlisted because that size is
    // already there.
    const auto found = m_free.lower_bound(key);
    if (found == m_free.end()) {
      const std::uint64_t offset = m_holder->value;
      if (offset > UINT64_MAX - size) throw exc::runtime_exc_t("Incorrect area size.");
      m_holder->value = offset + size;
      // Only a file partition is told about the new end; with another partition type the holder
      // alone records it. This path writes no zeroes.
      if (auto file = std::dynamic_pointer_cast<base::CVhdxFilePartition>(m_file))
        file->SetLogicalSize(m_holder->value);
      return offset;
    }
    // Copied, because the erase below destroys the map's element.
    const area_t area = found->second;
    if (area.length < size) throw exc::runtime_exc_t("Error in free area search predicate.");
    m_free.erase(found);
    if (area.length > size) AddFreeArea({area.offset + size, area.length - size});
    if (m_zeroes.empty()) m_zeroes.assign(CVhdxStorageMap::kUnit, 0);
    // The hole has already left the list, so if a write throws its space is not offered again.
    for (std::uint64_t done = 0; done < size; done += CVhdxStorageMap::kUnit)
      m_file->Write(area.offset + done, m_zeroes.data(), static_cast<std::uint32_t>(CVhdxStorageMap::kUnit));
    return area.offset;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate area of size [%1] in VHDX file.", size, e);
  }
}

// A hole that overlaps the range even partly is dropped whole; its parts outside the range are not
// listed again. With size 0 no hole is dropped.
void CVhdxStorageAllocator::Reserve(std::uint64_t offset, std::uint64_t size) {
  try {
    if (offset > UINT64_MAX - size) throw exc::runtime_exc_t("Incorrect area size.");
    for (auto it = m_free.begin(); it != m_free.end();) {
      const area_t& area = it->second;
      if (size != 0 && area.offset < offset + size && offset < area.offset + area.length)
        it = m_free.erase(it);
      else
        ++it;
    }
    // The end only ever moves up, so reserving a range inside used space leaves it as it was.
    m_holder->value = std::max(m_holder->value, offset + size);
    if (auto file = std::dynamic_pointer_cast<base::CVhdxFilePartition>(m_file)) file->SetLogicalSize(m_holder->value);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate area of size [%1] at offset [%2] in VHDX file.", size, offset, e);
  }
}

}  // namespace disklib::vhdx::region
