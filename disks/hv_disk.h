// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the VHD and VHDX disks share beyond a flushable disk.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "disks/ctk/range_sets.h"
#include "io/disk/disk.h"

namespace disklib {

struct SDiskGeometry {
  std::uint32_t logicalSectorSize = 512;
  std::uint32_t physicalSectorSize = 512;
  std::uint64_t diskSize = 0;
};

// Base unit file (full path) -> the ranges of that file the auto-recovery
// units' changes cover.
using auto_recovery_extent_map_t = std::map<std::wstring, rctapi::range_set_t>;

class IHvDiskSpecificProps {
 public:
  virtual void FillAutoRecoveryExtentMap(auto_recovery_extent_map_t& map) = 0;
  virtual SDiskGeometry GetDiskGeometry() = 0;
  virtual ~IHvDiskSpecificProps() = default;
};

class IHvDisk : public io::disk::flushable_disk_t, public IHvDiskSpecificProps {};

// A differencing image's relative parent locator applied to the image's
// folder. Locators written by Windows separate with "\", as the Windows
// build's paths do; the Linux build's files separate with "/", but a folder
// written the Windows way keeps its "\".
std::wstring ResolveRelativeParentLocator(const std::wstring& childFolder, const std::wstring& relative);

// A parent path as a differencing image gives it, to open: a bare file name
// (no folder, no drive letter) lies beside the child, never in the working folder;
// any other path stays as it is.
std::wstring ParentPathBesideChild(const std::wstring& childPath, const std::wstring& parentPath);

}  // namespace disklib
