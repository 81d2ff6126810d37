// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/write_cache/write_mem_cache.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace disklib::emulation {

// Overlays written data on a device that Write itself does not touch. Write and Read walk their
// range piece by piece: Containing finds the extent under the current position, and where there is
// none the piece runs to the next extent or to the end of the range. Write overwrites bytes in
// place inside an extent and adds new extents for gaps; Read copies from extents and can fetch
// gaps from the device. IsCached and Extents look at the map alone. The device size is taken once
// here and bounds each later Write.
CWriteMemCache::CWriteMemCache(std::shared_ptr<IDevice> device) : m_device(std::move(device)) {
  if (!m_device) throw exc::runtime_exc_t("CWriteMemCache: Incorrect parameter <device: {null}>");
  m_deviceSize = m_device->GetSize();
}

CWriteMemCache::extents_t::iterator CWriteMemCache::Containing(std::uint64_t at) {
  // Extents do not overlap, so only the last one starting at or before `at` can hold it; begin()
  // here means that none starts that early.
  auto it = m_extents.upper_bound(at);
  if (it == m_extents.begin()) return m_extents.end();
  --it;
  return at - it->first < it->second.size() ? it : m_extents.end();
}

void CWriteMemCache::Write(const void* buffer, std::uint64_t offset, std::uint64_t size) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    // Compared by subtraction, since offset + size could wrap past 2^64 and pass.
    if (offset > m_deviceSize || size > m_deviceSize - offset)
      throw exc::runtime_exc_t("Attempted to write beyond device boundary.");
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const std::uint64_t end = offset + size;
    // With an extent at [4, 8), a write of 8 bytes at 2 adds [2, 4), overwrites [4, 8) and adds
    // [8, 10). Size 0 adds nothing, so no extent is empty.
    for (std::uint64_t at = offset; at < end;) {
      auto it = Containing(at);
      if (it != m_extents.end()) {
        const std::uint64_t stop = std::min(end, it->first + it->second.size());
        std::memcpy(it->second.data() + (at - it->first), in + (at - offset), stop - at);
        at = stop;
      } else {
        // upper_bound gives a start above `at`, so the piece has at least one byte and the loop
        // advances; stopping there keeps extents from overlapping.
        const auto next = m_extents.upper_bound(at);
        const std::uint64_t stop = next == m_extents.end() ? end : std::min(end, next->first);
        m_extents.emplace_hint(next, at, std::vector<std::uint8_t>(in + (at - offset), in + (stop - offset)));
        at = stop;
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write into memory backed device. Requested offset: [%1]. Data size: [%2].",
                            util::to_str(offset), util::to_str(size), e);
  }
}

void CWriteMemCache::Read(void* buffer, std::uint64_t offset, std::uint64_t size, bool readThrough) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    // A range past 2^64 is cut at 2^64; the device refuses it anyway.
    const std::uint64_t end = size > ~offset ? ~std::uint64_t{0} : offset + size;
    for (std::uint64_t at = offset; at < end;) {
      auto it = Containing(at);
      if (it != m_extents.end()) {
        const std::uint64_t stop = std::min(end, it->first + it->second.size());
        std::memcpy(out + (at - offset), it->second.data() + (at - it->first), stop - at);
        at = stop;
      } else {
        const auto next = m_extents.upper_bound(at);
        const std::uint64_t stop = next == m_extents.end() ? end : std::min(end, next->first);
        // Without readThrough the gap's bytes in the buffer stay as the caller left them.
        if (readThrough) m_device->Read(out + (at - offset), at, stop - at);
        at = stop;
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read from memory backed device. Requested offset: [%1]. Data size: [%2].",
                            util::to_str(offset), util::to_str(size), e);
  }
}

bool CWriteMemCache::IsCached(std::uint64_t offset, std::uint64_t size) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    if (size == 0) return true;
    if (size > ~offset) return false;
    const std::uint64_t end = offset + size;
    std::uint64_t p = offset;
    auto it = m_extents.upper_bound(p);
    if (it != m_extents.begin()) --it;
    for (; it != m_extents.end(); ++it) {
      const std::uint64_t extentEnd = it->first + it->second.size();
      // Coverage is carried across touching extents: with [0, 4) and [4, 8), a query for 4 bytes
      // at 2 moves p to 4, then to 8, and succeeds.
      if (it->first <= p && extentEnd >= p) p = extentEnd;
      if (p >= end) return true;
      // Starts ascend, so no later extent can fill the gap at p.
      if (it->first > p) return false;
    }
    return false;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check memory backed device. Requested offset: [%1]. Data size: [%2].",
                            util::to_str(offset), util::to_str(size), e);
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CWriteMemCache::Extents() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& [start, bytes] : m_extents) out.emplace_back(start, bytes.size());
  return out;
}

}  // namespace disklib::emulation
