// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/data_area.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/compression_spec.h"
#include "io/block/zero_block_digest.h"
#include "io/block_processors.h"

namespace io::area {

// Wraps one FIB block as an area and forwards most work to the data block inside it. HasData
// guards the calls that reach for that data block, so a sparse area passes through loading,
// digesting, compression and encryption unchanged. The steps work on the held block in place, and
// holders of a reference from GetFibBlock see the result. In the stream an area is its id followed
// by the block; the extension record is not written, so Deserialize takes it from its caller.
CDataArea::CDataArea(std::uint64_t id, block::fib_block_ref_t fibBlock) : CDataArea(id, std::move(fibBlock), {}) {}

CDataArea::CDataArea(std::uint64_t id, block::fib_block_ref_t fibBlock, const area_ext_info_t& extInfo)
    : m_id(id), m_fibBlock(std::move(fibBlock)), m_extInfo(extInfo) {
  // Tests the member, because the parameter has already been moved from. The other methods
  // dereference m_fibBlock without a check and rely on this one.
  if (m_fibBlock.IsEmpty()) throw exc::runtime_exc_t("nullptr");
}

std::shared_ptr<CDataArea> CDataArea::CreateShared(std::uint64_t id, block::fib_block_ref_t fibBlock) {
  return std::make_shared<CDataArea>(id, std::move(fibBlock));
}

// Clones the block itself; copying just the reference would leave both areas working on one block.
area_ptr_t CDataArea::Clone() const { return std::make_shared<CDataArea>(m_id, m_fibBlock->Clone(), m_extInfo); }

void CDataArea::LoadContent() {
  try {
    if (HasData()) m_fibBlock->GetDataBlock().Load();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Data area could not be serialized", e);
  }
}

block::fib_block_ref_t CDataArea::GetFibBlock(std::uint64_t index) const {
  // The index counts within the area, so it is 0 even when GetFirstBlockId returns 7.
  if (index != 0) throw exc::runtime_exc_t("Data area contains only one FIB block. Invalid data-block ID: [%1]", index);
  return m_fibBlock;
}

bool CDataArea::NeedsDigest() const { return HasData() && !m_fibBlock->GetDataBlock().HasDigest(); }

void CDataArea::CalcDigest(const std::shared_ptr<IDigestCalc>& calculator, const std::shared_ptr<ICrypter>& crypter) {
  // Keeps a digest that is already there, and stops a sparse block before GetDataBlock is called
  // on it.
  if (!NeedsDigest()) return;
  // The calculator is dereferenced and must not be null, while the crypter goes on as a plain
  // pointer.
  m_fibBlock->GetDataBlock().CalcDigest(*calculator, crypter.get());
}

void CDataArea::Compress(const std::shared_ptr<ICompressor>& compressor, std::int32_t mode) {
  if (!HasData()) return;
  block::CDataBlock& dataBlock = m_fibBlock->GetDataBlock();
  // A block that is already compressed is left as it is unless the mode is kCompressForced.
  if (dataBlock.GetCompression() == block::kCompressionNone || mode == kCompressForced) dataBlock.Compress(*compressor);
}

void CDataArea::Crypt(const std::shared_ptr<ICrypter>& crypter) {
  try {
    if (HasData()) m_fibBlock->GetDataBlock().Crypt(*crypter);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to crypt data area: %1.", ToString(), e);
  }
}

bool CDataArea::IsCryptRequired(const block::crypto_policy_t& policy) const {
  // Answers without the data block where it can; a sparse block has none to ask.
  if (policy.GetType() == block::crypto_policy_t::enNoCryptoProcessing || !HasData()) return false;
  return m_fibBlock->GetDataBlock().IsCryptRequired(policy);
}

std::string CDataArea::ToString() const {
  return util::str_format("Data block. Start offset: [%1], Length: [%2], Area ID: [%3].", GetOffset(), GetLength(),
                          m_id);
}

void CDataArea::Serialize(binary_stream_tt& stream) const {
  try {
    stream.WriteValue(m_id);
    m_fibBlock->Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize data area. ID: [%1]. Offset: [%2].", m_id, GetOffset(), e);
  }
}

std::uint64_t CDataArea::GetSerializedSize() const { return m_fibBlock->GetSerializedSize(); }

block::digest_ref_t CDataArea::GetBlockDigest(block::zero_block_digest_t& zeroDigest, std::uint64_t blockSize) const {
  if (HasData()) return m_fibBlock->GetDataBlock().CopyDigest();
  // Equality passes: with a block size of 4096, a sparse length of 4096 is accepted and 4097
  // throws.
  if (GetLength() > blockSize)
    throw exc::runtime_exc_t("Sparse block is longer than the block size. Block length: [%1]. Block size: [%2].",
                             util::to_str(GetLength()), util::to_str(blockSize));
  return zeroDigest.GetDigestRef(GetLength());
}

std::shared_ptr<CDataArea> CDataArea::Deserialize(binary_stream_tt& stream, const area_ext_info_t& extInfo) {
  // Must read in the order Serialize writes. The id is read in a statement of its own because the
  // evaluation order of call arguments is not fixed.
  const auto id = stream.ReadValue<std::uint64_t>();
  block::fib_block_ref_t fibBlock = block::CFibBlock::Deserialize(stream);
  return std::make_shared<CDataArea>(id, std::move(fibBlock), extInfo);
}

}  // namespace io::area
