// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/item_fingerprints.h"

#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Turns an item's block listing into fingerprint records, one batch at a time. ListItemDataBlocks
// gives the item's lister a descriptor source over the blocks store, lets it move the cursor and
// fill a list of entries, and converts those entries afterwards. SetArchiveBlockVersionIds is a
// separate pass over finished records. The descriptor source holds only a reference to the store's
// metadata, which must outlive it.
SStgBlockDescriptor CStgBlockDescriptorTable::GetStgBlockDescriptor(std::uint64_t storageBlockId) {
  return m_blocks.OpenDescriptor(storageBlockId).Get();
}

std::size_t CheckListingBatchSize(std::size_t maxRecsToList) {
  if (maxRecsToList == 0)
    throw exc::runtime_exc_t("Data blocks listing batch size must be at least 1. Requested: [%1].",
                             static_cast<std::uint64_t>(maxRecsToList));
  return maxRecsToList;
}

shared::SDataBlockFingerprint MakeDataBlockFingerprint(const SItemBlockMeta& block) {
  shared::SDataBlockFingerprint record;
  record.address.fibBlockId = block.fibBlockId;
  record.address.ordinal = block.ordinal;
  record.props.digest.Assign(block.digest, sizeof(block.digest));
  record.props.keySetId = block.keySetId;
  record.props.originalSize = block.dataSize;
  record.props.compressedSize = block.secondSize;
  record.props.reserved = block.reserved;
  record.archived = block.archived;
  return record;
}

bool ListItemDataBlocks(const item_blocks_lister_t& lister, CBlocksStoreMeta& blocks, std::size_t batchSize,
                        std::uint64_t& cursorPos, std::vector<shared::SDataBlockFingerprint>& records) {
  records.clear();
  CheckListingBatchSize(batchSize);
  CStgBlockDescriptorTable table(blocks);
  std::vector<SItemBlockMeta> entries;
  // Used on both exits. Without the call in the catch block, entries listed before a failure would
  // be lost although the cursor has already moved past them.
  const auto keep = [&] {
    records.reserve(entries.size());
    for (const SItemBlockMeta& entry : entries) records.push_back(MakeDataBlockFingerprint(entry));
  };
  bool canContinue = false;
  try {
    canContinue = lister(table, batchSize, cursorPos, entries);
  } catch (...) {
    keep();
    throw;
  }
  keep();
  return canContinue;
}

void SetArchiveBlockVersionIds(std::vector<shared::SDataBlockFingerprint>& records,
                               const block_version_lookup_t& getBlockVersion) {
  std::string version;
  for (shared::SDataBlockFingerprint& record : records) {
    if (record.archived == 0) continue;
    // The string is reused between records; clearing it keeps one block's version from being
    // visible to the lookup for the next.
    version.clear();
    // When the lookup answers false the record keeps the version id it had.
    if (getBlockVersion(record.address.fibBlockId, version)) record.SetArchiveBlockVersionId(version);
  }
}

}  // namespace stglib::tstg
