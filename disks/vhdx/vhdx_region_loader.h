// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_scheme.h"

// The metadata and BAT regions of an image: found in the region table at
// open, or added to an empty table at the next free file offsets when a new
// image is formatted (the callers write what was formatted).
namespace disklib::vhdx::region {

struct SVhdxRegionContext {
  region_table_ptr_t table;
  base::partition_ptr_t file;
};

// The largest virtual size of the format (64 TiB): a scheme asking for more
// would size a table of gigabytes from untrusted text.
inline constexpr std::uint64_t kMaxVirtualDiskSize = 70368744177664;

std::shared_ptr<CVhdxMetadata> LoadMetadataRegion(const SVhdxRegionContext& context);
bat_ptr_t LoadBatRegion(const SVhdxRegionContext& context, std::uint64_t chunkRatio, std::uint64_t dataBlockCount,
                        std::uint64_t bitmapBlockCount, bool lastBitmapAbsent);

std::shared_ptr<CVhdxMetadata> FormatMetadataRegion(const SVhdxRegionContext& context,
                                                    const std::shared_ptr<detail::CVhdxScheme>& scheme,
                                                    const std::shared_ptr<std::uint64_t>& nextOffset);
bat_ptr_t FormatBatRegion(const SVhdxRegionContext& context, const std::shared_ptr<detail::CVhdxScheme>& scheme,
                          const std::shared_ptr<std::uint64_t>& nextOffset);

}  // namespace disklib::vhdx::region
