// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "disks/ctk/changed_extents.h"
#include "io/ctk/ctk_cursor.h"

namespace disklib::ctk {

namespace spec {
class CViCtkDumpParams;
}

// The changed blocks of a disk from a VI change dump (a changed-extents
// document); one pass, no lock.
class CViDiskTracker : public io::ctk::ctk_tracker_t {
 public:
  // Loads the document at once; a document that does not load fails the construction.
  CViDiskTracker(std::uint64_t blockSize, const spec::CViCtkDumpParams& params);

  // "VI Disk Tracker: " + the extents' description.
  std::string GetName() override;
  // The flag of the dump parameters.
  bool IsAllocationMap() override { return m_flag; }
  // Failures add "CViDiskTracker::NextChangedBlock failed.".
  bool NextChangedBlock(std::uint64_t& block) override;
  // The same with a pointer: a null one is refused.
  bool NextChangedBlock(std::uint64_t* block);

 private:
  CViDiskChangedExtents m_extents;
  bool m_flag;
};

}  // namespace disklib::ctk
