// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/emulated_disk_io_notifier.h"

#include <algorithm>

#include "logging/channels.h"
#include "logging/cout_multiplexor.h"

namespace disklib::emulation {

// Turns per-extent transfer calls into console lines and gathers unreadable ranges by device path
// until destruction. Reads and writes meet in one routine that adds to a running total for their
// direction and sends a line only when the extent differs from the last one. Corruption reports
// send a line for a new path and otherwise only extend its list, which the destructor merges,
// totals and logs.
CEmulatedDiskIoNotifier::CEmulatedDiskIoNotifier(std::shared_ptr<io::CCoutMultiplexor> multiplexor)
    : m_multiplexor(std::move(multiplexor)) {}

CEmulatedDiskIoNotifier::~CEmulatedDiskIoNotifier() {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& [path, device] : m_corrupted) {
      // Merging before summing keeps a range that was reported twice from being counted twice in
      // the total.
      const rctapi::range_set_t merged = rctapi::MergeRanges(device.ranges);
      const std::uint64_t total = rctapi::GetRangesLength(merged);
      Send(util::str_format("--vdisk_corrupted_stats:%1:%2", total, path));
      std::string list;
      for (std::size_t i = 0; i < merged->size() && i < kRangesInSummary; ++i) {
        if (i != 0) list += ",";
        list += util::to_str((*merged)[i].begin) + "->" + util::to_str((*merged)[i].end);
      }
      // With 25 merged ranges the list shows 20 and then ",...", while the count in the message
      // stays 25.
      if (merged->size() > kRangesInSummary) list += ",...";
      logging::channels::dsk().warning(
          "Cannot read '%1' bytes ('%2' extents) from '%3' due to device or data corruption: '%4'", total,
          merged->size(), path, list);
    }
    m_corrupted.clear();
  } catch (const std::exception&) {
    // A destructor reports what it can; the notices are a courtesy.
  }
}

void CEmulatedDiskIoNotifier::Send(const std::string& line) {
  // Without a multiplexor the lines are dropped, but ranges are still gathered and logged at
  // destruction.
  if (m_multiplexor) m_multiplexor->WriteAsyncNotification(line, io::kConsoleNotification);
}

void CEmulatedDiskIoNotifier::NotifyProgress(std::uint64_t extentOffset, std::uint64_t& total, std::uint64_t bytes,
                                             char kind) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Added before the early return, so the next line sent includes bytes that were passed silently:
  // two reads of 4096 in extent 0 and one of 512 in extent 1048576 send totals 4096 and 8704.
  total += bytes;
  // Reads and writes share the last extent: switching between them inside one extent sends nothing.
  if (extentOffset == m_lastExtent) return;
  Send(util::str_format("--vdisk_next_extent:%1:%2:", extentOffset, total) + kind);
  m_lastExtent = extentOffset;
}

void CEmulatedDiskIoNotifier::NotifyRead(std::uint64_t extentOffset, std::uint64_t bytes) {
  NotifyProgress(extentOffset, m_bytesRead, bytes, '0');
}

void CEmulatedDiskIoNotifier::NotifyWrite(std::uint64_t extentOffset, std::uint64_t bytes) {
  NotifyProgress(extentOffset, m_bytesWritten, bytes, '1');
}

void CEmulatedDiskIoNotifier::NotifyExtentInfo(std::uint64_t extentOffset, std::uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  Send(util::str_format("--vdisk_extent_info:%1:%2", extentOffset, bytes));
}

void CEmulatedDiskIoNotifier::ReportCorruptedBlocks(const std::string& devicePath, std::uint64_t, std::uint64_t,
                                                    const rctapi::range_set_t& corrupted) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto found = m_corrupted.find(devicePath);
  if (found == m_corrupted.end()) {
    Send("--vdisk_corrupted:" + devicePath);
    // A copy, because later reports are appended to this list and must not alter the caller's.
    m_corrupted.emplace(devicePath, device_ranges_t{rctapi::CopyRanges(corrupted)});
    return;
  }
  device_ranges_t& device = found->second;
  if (corrupted) device.ranges->insert(device.ranges->end(), corrupted->begin(), corrupted->end());
  // Many small reports of the same areas stay bounded in memory.
  if (device.ranges->size() > device.mergeAt) {
    device.ranges = rctapi::MergeRanges(device.ranges);
    // Doubling keeps ranges that do not merge from causing a new merge on each report: if 3000
    // remain, the next merge waits until the list exceeds 6000.
    device.mergeAt = std::max<std::size_t>(4096, 2 * device.ranges->size());
  }
}

}  // namespace disklib::emulation
