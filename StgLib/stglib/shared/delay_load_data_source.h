#pragma once

#include <cstdint>
#include <memory>

#include "io/block/data_block.h"

namespace stglib::shared {

class IDigestBlockMap;

// The content of a block kept in a digest block map, fetched by digest only
// when it is first needed (and again on every later load). Immutable.
class CDelayLoadDataSource final : public io::block::IDataBlockSource {
 public:
  CDelayLoadDataSource(std::shared_ptr<IDigestBlockMap> map, std::uint8_t compression, pool::pooled_buffer_t digest,
                       std::shared_ptr<crypto::CKeySetId> keySetId, std::uint64_t expectedSize);

  // "Block content size mismatch: expected '%1', actual '%2'" when the map's
  // block has another stored size.
  io::block::content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override { return m_compression; }
  std::uint64_t GetCompressedDataSize() override { return m_expectedSize; }
  bool IsSynthetic() override { return false; }
  // "External block source has no extent".
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override;

  const std::shared_ptr<IDigestBlockMap>& GetDigestBlockMap() const { return m_map; }

 private:
  std::shared_ptr<IDigestBlockMap> m_map;
  pool::pooled_buffer_t m_digest;
  std::shared_ptr<crypto::CKeySetId> m_keySetId;
  std::uint64_t m_expectedSize;
  std::uint8_t m_compression;
};

}  // namespace stglib::shared
