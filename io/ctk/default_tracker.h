// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "io/ctk/ctk_cursor.h"

namespace io::ctk {

// The tracker of a disk that cannot tell what changed: it marks every block,
// 0 to ceil(disk size / granularity) - 1, in order.
class default_tracker_t : public ctk_tracker_t {
 public:
  // A granularity of 0 is refused with "Failed to initialize default disk
  // changes tracker. Invalid block granularity: [0].".
  default_tracker_t(std::uint64_t diskSize, std::uint64_t granularity);

  std::string GetName() override { return "CTK_NONE"; }
  bool IsAllocationMap() override { return true; }
  bool NextChangedBlock(std::uint64_t& block) override;

 private:
  std::uint64_t m_blocksCount;
  std::uint64_t m_next = 0;
};

}  // namespace io::ctk
