// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one entry point that turns a disk path text into an open disk: the
// text is tested against the ordered prefix table (disk_path_table.h) and
// handed to the first row that matches. Back-ends that live above this
// folder, and the Windows devices, fill their rows at start-up; a row left
// empty is not in this build.

#include <functional>
#include <memory>
#include <string>

#include "disks/disk_path_table.h"

namespace io {
class CNetworkTrottlingCtx;
namespace disk {
class disk_t;
}
}  // namespace io

namespace disklib {

namespace multi {
struct multi_path_spec_t;
}

// Handed unchanged to the back-ends that open connections.
using disk_open_context_t = std::shared_ptr<io::CNetworkTrottlingCtx>;

// Opens the disk of a (resolved) path text; never returns empty.
using disk_backend_maker_t = std::function<std::shared_ptr<io::disk::disk_t>(
    const std::string& path, bool readOnly, const disk_open_context_t& context)>;

// Replaces the maker of a row and returns the previous one; an empty maker
// restores the built-in one. Registration must not overlap dispatches.
disk_backend_maker_t SetDiskBackendMaker(disk_backend_t backend, disk_backend_maker_t maker);

// The path through the runtime context's prefix table, then the first row
// that matches. "DiskLib: Unrecognized disk path: [%1]." when none does,
// "%1 disks are not available in this build." for a row without a maker; a
// back-end's own failure passes through unchanged. No lock of its own.
std::shared_ptr<io::disk::disk_t> CreateDiskByPath(const std::string& path, bool readOnly,
                                                   const disk_open_context_t& context);

// A multi-path disk open on the first path of the list that opens, each path
// opened here with the context. Throws what the last attempt threw.
std::shared_ptr<io::disk::disk_t> OpenDisk(const multi::multi_path_spec_t& spec, bool readOnly,
                                           const disk_open_context_t& context);

namespace detail {
// The makers of the rows built into this folder; null for the others.
disk_backend_maker_t BuiltInDiskBackendMaker(disk_backend_t backend);
}  // namespace detail

}  // namespace disklib
