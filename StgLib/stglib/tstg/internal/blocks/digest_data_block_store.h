// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/tstg/internal/blocks/data_block_store.h"

namespace stglib::shared {
class IDigestBlockMap;
}

namespace stglib::tstg {

class CBlocksStoreMeta;

// Reads the blocks of a storage whose bytes live in a digest block map: the
// content comes from the map, asked at once or, in read mode 2, only when
// the block's content is first needed. The extent is not used.
class CDigestDataBlockReader final : public shared::IDataBlockReader {
 public:
  explicit CDigestDataBlockReader(std::shared_ptr<shared::IDigestBlockMap> map) : m_map(std::move(map)) {}

  io::block::data_block_ref_t ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                        const shared::SDataBlockRef& ref, const pool::pooled_buffer_t& digest,
                                        const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                        std::uint32_t mode) override;
  // "CDigestDataBlockStore::ReadDataInBlock: not yet implemented".
  void ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const shared::SDataBlockRef& ref,
                       std::uint64_t offset, std::uint64_t count, void* buffer) override;

 private:
  std::shared_ptr<shared::IDigestBlockMap> m_map;
};

// The data block store of a storage whose block bytes are kept in a digest
// block map; the storage keeps the descriptors, the deduplication index and
// the usage counters. Every write is deduplicated; a block new to the index
// goes to the map and gets a descriptor of format 4 at offset all ones with
// allocation size 0. Nothing is ever removed from the map here. No lock.
class CDigestDataBlockStore final : public IDataBlockStore {
 public:
  static constexpr std::uint64_t kMapOffset = ~std::uint64_t{0};

  CDigestDataBlockStore(std::shared_ptr<shared::IDigestBlockMap> map, std::shared_ptr<CBlocksStoreMeta> meta);

  std::uint64_t WriteBlock(const io::block::data_block_ref_t& block, bool dedup, std::int32_t usage) override;
  // Always refused: the store never places bytes for an existing descriptor.
  void LinkBlock(io::block::CDataBlock& block, std::uint64_t storageBlockId) override;
  std::shared_ptr<shared::IDataBlockReader> GetBlockReader() override { return m_reader; }

  io::block::data_block_ref_t ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                        const shared::SDataBlockRef& ref, const pool::pooled_buffer_t& digest,
                                        const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode);
  void ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const shared::SDataBlockRef& ref,
                       std::uint64_t offset, std::uint64_t count, void* buffer);

 private:
  void AddDedupRef(std::uint64_t id, std::int32_t count);

  std::shared_ptr<shared::IDigestBlockMap> m_map;
  std::shared_ptr<CBlocksStoreMeta> m_meta;
  std::shared_ptr<CDigestDataBlockReader> m_reader;
};

}  // namespace stglib::tstg
