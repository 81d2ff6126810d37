// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/ctk/ctk_cursor.h"

namespace io::ctk {

// The cursor over a tracker whose marked blocks are the blocks that hold
// data: a marked block is a run of kind 2, every gap a run of kind 3, so a
// reader copies the marked blocks and takes the gaps as empty. The tracker
// is never asked about gaps. Seeks and the end test are the default cursor's.
class CSparseCtkTrackerCursor : public default_ctk_tracker_cursor_t {
 public:
  // "CTK tracker is null." for an empty tracker; the last partial block counts.
  CSparseCtkTrackerCursor(std::shared_ptr<ctk_tracker_t> tracker, std::uint64_t blockSize, std::uint64_t diskSize);

  // "Disk EOF was reached." at the end.
  void GetNextChangedBlock(block_run_t& run) override;
};

}  // namespace io::ctk
