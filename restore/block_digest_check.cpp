/*
 * Recomputes the MD5 of each uncompressed, unencrypted block in a data area, compares it with the
 * recorded one and then hands the same area on to the wrapped writer. ProcessArea walks the blocks
 * and CheckBlock throws at the first mismatch, so the writer is reached only when the whole loop
 * has passed. The writer pointer, set in the constructor, is the only state kept between areas.
 */
#include "restore/block_digest_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "compression/digest_engine.h"
#include "compression/md5_digest_value.h"
#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "core/util/format.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"

namespace restore {

namespace {

std::string DigestText(const void* data, std::size_t size) {
  std::string hex = util::bytes_to_hex(data, size);
  // Taking unsigned char matters: std::toupper is undefined for negative values other than EOF.
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

void CheckBlock(io::block::CFibBlock& block) {
  if (block.IsSparse()) return;
  io::block::CDataBlock& dataBlock = block.GetDataBlock();
  // Still encrypted or packed, the block is refused by the writer; its bytes cannot be checked.
  if (!dataBlock.HasDigest() || dataBlock.IsEncrypted() || dataBlock.GetCompression() != io::block::kCompressionNone)
    return;
  const io::block::digest_ref_t recorded = dataBlock.CopyDigest();
  if (recorded.size() != digest::SMd5DigestValue::kSize) return;
  const io::block::CContentBuf* content = dataBlock.GetContentBuf();
  // A missing content buffer is hashed as zero bytes, so such a block passes only if its recorded
  // digest is that of empty input.
  const std::uint64_t size = content != nullptr ? content->GetSize() : 0;
  const alglib::calc::digest_t actual =
      alglib::calc::CalcMd5Digest(content != nullptr ? content->GetData() : nullptr, size);
  // Sizes are compared first, which keeps memcmp inside both buffers.
  if (actual.size() == recorded.size() && std::memcmp(actual.data(), recorded.data(), actual.size()) == 0) return;
  throw exc::runtime_exc_t(
      "The restored bytes of block [%1] do not match its digest: the backup is damaged. Offset: [%2]. Recorded "
      "digest: [%3]. Digest of the bytes: [%4].",
      util::to_str(block.GetIdentity().GetBlockId()), util::to_str(block.GetIdentity().GetOffset()),
      DigestText(recorded.data(), recorded.size()), DigestText(actual.data(), actual.size()));
}

}  // namespace

CBlockDigestCheck::CBlockDigestCheck(std::shared_ptr<io::area::area_write_dev_t> writer) : m_writer(std::move(writer)) {
  // Tests the member, as the parameter was emptied by the move; the other methods dereference it
  // without a check.
  if (!m_writer) throw exc::runtime_exc_t("The writer of a digest check is not specified.");
}

void CBlockDigestCheck::ProcessArea(const io::area::area_ptr_t& area) {
  if (area->GetType() == io::area::kAreaData) {
    const std::uint64_t count = area->GetBlocksCount();
    for (std::uint64_t i = 0; i < count; ++i) {
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      if (!block.IsEmpty()) CheckBlock(*block);
    }
  }
  // Areas of other types come straight here, unchecked.
  m_writer->ProcessArea(area);
}

}  // namespace restore
