// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/ctk/ctk_cursor.h"

namespace io::ctk {

// Several cursors over the same disk read as one: block by block, the
// strongest statement any member makes wins, changed (area type 1) over
// sparse (2) over unchanged (3), and a merged run ends where the first of the
// members' runs ends. Members move only together, through SeekToBlock, so
// they always stand at the same block; one that does not is refused. Used by
// one thread at a time, like any cursor.
class CMultiTrackerCursor : public ctk_tracker_cursor_t {
 public:
  // Refuses an empty list, an empty member and members of different block sizes.
  explicit CMultiTrackerCursor(std::vector<std::shared_ptr<ctk_tracker_cursor_t>> members);

  // "Incremental multi-tracker { " + the members' names joined by " , " + " }".
  std::string GetName() override;
  // True once every member is at its end.
  bool IsEof() override;
  void GetNextChangedBlock(block_run_t& run) override;
  // A seek to the current block moves nothing and leaves the result as it
  // was; one backwards is refused. Seeking over an unchanged run reports
  // the members' skipped-block count, which must be the run's distance.
  void SeekToBlock(std::uint64_t block, seek_result_t& result) override;
  std::uint64_t GetBlockSize() override { return m_blockSize; }
  // True when every member's is.
  bool IsAllocationMap() override { return m_allocationMap; }

 private:
  std::vector<std::shared_ptr<ctk_tracker_cursor_t>> m_members;
  bool m_allocationMap = true;
  std::uint64_t m_blockSize = 0;
  // The last merged run; the members are asked again only when the first one
  // stands at another block.
  block_run_t m_cachedRun{~std::uint64_t{0}, 3, 0};
};

}  // namespace io::ctk
