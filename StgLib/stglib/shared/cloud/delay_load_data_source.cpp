// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"

#include <utility>

#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"

namespace stglib::shared {

std::string DigestText(const io::block::digest_ref_t& digest) {
  if (digest.size() == 0) return "NULL";
  return util::bytes_to_hex(digest.data(), static_cast<std::size_t>(digest.size()));
}

CDelayLoadDataSource::CDelayLoadDataSource(std::shared_ptr<IDigestBlockMap> map, std::uint8_t compression,
                                           const io::block::digest_ref_t& digest,
                                           const io::block::keyset_id_ptr_t& keySetId, std::uint64_t expectedSize)
    : m_map(std::move(map)),
      m_digest(digest),
      m_keySetId(keySetId),
      m_compression(compression),
      m_expectedSize(expectedSize) {}

// Fetches the block from the map on every call and keeps no reference to it, so repeated loads
// cost repeated reads. A failure on any step reaches the handler below.
io::block::content_ref_t CDelayLoadDataSource::LoadContent() {
  try {
    const io::block::digest_ref_t digest = m_digest;
    const io::block::keyset_id_ptr_t keySetId = m_keySetId;
    io::block::data_block_ref_t block = m_map->ReadBlock(digest, keySetId);
    const std::uint64_t size = block->GetCompressedDataSize();
    // GetCompressedDataSize has already reported m_expectedSize without touching the map, so a
    // block of another size would contradict what callers were told. With 4096 expected and 4000
    // fetched the load fails instead of returning the content.
    if (size != m_expectedSize)
      throw exc::runtime_exc_t("Block content size mismatch: expected '%1', actual '%2'", m_expectedSize, size);
    return block->GetContentRef();
  } catch (const std::exception& e) {
    // No return follows the handler, so the function relies on this call throwing.
    exc::rethrow_with_trace("Failed to perform delayed load for external data block. Block digest: '%1'",
                            DigestText(m_digest), e);
  }
}

// The source knows its block only by digest and key set, so it has no extent to hand out.
std::shared_ptr<io::block::SDataBlockSource> CDelayLoadDataSource::GetExtent() {
  throw exc::runtime_exc_t("External block source has no extent");
}

}  // namespace stglib::shared
