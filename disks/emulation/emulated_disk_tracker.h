// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which blocks of an emulated disk hold data to read, which are empty and
// which are unchanged, built from the change trackers of its extents, the
// VCT files of its volumes and their used-space bitmaps, as the
// change-tracking specification asks:
//   block filter  no volume parameters, or no volume with a VCT file;
//   VCT           every volume of the parameters has a VCT file;
//   MIXED         some have, the others' own trackers give their changes.
// Every call builds anew from the current state of the extents and files.

#include <cstdint>
#include <memory>
#include <string>

#include "disks/emulation/disk_emulator.h"

namespace io::ctk {
class ctk_tracker_cursor_t;
class ICtkSpec;
}  // namespace io::ctk

namespace disklib::emulation {

struct emulated_disk_view_t {
  const disk::CDiskCollection& collection;
  // May be empty.
  const std::shared_ptr<CEmulatedDiskIoNotifier>& notifier;
  // The emulator's own size: masks and cursors cover it.
  std::uint64_t diskSize;
  std::string path4Log;
};

// requestedSize is the caller's size, used in log lines only; empty when no
// tracking is available or the specification is of another type.
std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CreateEmulatedDiskTracker(
    const emulated_disk_view_t& disk, std::uint64_t requestedSize, std::uint64_t blockSize,
    const std::shared_ptr<io::ctk::ICtkSpec>& spec, const std::shared_ptr<io::CCoutMultiplexor>& companion);

}  // namespace disklib::emulation
