// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/aggregate_device.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::emulation {

// Presents several devices as one address range, kept in a map ordered by start offset. Attach
// keeps the ranges non-empty, inside the aggregate and free of overlap, and Walk depends on that
// order to split a request into device pieces and gaps. Read and Write differ only in the two
// callbacks they hand to Walk.
void CAggregateDevice::Attach(const std::shared_ptr<IDevice>& device, std::uint64_t start) {
  // Declared outside the try block so that the error text can name it; it stays 0 if the failure
  // comes before the size is known.
  std::uint64_t size = 0;
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Attaching device to an aggregate at offset [%1].", util::to_str(start)));
    if (!device) throw exc::runtime_exc_t("CAggregateDevice::Attach: Incorrect parameter <device: {null}>");
    size = device->GetSize();
    // Two empty devices at one offset would share a key of the map.
    if (size == 0) throw exc::runtime_exc_t("Cannot attach an empty device.");
    if (start > m_size || size > m_size - start)
      throw exc::runtime_exc_t("Device size exceeds aggregated device boundary.");
    const std::uint64_t end = start + size;
    // Ranges are half open, so neighbours may touch: with a device over [0, 100), one starting at
    // 100 is accepted and one starting at 99 is refused.
    for (const auto& [s, attached] : m_devices)
      if (s < end && start < s + attached.size) throw exc::runtime_exc_t("Device overlap occurred.");
    // The size is kept with the device, and later requests are split by this value without asking
    // the device again.
    m_devices.emplace(start, attached_t{device, size});
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to attach sub device to an aggregated device. Start offset: [%1]. Device size: [%2]. Emulated device "
        "size: [%3].",
        util::to_str(start), util::to_str(size), util::to_str(m_size), e);
  }
}

// Calls piece or gap for consecutive parts of the request, in rising order. With devices of 50
// bytes at 100 and 200, 100 bytes at 120 become 30 bytes from offset 20 of the first, a gap of 50,
// and 20 bytes from offset 0 of the second. The caller must have checked the range.
template <class Piece, class Void>
void CAggregateDevice::Walk(std::uint64_t offset, std::uint64_t size, Piece&& piece, Void&& gap) {
  std::uint64_t position = offset;
  std::uint64_t remaining = size;
  std::uint64_t done = 0;
  // upper_bound finds the first device starting behind the offset, so the one before it may still
  // contain the offset and needs its own test.
  auto it = m_devices.upper_bound(offset);
  if (it != m_devices.begin() && std::prev(it)->first + std::prev(it)->second.size > offset) --it;
  while (remaining > 0) {
    if (it == m_devices.end()) {
      gap(done, remaining);
      return;
    }
    const std::uint64_t s = it->first;
    const std::uint64_t end = s + it->second.size;
    if (s > position) {
      const std::uint64_t n = std::min(s - position, remaining);
      gap(done, n);
      done += n, position += n, remaining -= n;
    }
    if (remaining > 0 && end > position) {
      const std::uint64_t n = std::min(end - position, remaining);
      piece(*it->second.device, done, position - s, n);
      done += n, position += n, remaining -= n;
    }
    ++it;
  }
}

void CAggregateDevice::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  try {
    if (offset > m_size || size > m_size - offset)
      throw exc::runtime_exc_t("Attempted to read data beyond device boundary.");
    auto* out = static_cast<std::uint8_t*>(buffer);
    Walk(
        offset, size,
        [&](IDevice& device, std::uint64_t at, std::uint64_t from, std::uint64_t n) { device.Read(out + at, from, n); },
        [&](std::uint64_t at, std::uint64_t n) { std::memset(out + at, 0, n); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read from aggregated device. Requested offset: [%1]. Data size: [%2].",
                            util::to_str(offset), util::to_str(size), e);
  }
}

void CAggregateDevice::Write(const void* buffer, std::uint64_t offset, std::uint64_t size) {
  try {
    if (offset > m_size || size > m_size - offset)
      throw exc::runtime_exc_t("Attempted to write data beyond device boundary.");
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Pieces are written as the walk meets them, so those in front of a gap have already reached
    // their devices when the gap throws.
    Walk(
        offset, size,
        [&](IDevice& device, std::uint64_t at, std::uint64_t from, std::uint64_t n) { device.Write(in + at, from, n); },
        [&](std::uint64_t, std::uint64_t) { throw exc::runtime_exc_t("Unable to write data into void."); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write into aggregated device. Requested offset: [%1]. Data size: [%2].",
                            util::to_str(offset), util::to_str(size), e);
  }
}

}  // namespace disklib::emulation
