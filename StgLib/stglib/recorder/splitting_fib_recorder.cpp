// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/recorder/splitting_fib_recorder.h"

#include <vector>

namespace backup {

// The whole split is done before the first piece is recorded, so a failing split records nothing,
// while pieces processed before a later failure stay recorded.
void CSplittingFibRecorder::Write(const io::area::area_t& area) {
  std::vector<io::area::area_ptr_t> areas;
  m_splitter.SplitToAreas(area, areas);
  for (const auto& piece : areas) ProcessArea(piece);
}

}  // namespace backup
