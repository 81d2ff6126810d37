// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <utility>

#include "disks/vhdx/vhdx_partition.h"
#include "disks/vhdx/vhdx_scheme.h"

namespace disklib::vhdx::detail {

// Writes a new fixed or dynamic image of the scheme's layout into the
// partition: [0, 1 MiB) identifier, headers and region tables, [1, 2) MiB the
// log, [2, 3) MiB the metadata, then the BAT and the allocated payload blocks
// in block order. Returns the file size and the end of the BAT region.
std::pair<std::uint64_t, std::uint64_t> FormatNewVhdx(const base::partition_ptr_t& target, const CVhdxScheme& scheme);

}  // namespace disklib::vhdx::detail
