// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"

namespace stglib::shared {
class IArchBlockReader;
class SBlockRestoreDescriptor;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlocksStore;
class CFibBlockInfo;
class CStgInternal;

// A patch or an increment exports this many of its entries at most per round trip to the restore
// point, which may sit behind the remote protocol.
inline constexpr std::size_t kLayerExportBatchSize = 4000;

// The entries of a patch or increment record as their export reads them, in vector order.
struct SLayerBlocksSource {
  std::uint64_t count = 0;
  std::function<void(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId)> getEntry;
  // The archive version text of an archived block; false when the record keeps none.
  std::function<bool(std::uint64_t fibBlockId, std::string& version)> getVersion;
  // Reserved places are placeholders of blocks not written yet: an increment skips them.
  bool skipReserved = false;
};

// The restore descriptor of one entry of FIB block `fibBlockId`, by its location: stored blocks
// through the blocks store, sparse, archived and block-in-block ones from the entry itself. A
// reserved place in a blob holds no data yet: "Cannot export reserved block in blob: %1".
void MakeEntryRestoreDescriptor(const CFibBlockInfo& info, std::uint64_t fibBlockId, std::uint16_t layerIndex,
                                CBlocksStore& store, const SLayerBlocksSource& source,
                                shared::SBlockRestoreDescriptor& descriptor);

// Adds the restore layer of a patch or increment over the storage's data partition and block
// reader; archived blocks are read through the item's archive block reader, which may be empty.
std::uint16_t AddItemRestoreLayer(shared::IFileRestorePoint& point, const CStgInternal& internals,
                                  std::shared_ptr<shared::IArchBlockReader> archReader, std::uint64_t stdBlockSize,
                                  std::uint64_t fileSize);

// Gives the restore point a descriptor for every entry below `limit` whose block no layer read
// before has defined, in batches of kLayerExportBatchSize entries. A batch of entries that are all
// at or beyond the limit still asks the restore point once. Descriptors of batches before a
// failure stay in the restore point.
void ExportLayerBlocks(shared::IFileRestorePoint& point, CBlocksStore& store, std::uint16_t layerIndex,
                       std::uint64_t limit, const SLayerBlocksSource& source);

// The layer of a patch or increment record whose file is `size` bytes: its restore layer, then its
// entries below both its own block count and the restore point's.
template <typename Record>
void ExportRecordLayer(shared::IFileRestorePoint& point, const CStgInternal& internals, CBlocksStore& store,
                       std::shared_ptr<shared::IArchBlockReader> archReader, Record& record, std::uint64_t blockSize,
                       std::uint64_t size, bool skipReserved) {
  const std::uint16_t layer = AddItemRestoreLayer(point, internals, std::move(archReader), blockSize, size);
  const std::uint64_t limit = std::min((size + blockSize - 1) / blockSize, point.GetTotalBlocksNum());
  SLayerBlocksSource source;
  source.count = record.GetBlocksCount();
  source.getEntry = [&record](std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId) {
    record.GetBlockSummary(index, info, fibBlockId);
  };
  source.getVersion = [&record](std::uint64_t fibBlockId, std::string& version) {
    return record.GetBlockVersion(fibBlockId, version);
  };
  source.skipReserved = skipReserved;
  ExportLayerBlocks(point, store, layer, limit, source);
}

}  // namespace stglib::tstg
