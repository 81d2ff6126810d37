// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_region_loader.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"

namespace disklib::vhdx::region {

namespace {

// Metadata takes this much of the file however little it holds. With nextOffset at 1048576, the
// region covers [1048576, 2097152) and whatever is placed next starts at 2097152.
constexpr std::uint32_t kMetadataRegionLength = 1048576;

// The capacity the scheme asks for, within what the format can hold and an
// open accepts.
std::uint64_t usable_capacity(const detail::CVhdxScheme& scheme) {
  const std::uint64_t capacity = scheme.GetCapacity();
  // Both Format functions call this before they add a region, so a refused capacity leaves the
  // table and nextOffset as they were. A capacity of exactly kMaxVirtualDiskSize passes.
  if (capacity == 0) throw exc::runtime_exc_t("VHDX disk capacity cannot be 0.");
  if (capacity > kMaxVirtualDiskSize)
    throw exc::runtime_exc_t("VHDX disk capacity [%1] is larger than the format allows [%2].", capacity,
                             kMaxVirtualDiskSize);
  return capacity;
}

// Reserves a file range by handing out the current nextOffset and moving it past the region. The
// counter is shared, so the order of calls decides the layout: from 2097152, a length of 1048576
// gives the entry offset 2097152 and leaves the counter at 3145728. Only the table's memory image
// changes here.
region_entry_ptr_t add_region(const SVhdxRegionContext& context, const char* guid, std::uint64_t length,
                              const std::shared_ptr<std::uint64_t>& nextOffset) {
  const region_entry_ptr_t entry = context.table->AddEntry();
  entry->SetGuid(vhdx_guid_t(guid));
  const std::uint64_t offset = *nextOffset;
  *nextOffset += length;
  entry->SetFileOffset(offset);
  // The entry stores its length in 32 bits while the counter runs in 64, hence the checked
  // narrowing.
  entry->SetLength(util::checked_cast<std::uint32_t>(length));
  // A required entry is accepted at open only for the BAT and metadata GUIDs, the two this
  // function is called with.
  entry->SetRequired(true);
  return entry;
}

}  // namespace

// Needs a table that has been read or filled already, since FindEntry searches only the handles
// the table holds.
std::shared_ptr<CVhdxMetadata> LoadMetadataRegion(const SVhdxRegionContext& context) {
  try {
    const region_entry_ptr_t entry = context.table->FindEntry(guids::kMetadataRegion);
    if (!entry) throw exc::runtime_exc_t("No metadata region entry was found in region table.");
    auto region = std::make_shared<CVhdxRegion>(context.file, entry, context.table);
    auto metadata = std::make_shared<CVhdxMetadata>(region);
    metadata->read(region);
    return metadata;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load VHDX metadata region.", e);
  }
}

bat_ptr_t LoadBatRegion(const SVhdxRegionContext& context, std::uint64_t chunkRatio, std::uint64_t dataBlockCount,
                        std::uint64_t bitmapBlockCount, bool lastBitmapAbsent) {
  try {
    const region_entry_ptr_t entry = context.table->FindEntry(guids::kBatRegion);
    if (!entry) throw exc::runtime_exc_t("No BAT region entry was found in region table.");
    // The whole table is read into memory: a length the file cannot hold
    // must not size that allocation.
    const std::uint64_t fileSize = context.file->GetSize();
    // The offset is tested first so that the subtraction cannot wrap, and offset plus length is
    // never formed because that sum could. In a file of 10 MiB, an entry at 8 MiB may be 2 MiB
    // long, while 3 MiB is refused.
    if (entry->GetFileOffset() > fileSize || entry->GetLength() > fileSize - entry->GetFileOffset())
      throw exc::runtime_exc_t("VHDX BAT region [%1, +%2) lies beyond the end of the file [%3].", entry->GetFileOffset(),
                               entry->GetLength(), fileSize);
    auto region = std::make_shared<CVhdxRegion>(context.file, entry, context.table);
    auto bat = std::make_shared<CVhdxBat>(region, chunkRatio, dataBlockCount, bitmapBlockCount, lastBitmapAbsent);
    bat->Read();
    return bat;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load VHDX BAT region.", e);
  }
}

// Builds the metadata from the scheme over a newly added region. The region's window copies the
// entry's offset and length when it is constructed, so add_region must have filled the entry by
// then.
std::shared_ptr<CVhdxMetadata> FormatMetadataRegion(const SVhdxRegionContext& context,
                                                    const std::shared_ptr<detail::CVhdxScheme>& scheme,
                                                    const std::shared_ptr<std::uint64_t>& nextOffset) {
  try {
    const std::uint64_t capacity = usable_capacity(*scheme);
    const std::uint64_t blockSize = scheme->GetPayloadBlockSize();
    const region_entry_ptr_t entry = add_region(context, guids::kMetadataRegion, kMetadataRegionLength, nextOffset);
    auto region = std::make_shared<CVhdxRegion>(context.file, entry, context.table);
    auto metadata = std::make_shared<CVhdxMetadata>(region);
    metadata->CreateNew();
    // The scheme gives the block size in 64 bits, but the property takes 32.
    metadata->SetUint32Property("FileParameters.BlockSize", util::checked_cast<std::uint32_t>(blockSize));
    // True for a fixed disk alone; every other disk type stores false.
    metadata->SetBooleanProperty("FileParameters.LeaveBlocksAllocated",
                                 scheme->GetDiskType() == detail::EVhdxDiskType::fixed);
    metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", capacity);
    metadata->SetUint32Property("LogicalSectorSize.LogicalSectorSize",
                                util::checked_cast<std::uint32_t>(scheme->GetLogicalSectorSize()));
    metadata->SetUint32Property("PhysicalSectorSize.PhysicalSectorSize",
                                util::checked_cast<std::uint32_t>(scheme->GetPhysicalSectorSize()));
    metadata->SetGuidProperty("Page83.DataGuid", scheme->GetDataGuid());
    return metadata;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format VHDX metadata region.", e);
  }
}

// The geometry is worked out before the region is added because it gives the region's length.
bat_ptr_t FormatBatRegion(const SVhdxRegionContext& context, const std::shared_ptr<detail::CVhdxScheme>& scheme,
                          const std::shared_ptr<std::uint64_t>& nextOffset) {
  try {
    const std::uint64_t capacity = usable_capacity(*scheme);
    const std::uint64_t blockSize = scheme->GetPayloadBlockSize();
    const SVhdxBatGeometry geometry = CalcBatGeometry(capacity, blockSize, scheme->GetUsableLogicalSectorSize());
    const region_entry_ptr_t entry = add_region(context, guids::kBatRegion, geometry.regionSize, nextOffset);
    auto region = std::make_shared<CVhdxRegion>(context.file, entry, context.table);
    // Each chunk counts one bitmap block, and the false says that the last one is present. On load
    // the caller supplies these figures instead.
    auto bat = std::make_shared<CVhdxBat>(region, geometry.chunkRatio, geometry.payloadBlockCount,
                                          geometry.chunkCount, false);
    // nextOffset already lies past the BAT region here, so space that CreateNew takes from it
    // cannot overlap the table.
    bat->CreateNew(*scheme, nextOffset);
    return bat;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format VHDX BAT region.", e);
  }
}

}  // namespace disklib::vhdx::region
