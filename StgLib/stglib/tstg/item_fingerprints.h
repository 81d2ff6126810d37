// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"

namespace stglib::tstg {

class CBlocksStoreMeta;

// The storage block descriptors of a blocks store's table, as the item listings look stored
// blocks up.
class CStgBlockDescriptorTable final : public IStgBlockDescriptorSource {
 public:
  explicit CStgBlockDescriptorTable(CBlocksStoreMeta& blocks) : m_blocks(blocks) {}
  SStgBlockDescriptor GetStgBlockDescriptor(std::uint64_t storageBlockId) override;

 private:
  CBlocksStoreMeta& m_blocks;
};

// The batch size of a listing: a batch of 0 would list nothing and never reach the end, so a
// caller waiting for the end would never stop. "Data blocks listing batch size must be at least 1.
// Requested: [0]."
std::size_t CheckListingBatchSize(std::size_t maxRecsToList);

shared::SDataBlockFingerprint MakeDataBlockFingerprint(const SItemBlockMeta& block);

// One batch of an item's listing: empties `records`, runs the item's own listing over the blocks
// store's descriptor table and turns what it lists into fingerprint records. Records listed before
// a failure stay in `records`, and the cursor points at the block that failed.
using item_blocks_lister_t = std::function<bool(IStgBlockDescriptorSource& descriptors, std::uint64_t limit,
                                                std::uint64_t& position, std::vector<SItemBlockMeta>& entries)>;
bool ListItemDataBlocks(const item_blocks_lister_t& lister, CBlocksStoreMeta& blocks, std::size_t batchSize,
                        std::uint64_t& cursorPos, std::vector<shared::SDataBlockFingerprint>& records);

// Gives every archived record the version text the item keeps for its FIB block, when it keeps
// one (internal FIBs, patches and increments; external FIBs keep none).
using block_version_lookup_t = std::function<bool(std::uint64_t fibBlockId, std::string& version)>;
void SetArchiveBlockVersionIds(std::vector<shared::SDataBlockFingerprint>& records,
                               const block_version_lookup_t& getBlockVersion);

}  // namespace stglib::tstg
