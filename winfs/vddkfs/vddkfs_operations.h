// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "winfs/disk_fs_operations.h"

namespace fslib::vddkfs {

// "vddk://" paths: the disk the text specifies, read through the VDDK
// library as a file that cannot seek. No state.
class vddkfs_operations_t : public winfs::disk_fs_operations_t {
 public:
  vddkfs_operations_t();

 protected:
  file_rstream_ptr_t OpenDiskStream(const std::string& path) override;
};

}  // namespace fslib::vddkfs
