// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/block_digest_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "compression/digest_engine.h"
#include "compression/md5_digest_value.h"
#include "compression/md5_gatherer.h"
#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "core/util/format.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"

namespace alglib::calc {

namespace {

// Recomputes the MD5 of plain data blocks and throws when one differs from the digest recorded
// with it. Each entry point first collects the blocks that can be checked, then digests their
// bytes, directly or through a gatherer, and finally compares. The collected entries point into
// the blocks' own buffers, so the blocks have to stay alive and unchanged until the comparison is
// over. Blocks that cannot be checked drop out in the first step and cause no error.
std::string UpperHexDigest(const void* data, std::size_t size) {
  std::string hex = util::bytes_to_hex(data, size);
  // The character is taken as unsigned because toupper is undefined for negative values other than
  // EOF.
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

// A block the check covers, with its recorded digest and its plain bytes.
struct checked_block_t {
  // Not an owner: the block is kept alive by held when it came from an area, and by the caller's
  // reference in the single-block checks.
  io::block::CFibBlock* block = nullptr;
  // Keeps the block of an area while its bytes wait in a batch.
  io::block::fib_block_ref_t held;
  io::block::digest_ref_t recorded;
  // A view of the block's content buffer, not a copy.
  md5_input_t bytes;
};

// False means there is nothing to check, not that the check failed; checked is then left as it
// was.
bool TakeCheckedBlock(io::block::CFibBlock& block, checked_block_t& checked) {
  // Sparse blocks are turned away before the data block is asked for.
  if (block.IsSparse()) return false;
  io::block::CDataBlock& dataBlock = block.GetDataBlock();
  // Still encrypted or packed, the block is refused by the writer; its bytes cannot be checked.
  if (!dataBlock.HasDigest() || dataBlock.IsEncrypted() || dataBlock.GetCompression() != io::block::kCompressionNone)
    return false;
  // The length is tested here, so CompareDigest gets only recorded values of the full MD5 size, 16
  // bytes.
  io::block::digest_ref_t recorded = dataBlock.CopyDigest();
  if (recorded.size() != digest::SMd5DigestValue::kSize) return false;
  // A block without a content buffer is still checked, as zero bytes, and passes only if its
  // recorded digest is that of empty input.
  const io::block::CContentBuf* content = dataBlock.GetContentBuf();
  checked.block = &block;
  checked.recorded = std::move(recorded);
  checked.bytes = content != nullptr ? md5_input_t{content->GetData(), content->GetSize()} : md5_input_t{};
  return true;
}

// The message is built only on a mismatch, so the hex conversion costs nothing for good blocks.
void CompareDigest(const checked_block_t& checked, const digest::SMd5DigestValue& actual) {
  if (actual.EqualBytes(checked.recorded.data(), checked.recorded.size())) return;
  throw exc::runtime_exc_t(
      "The restored bytes of block [%1] do not match its digest: the backup is damaged. Offset: [%2]. Recorded "
      "digest: [%3]. Digest of the bytes: [%4].",
      util::to_str(checked.block->GetIdentity().GetBlockId()), util::to_str(checked.block->GetIdentity().GetOffset()),
      UpperHexDigest(checked.recorded.data(), checked.recorded.size()),
      UpperHexDigest(actual.bytes, digest::SMd5DigestValue::kSize));
}

// The area's blocks the check covers, in their order.
std::vector<checked_block_t> TakeCheckedBlocks(const io::area::IArea& area) {
  std::vector<checked_block_t> checked;
  // Areas of other types give an empty list, which the callers treat as nothing to verify.
  if (area.GetType() != io::area::kAreaData) return checked;
  const std::uint64_t count = area.GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const io::block::fib_block_ref_t block = area.GetFibBlock(i);
    checked_block_t one;
    if (block.IsEmpty() || !TakeCheckedBlock(*block, one)) continue;
    // Without this reference the raw pointer and the byte view would depend on the area alone to
    // keep the block.
    one.held = block;
    checked.push_back(std::move(one));
  }
  return checked;
}

// The first block, in the area's order, whose bytes differ fails.
void CompareDigests(const std::vector<checked_block_t>& checked, const std::vector<digest::SMd5DigestValue>& actual) {
  // Entry i of both lists belongs to the same block, so the digests must be stored in the order in
  // which the blocks were collected.
  for (std::size_t i = 0; i < checked.size(); ++i) CompareDigest(checked[i], actual[i]);
}

std::vector<md5_input_t> BytesOf(const std::vector<checked_block_t>& checked) {
  std::vector<md5_input_t> inputs;
  inputs.reserve(checked.size());
  for (const checked_block_t& one : checked) inputs.push_back(one.bytes);
  return inputs;
}

}  // namespace

// The caller's reference outlives the call, so held stays empty here.
void VerifyBlockDigest(io::block::CFibBlock& block) {
  checked_block_t checked;
  if (!TakeCheckedBlock(block, checked)) return;
  digest::SMd5DigestValue actual;
  actual.Assign(CalcMd5Digest(checked.bytes.data, checked.bytes.size));
  CompareDigest(checked, actual);
}

void VerifyBlockDigest(io::block::CFibBlock& block, md5_gatherer_t& gatherer) {
  checked_block_t checked;
  if (!TakeCheckedBlock(block, checked)) return;
  CompareDigest(checked, gatherer.Digest(checked.bytes.data, checked.bytes.size));
}

// All digests are computed before the first comparison, so a damaged first block does not save the
// work on the rest.
void VerifyBlockDigests(const io::area::IArea& area) {
  const std::vector<checked_block_t> checked = TakeCheckedBlocks(area);
  std::vector<digest::SMd5DigestValue> actual(checked.size());
  for (std::size_t i = 0; i < checked.size(); ++i)
    actual[i].Assign(CalcMd5Digest(checked[i].bytes.data, checked[i].bytes.size));
  CompareDigests(checked, actual);
}

void VerifyBlockDigests(const io::area::IArea& area, md5_gatherer_t& gatherer) {
  const std::vector<checked_block_t> checked = TakeCheckedBlocks(area);
  // An area with nothing to check returns without going to the gatherer, which other threads
  // share.
  if (checked.empty()) return;
  const std::vector<md5_input_t> inputs = BytesOf(checked);
  // Sized in advance, one slot per input, because the gatherer fills existing elements.
  std::vector<digest::SMd5DigestValue> actual(checked.size());
  gatherer.Digest(inputs, actual);
  CompareDigests(checked, actual);
}

}  // namespace alglib::calc
