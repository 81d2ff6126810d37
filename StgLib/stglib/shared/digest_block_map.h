#pragma once

#include <cstdint>
#include <memory>

#include "core/util/guid.h"
#include "io/block/data_block.h"

namespace crypto {
class CKeySetId;
}
namespace stglib::tstg {
class IMetaFlushSink;
}

namespace stglib::shared {

// Stores and fetches data blocks by their digest in a place outside the
// storage (a cloud object store, for one). One map serves one storage.
class IDigestBlockMap {
 public:
  virtual ~IDigestBlockMap() = default;
  // Stores the block under its digest.
  virtual void AddBlock(io::block::CDataBlock& block) = 0;
  virtual io::block::data_block_ref_t ReadBlock(const pool::pooled_buffer_t& digest,
                                                const std::shared_ptr<crypto::CKeySetId>& keySetId) = 0;
  // A source that yields the block's content when asked.
  virtual std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(
      const pool::pooled_buffer_t& digest, const std::shared_ptr<crypto::CKeySetId>& keySetId,
      std::uint64_t storedSize) = 0;
  // Empty when the map needs none.
  virtual std::shared_ptr<tstg::IMetaFlushSink> CreateFlushSink() = 0;
  virtual util::guid_t GetStorageId() = 0;
};

}  // namespace stglib::shared
