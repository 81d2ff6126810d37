// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/block_digest_check.h"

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

namespace alglib::calc {

namespace {

std::string UpperHexDigest(const void* data, std::size_t size) {
  std::string hex = util::bytes_to_hex(data, size);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

}  // namespace

void VerifyBlockDigest(io::block::CFibBlock& block) {
  if (block.IsSparse()) return;
  io::block::CDataBlock& dataBlock = block.GetDataBlock();
  // Still encrypted or packed, the block is refused by the writer; its bytes cannot be checked.
  if (!dataBlock.HasDigest() || dataBlock.IsEncrypted() || dataBlock.GetCompression() != io::block::kCompressionNone)
    return;
  const io::block::digest_ref_t recorded = dataBlock.CopyDigest();
  if (recorded.size() != digest::SMd5DigestValue::kSize) return;
  const io::block::CContentBuf* content = dataBlock.GetContentBuf();
  const std::uint64_t size = content != nullptr ? content->GetSize() : 0;
  const digest_t actual = CalcMd5Digest(content != nullptr ? content->GetData() : nullptr, size);
  if (actual.size() == recorded.size() && std::memcmp(actual.data(), recorded.data(), actual.size()) == 0) return;
  throw exc::runtime_exc_t(
      "The restored bytes of block [%1] do not match its digest: the backup is damaged. Offset: [%2]. Recorded "
      "digest: [%3]. Digest of the bytes: [%4].",
      util::to_str(block.GetIdentity().GetBlockId()), util::to_str(block.GetIdentity().GetOffset()),
      UpperHexDigest(recorded.data(), recorded.size()), UpperHexDigest(actual.data(), actual.size()));
}

void VerifyBlockDigests(const io::area::IArea& area) {
  if (area.GetType() != io::area::kAreaData) return;
  const std::uint64_t count = area.GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const io::block::fib_block_ref_t block = area.GetFibBlock(i);
    if (!block.IsEmpty()) VerifyBlockDigest(*block);
  }
}

}  // namespace alglib::calc
