// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one entry point that turns a disk path text into an open disk: the
// text is tested against an ordered table of prefixes and handed to the
// first row that matches. Back-ends that live above this folder fill their
// rows at start-up; a row left empty is not in this build.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace io {
class CNetworkTrottlingCtx;
namespace disk {
class disk_t;
}
}  // namespace io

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

// Handed unchanged to the back-ends that open connections.
using disk_open_context_t = std::shared_ptr<io::CNetworkTrottlingCtx>;

// Opens the disk of a (resolved) path text; never returns empty.
using disk_backend_maker_t = std::function<std::shared_ptr<io::disk::disk_t>(
    const std::string& path, bool readOnly, const disk_open_context_t& context)>;

// Replaces the maker of a row and returns the previous one; an empty maker
// restores the built-in one. Registration must not overlap dispatches.
disk_backend_maker_t SetDiskBackendMaker(disk_backend_t backend, disk_backend_maker_t maker);

// The row's prefix as the table compares it.
const char* DiskPathPrefix(disk_backend_t backend);

// The row a text matches, or false for none. The text is used as given.
bool MatchDiskPath(const std::string& path, disk_backend_t& backend);

// The path through the runtime context's prefix table, then the first row
// that matches. "DiskLib: Unrecognized disk path: [%1]." when none does,
// "%1 disks are not available in this build." for a row without a maker; a
// back-end's own failure passes through unchanged. No lock of its own.
std::shared_ptr<io::disk::disk_t> CreateDiskByPath(const std::string& path, bool readOnly,
                                                   const disk_open_context_t& context);

// {folder, file name} of a "consolidatedVhd://" text (any case), split at the
// last separator of the rest; empty for another text.
std::shared_ptr<std::pair<std::wstring, std::wstring>> ParseConsolidatedVhdPath(const std::wstring& path);

namespace detail {
// The makers of the rows built into this folder; null for the others.
disk_backend_maker_t BuiltInDiskBackendMaker(disk_backend_t backend);
}  // namespace detail

}  // namespace disklib
