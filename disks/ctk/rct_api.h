// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/guid.h"
#include "disks/ctk/range_sets.h"

namespace rctapi {

class IVirtDiskLibrary;

// A resilient change tracking point: "rctX:" + 8-4-4-4-12-8 hexadecimal
// digit groups (50 characters), or "rctC:" + 8-4-4-4-12 (41 characters).
struct identifier {
  bool isC = false;
  bool isX = false;
  // What the query is given: the whole "rctX" text, or the GUID of an "rctC" one.
  std::wstring text;
  util::guid_t id;
  std::uint32_t number = 0;

  void Parse(const std::wstring& value);
};

// Disk types of the query.
inline constexpr std::int32_t kDiskTypeVhd = 1;
inline constexpr std::int32_t kDiskTypeVhdx = 2;
inline constexpr std::int32_t kDiskTypeVhdSet = 3;

struct parameters {
  std::int32_t diskType = kDiskTypeVhdx;
  std::uint64_t capacity = 0;
  // Use capacity instead of asking the disk.
  bool capacityKnown = false;
  std::shared_ptr<identifier> point;
  // The VHD Set snapshot to open.
  util::guid_t snapshotId;
};

// Bytes of the disk changed since the point, merged. Never throws: when the
// query fails the whole disk counts as changed (to 2^64 - 1 when its size is
// unknown) and the console gets one "--ct:" notification.
range_set_t GetChanges(const std::wstring& path, const parameters& params);
range_set_t GetChanges(IVirtDiskLibrary& library, const std::wstring& path, const parameters& params);

}  // namespace rctapi
