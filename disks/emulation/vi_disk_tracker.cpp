// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/vi_disk_tracker.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/ctk/ctk_spec.h"
#include "logging/channels.h"
#include "logging/log_setup.h"

namespace disklib::ctk {

namespace {

std::uint64_t checked_block_size(std::uint64_t blockSize) {
  if (blockSize == 0) throw exc::runtime_exc_t("CViDiskTracker: Incorrect parameter <blockSize: 0>");
  return blockSize;
}

}  // namespace

CViDiskTracker::CViDiskTracker(std::uint64_t blockSize, const spec::CViCtkDumpParams& params)
    : m_extents(checked_block_size(blockSize)), m_flag(params.flag) {
  m_extents.Load(params.path);
  logging::channels::dsk().info("Disk changed extents: initialized.");
  logging::channels::dsk().info("VI Disk Tracker initialized.");
}

std::string CViDiskTracker::GetName() { return "VI Disk Tracker: " + m_extents.Describe(); }

bool CViDiskTracker::NextChangedBlock(std::uint64_t& block) { return NextChangedBlock(&block); }

bool CViDiskTracker::NextChangedBlock(std::uint64_t* block) {
  try {
    if (block == nullptr) throw exc::runtime_exc_t("Argument exception: pBlockId is NULL.");
    std::uint64_t next = 0;
    if (!m_extents.NextChangedBlock(next)) {
      if (logging::is_log_debug()) logging::channels::dsk().info("No more changed blocks available.");
      return false;
    }
    *block = next;
    if (logging::is_log_debug())
      logging::channels::dsk().info(util::str_format("Next changed block ID: '%1'.", next));
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CViDiskTracker::NextChangedBlock failed.", e);
  }
}

}  // namespace disklib::ctk
