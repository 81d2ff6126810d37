// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/virt_disk_library.h"

namespace rctapi {

// The Linux build has no virtual-disk library: the query answers the whole disk.
std::shared_ptr<IVirtDiskLibrary> CreateSystemVirtDiskLibrary() { return nullptr; }

}  // namespace rctapi
