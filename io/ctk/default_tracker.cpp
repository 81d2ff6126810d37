// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ctk/default_tracker.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace io::ctk {
namespace {

// Marks every block of a disk in turn by handing out a running counter until it reaches the block
// count worked out at construction.
std::uint64_t BlocksCount(std::uint64_t diskSize, std::uint64_t granularity) {
  if (granularity == 0) {
    throw exc::runtime_exc_t("Failed to initialize default disk changes tracker. Invalid block granularity: [%1].",
                             util::to_str(granularity));
  }
  // Testing the remainder counts a partial last block, 10 bytes by 4 giving 2 + 1 = 3, without the
  // wrap that adding granularity - 1 first could cause.
  return diskSize / granularity + (diskSize % granularity != 0 ? 1 : 0);
}

}  // namespace

default_tracker_t::default_tracker_t(std::uint64_t diskSize, std::uint64_t granularity)
    : m_blocksCount(BlocksCount(diskSize, granularity)) {}

bool default_tracker_t::NextChangedBlock(std::uint64_t& block) {
  if (m_next >= m_blocksCount) return false;
  block = m_next++;
  return true;
}

}  // namespace io::ctk
