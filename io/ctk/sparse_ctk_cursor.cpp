// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ctk/sparse_ctk_cursor.h"

#include <utility>

#include "core/exc/exceptions.h"

namespace io::ctk {

// Reuses the default cursor's walk and changes only how a run is labelled, so a caller still
// reaches the next mark by seeking to the run's end.
CSparseCtkTrackerCursor::CSparseCtkTrackerCursor(std::shared_ptr<ctk_tracker_t> tracker, std::uint64_t blockSize,
                                                 std::uint64_t diskSize)
    : default_ctk_tracker_cursor_t(std::move(tracker), blockSize, diskSize) {}

void CSparseCtkTrackerCursor::GetNextChangedBlock(block_run_t& run) {
  if (IsEof()) throw exc::runtime_exc_t("Disk EOF was reached.");
  run.firstBlock = GetPosition();
  if (GetPosition() == GetNextChanged()) {
    run.areaType = 2;
    // One block only, since the mark after this one is not fetched until the seek.
    run.endBlock = GetPosition() + 1;
  } else {
    run.areaType = 3;
    run.endBlock = GetNextChanged();
  }
}

}  // namespace io::ctk
