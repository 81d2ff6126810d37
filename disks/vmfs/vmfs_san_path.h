// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "vmfssan://" followed by <vmfssan path="block-map file" isAsyncRwModeEnabled="...">
// <datastoreExtents><extent name="LUN device path"/>...</datastoreExtents></vmfssan>.

#include <memory>
#include <string>
#include <vector>

#include "disks/vmfs/vmfs_block_info.h"

namespace disklib::vmfs_san {

struct vmfs_san_path_spec_t {
  // Device paths of the datastore's LUNs, in document order.
  std::vector<std::string> extent_devices;
  std::shared_ptr<DiskBlockInfo> block_info;
  bool async = false;
};

// The block-map documents the host writes are small; a larger file is refused before it is read.
inline constexpr std::uint64_t kMaxBlockMapDocumentSize = 256ull << 20;

// The prefix compared without regard to case.
bool IsVmfsSanPath(const std::string& text);
const std::string& GetVmfsSanPathPrefix();
// Loads the block-map document it names. Failures add
// "DiskLib: failed to parse vmfs san path '%1'.".
vmfs_san_path_spec_t ParseVmfsSanPath(const std::string& text);

}  // namespace disklib::vmfs_san
