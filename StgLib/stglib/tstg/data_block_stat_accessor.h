// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"

namespace stglib::tstg {

class CBlocksStoreMeta;
class CStgInternal;

// The stored size and the compression of a storage's data blocks, read from their storage block
// descriptors: what turning an item's stored blocks into index entries needs. Lives for one item
// conversion or listing and keeps the blocks store metadata alive that long. No lock: the blocks
// store metadata is used by one thread at a time.
class CDataBlockStatAccessor final : public IDataBlockStatsSource {
 public:
  explicit CDataBlockStatAccessor(const std::shared_ptr<CStgInternal>& internals);
  explicit CDataBlockStatAccessor(std::shared_ptr<CBlocksStoreMeta> blocksStoreMeta);

  // "Data block stats: unsupported legacy data block format: [%1]" for a block of an older
  // descriptor format; every failure under "Failed to retrieve data block stats. Block ID: [%1]".
  void GetBlockStats(std::uint64_t blockId, std::uint32_t& storedSize, std::uint8_t& compression);

  SDataBlockStats GetDataBlockStats(std::uint64_t storageBlockId) override;

 private:
  std::shared_ptr<CBlocksStoreMeta> m_blocksStoreMeta;
};

}  // namespace stglib::tstg
