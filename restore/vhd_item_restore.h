// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The item restore's VHD branch: a backed-up disk item of type
// "consolidatedVhd" goes into a VHD image shaped like the source disk
// instead of a plain file. On by default in the Windows build, off in the
// Linux build, whose program keeps the plain-file copy.

#include <memory>
#include <string>

namespace disklib {
class disk_blocks_writer_t;
namespace vhd::detail {
class vhd_scheme_t;
}
}  // namespace disklib
namespace stglib::shared {
class IFileRestorePoint;
}

namespace restore {

class IFileRestoreStream;

void SetVhdItemRestoreEnabled(bool enabled);
bool IsVhdItemRestoreEnabled();

// The item's "vhdSpec" and, for a dynamic one, the runs of blocks that hold data.
std::shared_ptr<disklib::vhd::detail::vhd_scheme_t> BuildVhdAllocationScheme(
    stglib::shared::IFileRestorePoint& point);

// Creates or reshapes the target image and opens a writer over it that
// must reach the stream's size. Over an image that existed the sparse runs
// are written as zeros.
std::shared_ptr<disklib::disk_blocks_writer_t> CreateVhdItemTargetWriter(const std::string& targetPath,
                                                                          IFileRestoreStream& stream);

}  // namespace restore
