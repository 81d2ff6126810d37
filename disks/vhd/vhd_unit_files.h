// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fixed and the dynamic unit share about the files of a unit:
// their names and the split of the unit path.

#include <cstdint>
#include <string>

namespace disklib::vhd::detail {

// A unit is at most this many files: "vhd", then "v01" to "v64".
inline constexpr std::uint32_t kVhdMaxExtentIndex = 64;

// The path cut after its last "." plus the suffix of file `index`.
std::wstring ExtentFileName(const std::wstring& stemWithDot, std::uint32_t index);
// The path up to and including its last "."; false when it has none.
bool CutAtLastDot(const std::wstring& path, std::wstring& stemWithDot);
// After the last "/" or "\".
std::wstring UnitName(const std::wstring& path);

}  // namespace disklib::vhd::detail
