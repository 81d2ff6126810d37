// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/data_block_stat_accessor.h"

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace stglib::tstg {

// Looks up a block's stored size and compression by opening its descriptor in the blocks store
// metadata. Both constructors end up holding the same metadata pointer, and GetDataBlockStats is
// the interface's way into GetBlockStats, so the format check and the error wrapping sit in one
// place.
CDataBlockStatAccessor::CDataBlockStatAccessor(const std::shared_ptr<CStgInternal>& internals)
    : m_blocksStoreMeta(internals->GetMeta().GetBlocksStoreMeta()) {}

CDataBlockStatAccessor::CDataBlockStatAccessor(std::shared_ptr<CBlocksStoreMeta> blocksStoreMeta)
    : m_blocksStoreMeta(std::move(blocksStoreMeta)) {}

void CDataBlockStatAccessor::GetBlockStats(std::uint64_t blockId, std::uint32_t& storedSize,
                                           std::uint8_t& compression) {
  try {
    // The descriptor accessor must outlive the record reference taken from it, so both stay in
    // this scope.
    const CAccessor4StgBlockDescriptor descriptor = m_blocksStoreMeta->OpenDescriptor(blockId);
    const SStgBlockDescriptor& record = descriptor.Get();
    // Only the current descriptor format records the stored size and the compression.
    if (record.IsLegacyFormat())
      throw exc::runtime_exc_t("Data block stats: unsupported legacy data block format: [%1]",
                               util::to_str(static_cast<std::uint32_t>(record.format)));
    // The outputs are assigned only after the format check, so a refused block leaves the caller's
    // variables as they were.
    storedSize = record.compressedSize;
    compression = record.compression;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve data block stats. Block ID: [%1]", util::to_str(blockId), e);
  }
}

SDataBlockStats CDataBlockStatAccessor::GetDataBlockStats(std::uint64_t storageBlockId) {
  SDataBlockStats stats;
  GetBlockStats(storageBlockId, stats.compressedSize, stats.compression);
  return stats;
}

}  // namespace stglib::tstg
