// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_formatter.h"

#include <memory>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_region_loader.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::vhdx::detail {

namespace {
// Lays out a new image from the front of the target to its end, with one shared offset counter
// handed from step to step. The identifier and headers go first, then the metadata and BAT regions
// are formatted against a common region table, and the table and both regions are written last.
constexpr std::uint64_t kFormatUnit = 1048576;
}  // namespace

std::pair<std::uint64_t, std::uint64_t> FormatNewVhdx(const base::partition_ptr_t& target, const CVhdxScheme& scheme) {
  const auto& channel = logging::channels::vhd();
  logging::trace_t trace(channel, "Formatting new VHDX disk.");
  channel.info("Disk capacity: [" + std::to_string(scheme.GetStoredCapacity()) + "].");
  channel.info("Logical sector size: [" + std::to_string(scheme.GetLogicalSectorSize()) +
               "]. Physical sector size: [" + std::to_string(scheme.GetPhysicalSectorSize()) + "].");
  channel.info("Disk layout: [" + VhdxDiskTypeText(scheme.GetDiskType()) + "].");
  auto shared = std::make_shared<CVhdxScheme>(scheme);
  auto next = std::make_shared<std::uint64_t>(0);
  region::CVhdxIdentifier::Format(target);
  *next = kFormatUnit;
  const std::uint64_t logOffset = *next;
  *next += region::header_layout::kNewLogLength;
  region::CVhdxHeader::Format(target, logOffset);
  const region::SVhdxRegionContext context{std::make_shared<region::CVhdxRegionTable>(target), target};
  const auto metadata = region::FormatMetadataRegion(context, shared, next);
  // Must be read between the two region calls, since both receive the same counter.
  const std::uint64_t batStart = *next;
  const auto bat = region::FormatBatRegion(context, shared, next);
  const std::uint64_t batEnd = batStart + bat->GetPartition()->GetSize();
  context.table->write();
  metadata->write();
  bat->Write();
  trace.finish_ok();
  // The BAT end is rounded up to a whole MiB: 3.5 MiB becomes 4 MiB, and an exact multiple stays
  // as it is.
  return {*next, (batEnd + kFormatUnit - 1) / kFormatUnit * kFormatUnit};
}

}  // namespace disklib::vhdx::detail
