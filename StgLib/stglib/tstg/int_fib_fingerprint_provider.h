// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"

namespace stglib::tstg {

class CBlocksStoreMeta;
class CIntFibMeta;

// Lists the blocks of an internal FIB with their fingerprints; an archived record carries the
// version text the FIB keeps for its block. Shares the FIB's record and the storage's blocks store
// metadata, so it outlives the FIB object that made it.
class CIntFibFingerprintProvider final : public shared::IStgItemFingerprintProvider {
 public:
  CIntFibFingerprintProvider(std::shared_ptr<CIntFibMeta> record, std::shared_ptr<CBlocksStoreMeta> blocks);

  std::uint64_t StartDataBlocksListing(std::size_t maxRecsToList) override;
  bool ListNextDataBlocks(std::uint64_t& cursorPos, std::vector<shared::SDataBlockFingerprint>& blocks) override;

 private:
  // 0 until the listing starts.
  std::size_t m_batchSize = 0;
  std::shared_ptr<CIntFibMeta> m_record;
  std::shared_ptr<CBlocksStoreMeta> m_blocks;
};

}  // namespace stglib::tstg
