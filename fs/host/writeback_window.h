// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

namespace fslib::hostfs {

// Which written bytes of a file to hand to the medium now. A restore writes a large file front to
// back and syncs it when it closes: left alone, the system holds all of it in memory and the sync
// at the end writes it in one go, after the restore's own work. Started a window at a time, the
// medium writes while the restore goes on and the sync finds little left.
class writeback_window_t {
 public:
  struct range_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const range_t&) const = default;
  };

  // A window of 0 never starts anything.
  explicit writeback_window_t(std::uint64_t window) : m_window(window) {}

  // After bytes [begin, end) were written: the range to start now, from the end of the last one
  // started (or from `begin`, for a write behind it) to `end`, once that holds a whole window.
  std::optional<range_t> OnWritten(std::uint64_t begin, std::uint64_t end);

 private:
  std::uint64_t m_window;
  std::uint64_t m_from = 0;
};

}  // namespace fslib::hostfs
