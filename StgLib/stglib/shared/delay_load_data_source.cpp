/*
 * Serves a block's content by asking the digest block map for it at load time. Until then the
 * source answers size and compression queries from the values given at construction, without any
 * fetch. A load reads the block by digest and key set, compares its stored size with the promised
 * one and then hands out the content.
 */
#include "StgLib/stglib/shared/delay_load_data_source.h"

#include "StgLib/stglib/shared/digest_block_map.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"

namespace stglib::shared {

CDelayLoadDataSource::CDelayLoadDataSource(std::shared_ptr<IDigestBlockMap> map, std::uint8_t compression,
                                           pool::pooled_buffer_t digest, std::shared_ptr<crypto::CKeySetId> keySetId,
                                           std::uint64_t expectedSize)
    : m_map(std::move(map)),
      m_digest(std::move(digest)),
      m_keySetId(std::move(keySetId)),
      m_expectedSize(expectedSize),
      m_compression(compression) {}

io::block::content_ref_t CDelayLoadDataSource::LoadContent() {
  try {
    const io::block::data_block_ref_t block = m_map->ReadBlock(m_digest, m_keySetId);
    const std::uint64_t actual = block->GetCompressedDataSize();
    // Thrown inside the try, so a mismatch, for example 512 promised and 500 stored, also gets the
    // digest added to its message.
    if (actual != m_expectedSize)
      throw exc::runtime_exc_t("Block content size mismatch: expected '%1', actual '%2'", m_expectedSize, actual);
    return block->GetContentRef();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to perform delayed load for external data block. Block digest: '%1'",
        m_digest.IsEmpty() ? std::string("NULL") : util::bytes_to_hex(m_digest.data(), m_digest.size()), e);
  }
}

std::shared_ptr<io::block::SDataBlockSource> CDelayLoadDataSource::GetExtent() {
  throw exc::runtime_exc_t("External block source has no extent");
}

}  // namespace stglib::shared
