// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "fs/disk_fs_operations.h"

namespace fslib::vddkfs {

// "vddk://" paths: the disk the text specifies, read through the VDDK
// library as a file that cannot seek. No state.
class vddkfs_operations_t : public disk_fs_operations_t {
 public:
  vddkfs_operations_t();

 protected:
  file_rstream_ptr_t OpenDiskStream(const std::string& path) override;
};

// Registers this back-end with the path factory for "vddk://" paths; until
// then they fail with the factory's "not available" line. Must not overlap
// factory calls.
void InstallVddkFsBackend();

}  // namespace fslib::vddkfs
