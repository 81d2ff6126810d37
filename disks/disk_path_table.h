// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which back-end a disk path text names: an ordered table of prefixes, each
// with the way the text is compared with it; the first row that matches
// wins. Opening the disk is the dispatcher's (disk_path_dispatcher.h).

#include <cstddef>
#include <string>

namespace disklib {

// The rows, in the order they are tested.
enum class disk_backend_t {
  vddk,             // "vddk://"
  hotadd,           // "hotadd://"
  vmfssan,          // "vmfssan://"
  nfs,              // "nfs://"
  harddiskdevice,   // "harddiskdevice://"
  windows_device,   // "\\.\" exact
  hosted,           // "hosted://"
  multi,            // "multi://"
  emulated,         // "emulated://"
  consolidatedVhd,  // "consolidatedVhd://", compared on the wide text
  vhdx,             // "vhdx://" exact
  MonolithicVmdk,   // "MonolithicVmdk://", compared on the wide text
  AmazonS3Disk,     // "AmazonS3Disk://"
  nfc,              // "nfc://"
};
inline constexpr std::size_t kDiskBackendCount = 14;

// The row's prefix as the table compares it.
const char* DiskPathPrefix(disk_backend_t backend);

// The row a text matches, or false for none. The text is used as given.
bool MatchDiskPath(const std::string& path, disk_backend_t& backend);

}  // namespace disklib
