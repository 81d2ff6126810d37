// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/layer_blocks_export.h"

#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Turns the entries of a patch or increment record into block descriptors of a restore point.
// ExportLayerBlocks reads the entries through the source's callbacks, asks the point which of
// their blocks are already initialized, and has MakeEntryRestoreDescriptor describe only the rest.
// The layer index handed to the descriptors is the one AddItemRestoreLayer returns, so the layer
// has to be added before its blocks are exported.
void MakeEntryRestoreDescriptor(const CFibBlockInfo& info, std::uint64_t fibBlockId, std::uint16_t layerIndex,
                                CBlocksStore& store, const SLayerBlocksSource& source,
                                shared::SBlockRestoreDescriptor& descriptor) {
  const std::uint32_t size = static_cast<std::uint32_t>(info.GetMetrics().GetLength());
  if (info.IsArchived()) {
    std::string version;
    // A source without the callback and a record that keeps no version both give an empty text;
    // the clear drops anything a failed lookup may have written.
    if (source.getVersion && !source.getVersion(fibBlockId, version)) version.clear();
    descriptor.InitArchived(layerIndex, fibBlockId, size, info.GetArchiveRef(), info.GetMetrics().GetDigest(),
                            info.GetMetrics().GetSharedMember(), version);
  } else if (info.IsBlockInBlob()) {
    descriptor.InitBlockInBlock(layerIndex, fibBlockId, size, info.GetPackedValue(), info.GetBlobId(),
                                info.GetBlobOffset(), info.GetMetrics().GetDigest(),
                                info.GetMetrics().GetSharedMember());
  } else if (info.IsBlockInBlobReserved()) {
    throw exc::runtime_exc_t("Cannot export reserved block in blob: %1", fibBlockId);
  } else if (info.IsSparse()) {
    descriptor.InitSparse(size, info.GetMetrics().GetDigest());
  } else {
    // Whatever none of the checks above claimed is taken as a stored block, so another kind of
    // location needs its own branch before this one.
    store.ExportBlockRestoreDescriptor(layerIndex, info.GetStorageBlockId(), descriptor);
  }
}

std::uint16_t AddItemRestoreLayer(shared::IFileRestorePoint& point, const CStgInternal& internals,
                                  std::shared_ptr<shared::IArchBlockReader> archReader, std::uint64_t stdBlockSize,
                                  std::uint64_t fileSize) {
  auto layer = std::make_shared<shared::CRestoreLayer>(internals.GetPartitionLayer()->GetDataPartition(),
                                                       internals.GetBlockReader(), std::move(archReader), stdBlockSize,
                                                       fileSize);
  return point.AddRestoreLayer(layer);
}

void ExportLayerBlocks(shared::IFileRestorePoint& point, CBlocksStore& store, std::uint16_t layerIndex,
                       std::uint64_t limit, const SLayerBlocksSource& source) {
  if (source.count == 0) return;
  std::vector<shared::IFileRestorePoint::SBlockInitInfo> blocks;
  std::vector<CFibBlockInfo> entries;
  blocks.reserve(kLayerExportBatchSize);
  entries.reserve(kLayerExportBatchSize);
  std::uint64_t index = 0;
  while (index < source.count) {
    // Skipped entries take no room in a batch: 9000 entries with none skipped go out as 4000, 4000
    // and 1000.
    while (index < source.count && blocks.size() < kLayerExportBatchSize) {
      CFibBlockInfo info;
      std::uint64_t fibBlockId = 0;
      source.getEntry(index++, info, fibBlockId);
      // The limit is exclusive: with a limit of 10, blocks 0 to 9 pass. The index has already
      // moved on, so a skipped entry cannot stall the loop.
      if (fibBlockId >= limit || (source.skipReserved && info.IsReserved())) continue;
      blocks.push_back({fibBlockId, false});
      entries.push_back(info);
    }
    // Fills in the flags pushed as false above. The loop below pairs blocks[k] with entries[k], so
    // both vectors must grow together and keep their order.
    point.GetInitializedBlocksInfo(blocks);
    auto descriptors = std::make_shared<shared::CBlockRestoreDescriptorsList>();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (blocks[k].initialized) continue;
      shared::SBlockRestoreDescriptor descriptor;
      MakeEntryRestoreDescriptor(entries[k], blocks[k].blockId, layerIndex, store, source, descriptor);
      descriptors->Add(blocks[k].blockId, descriptor);
    }
    point.SetBlocksDescriptors(descriptors);
    // Without this a full batch would keep the inner loop from reading on, and the outer loop
    // would never end.
    blocks.clear();
    entries.clear();
  }
}

}  // namespace stglib::tstg
