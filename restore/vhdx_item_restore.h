// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The item restore's VHDX branch: a backed-up disk item of type "vhdx" goes
// into a VHDX image made from the item's "DiskScheme", behind the same
// switch as the VHD branch (restore/vhd_item_restore.h).

#include <functional>
#include <memory>
#include <string>

namespace disklib {
class disk_blocks_writer_t;
namespace vhdx {
class CVhdxDisk;
}
}  // namespace disklib

namespace restore {

class IFileRestoreStream;

// Opens the reserved target writable; by default through the host's file.
using vhdx_target_opener_t = std::function<std::shared_ptr<disklib::vhdx::CVhdxDisk>(const std::wstring& path)>;

// Creates the target image from the item's scheme or grows an existing one,
// and opens a writer over it that must reach the stream's size and flushes
// the image at its end. Over an image that existed the sparse runs are
// written as zeros.
std::shared_ptr<disklib::disk_blocks_writer_t> CreateVhdxItemTargetWriter(const std::string& targetPath,
                                                                           IFileRestoreStream& stream,
                                                                           const vhdx_target_opener_t& open = {});

}  // namespace restore
