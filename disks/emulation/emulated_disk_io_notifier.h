// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "disks/devices/corrupted_block_tracker.h"

namespace io {
class CCoutMultiplexor;
}

namespace disklib::emulation {

// Tells a controlling process, through the console multiplexor, which
// extent of an emulated disk is being read or written and how many bytes
// have passed, and which devices had unreadable blocks; writes a summary of
// those when the last holder lets it go. Lines (before the multiplexor's
// "--asyncNtf:"):
//   --vdisk_next_extent:<extent>:<bytes read>:0     a read reaches another extent
//   --vdisk_next_extent:<extent>:<bytes written>:1  a write reaches another extent
//   --vdisk_extent_info:<extent>:<bytes>            each extent report
//   --vdisk_corrupted:<device>                      a device's first report
//   --vdisk_corrupted_stats:<bytes>:<device>        at destruction, per device
// Any thread may call it; one recursive lock serialises every operation,
// the sending of a line included.
class CEmulatedDiskIoNotifier : public ICorruptedBlockTracker {
 public:
  // Ranges written per device in the summary's log line.
  static constexpr std::size_t kRangesInSummary = 20;

  explicit CEmulatedDiskIoNotifier(std::shared_ptr<io::CCoutMultiplexor> multiplexor);
  ~CEmulatedDiskIoNotifier() override;
  CEmulatedDiskIoNotifier(const CEmulatedDiskIoNotifier&) = delete;
  CEmulatedDiskIoNotifier& operator=(const CEmulatedDiskIoNotifier&) = delete;

  void NotifyRead(std::uint64_t extentOffset, std::uint64_t bytes);
  void NotifyWrite(std::uint64_t extentOffset, std::uint64_t bytes);
  void NotifyExtentInfo(std::uint64_t extentOffset, std::uint64_t bytes);
  // The offset and length of the read are not used.
  void ReportCorruptedBlocks(const std::string& devicePath, std::uint64_t offset, std::uint64_t length,
                             const rctapi::range_set_t& corrupted) override;

 private:
  void Send(const std::string& line);
  void NotifyProgress(std::uint64_t extentOffset, std::uint64_t& total, std::uint64_t bytes, char kind);

  std::recursive_mutex m_lock;
  std::shared_ptr<io::CCoutMultiplexor> m_multiplexor;
  std::uint64_t m_lastExtent = ~std::uint64_t{0};
  std::uint64_t m_bytesRead = 0;
  std::uint64_t m_bytesWritten = 0;
  struct device_ranges_t {
    rctapi::range_set_t ranges;
    // The list is merged when it grows past this size.
    std::size_t mergeAt = 4096;
  };
  std::map<std::string, device_ranges_t> m_corrupted;
};

}  // namespace disklib::emulation
