// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "disks/ctk/range_sets.h"

namespace disklib {

// Told by a device that skips unreadable blocks which byte ranges of a read
// it could not read. May be called from several threads.
class ICorruptedBlockTracker {
 public:
  virtual ~ICorruptedBlockTracker() = default;
  virtual void ReportCorruptedBlocks(const std::string& devicePath, std::uint64_t offset, std::uint64_t length,
                                     const rctapi::range_set_t& corrupted) = 0;
};

}  // namespace disklib
