// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/block/data_block.h"

namespace stglib::shared {

class IDigestBlockMap;

// Content source of a block kept in a digest block map: the block is
// fetched by digest on the thread that first needs its content, not on the
// thread that made the data block. Immutable; every LoadContent fetches
// again.
class CDelayLoadDataSource : public io::block::IDataBlockSource {
 public:
  CDelayLoadDataSource(std::shared_ptr<IDigestBlockMap> map, std::uint8_t compression,
                       const io::block::digest_ref_t& digest, const io::block::keyset_id_ptr_t& keySetId,
                       std::uint64_t expectedSize);

  io::block::content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override { return m_compression; }
  std::uint64_t GetCompressedDataSize() override { return m_expectedSize; }
  bool IsSynthetic() override { return false; }
  // "External block source has no extent".
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override;

  std::shared_ptr<IDigestBlockMap> GetDigestBlockMap() const { return m_map; }

 private:
  const std::shared_ptr<IDigestBlockMap> m_map;
  const io::block::digest_ref_t m_digest;
  const io::block::keyset_id_ptr_t m_keySetId;
  const std::uint8_t m_compression;
  const std::uint64_t m_expectedSize;
};

// Digest bytes as text for messages; "NULL" for no digest or no bytes.
std::string DigestText(const io::block::digest_ref_t& digest);

}  // namespace stglib::shared
