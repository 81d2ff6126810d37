// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace disklib {

namespace vhd {
class CVhdDisk;
}

// The VHD disk of a "consolidatedVhd://" path: with a shadow specification
// its last record's path names the top unit, mapped files open at their
// shadows and the auto-recovery records name the auto-recovery units;
// without one the rest of the path is the top unit.
std::shared_ptr<vhd::CVhdDisk> OpenConsolidatedVhdDisk(const std::string& path, bool readOnly);

// {folder, file name} of a "consolidatedVhd://" text (any case), split at the
// last separator of the rest; empty for another text.
std::shared_ptr<std::pair<std::wstring, std::wstring>> ParseConsolidatedVhdPath(const std::wstring& path);

}  // namespace disklib
