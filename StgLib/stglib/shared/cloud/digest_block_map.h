// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/util/guid.h"
#include "io/block/data_block.h"

namespace stglib::tstg {
class IMetaFlushSink;
}

namespace stglib::shared {

// Stores and fetches the data blocks of one storage by digest, in a place
// outside the storage file; the storage metadata then keeps only the block
// descriptors and the deduplication index.
class IDigestBlockMap {
 public:
  virtual ~IDigestBlockMap() = default;
  // Stores the block under its digest.
  virtual void AddBlock(const io::block::data_block_ref_t& block) = 0;
  // The block stored under `digest`, with its content loaded or loadable.
  virtual io::block::data_block_ref_t ReadBlock(const io::block::digest_ref_t& digest,
                                                const io::block::keyset_id_ptr_t& keySetId) = 0;
  // A source that yields the content of the block stored under `digest`
  // when it is first asked for.
  virtual std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(const io::block::digest_ref_t& digest,
                                                                         const io::block::keyset_id_ptr_t& keySetId,
                                                                         std::uint64_t storedSize) = 0;
  // The sink that the storage's metadata flusher calls before every flush,
  // or an empty pointer when the map needs none.
  virtual std::shared_ptr<tstg::IMetaFlushSink> CreateFlushSink() = 0;
  // The storage that the map serves.
  virtual util::guid_t GetStorageId() = 0;
};

}  // namespace stglib::shared
