// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/filler_area.h"

#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"

namespace io::area {

// Describes a run of blocks by start offset, length and block size, and works out single blocks
// from these numbers on request. The constructor makes sure that the start is aligned and the end
// fits into 64 bits, and the arithmetic in GetFibBlock and GetBlockLength relies on both. The
// sparse flag decides whether GetFibBlock builds blocks or returns empty references. Deserialize
// goes through the same constructor, so values from a stream meet the same checks.
CFillerArea::CFillerArea(bool sparse, std::uint64_t id, std::uint64_t startOffset, std::uint64_t length,
                         std::uint64_t blockSize, const area_ext_info_t& extInfo)
    : m_sparse(sparse),
      m_id(id),
      m_startOffset(startOffset),
      m_length(length),
      m_geometry(blockSize),
      m_extInfo(extInfo) {
  // With a block size of 4096 a start of 8192 passes and 8200 throws. The length is not held to
  // this, so the last block may be short.
  if (!m_geometry.IsAligned(startOffset))
    throw exc::runtime_exc_t("Area is not block-aligned. Area offset: [%1]. Block size: [%2]", startOffset, blockSize);
  // Offsets of the area's blocks must not wrap around.
  if (length > std::numeric_limits<std::uint64_t>::max() - startOffset)
    throw exc::runtime_exc_t("Area exceeds the largest file offset. Area offset: [%1]. Length: [%2]", startOffset,
                             length);
}

std::shared_ptr<CFillerArea> CFillerArea::CreateShared(std::uint64_t id, std::uint64_t startOffset,
                                                       std::uint64_t length, std::uint64_t blockSize,
                                                       const area_ext_info_t& extInfo) {
  return std::make_shared<CFillerArea>(false, id, startOffset, length, blockSize, extInfo);
}

std::shared_ptr<CFillerArea> CFillerArea::CreateSparseShared(std::uint64_t id, std::uint64_t startOffset,
                                                             std::uint64_t length, std::uint64_t blockSize,
                                                             const area_ext_info_t& extInfo) {
  return std::make_shared<CFillerArea>(true, id, startOffset, length, blockSize, extInfo);
}

area_ptr_t CFillerArea::Clone() const {
  return std::make_shared<CFillerArea>(m_sparse, m_id, m_startOffset, m_length, GetBlockSize(), m_extInfo);
}

block::fib_block_ref_t CFillerArea::GetFibBlock(std::uint64_t index) const {
  // An unchanged area gives an empty reference for whatever index is asked, even one past its end,
  // so callers must test the result before using it.
  if (!m_sparse) return block::fib_block_ref_t();
  // An index inside the area keeps the offset below the end, so the unsigned subtraction further
  // down cannot wrap.
  if (index >= GetBlocksCount())
    throw exc::runtime_exc_t("The specified block (%1) is located out of the sparse area ([%2]-[%3]).", index,
                             m_startOffset, m_length);
  const std::uint64_t blockSize = GetBlockSize();
  const std::uint64_t offset = m_startOffset + index * blockSize;
  const std::uint64_t end = m_startOffset + m_length;
  // Cuts the last block to what is left. For a start of 8192, a length of 10000 and a block size
  // of 4096, index 2 begins at 16384, the end is 18192, and the block is 1808 long.
  const std::uint64_t length = end - offset > blockSize ? blockSize : end - offset;
  // The block id counts from the start of the file, not of the area: 16384 / 4096 gives 4. The
  // division is exact because the start is aligned.
  return block::CreateSparseFibBlock(offset, offset / blockSize, length);
}

std::uint64_t CFillerArea::GetBlockLength(std::uint64_t blockId) const {
  const std::uint64_t first = GetFirstBlockId();
  const std::uint64_t count = GetBlocksCount();
  // An id below the first block wraps round to a huge number, so the one comparison below refuses
  // ids on both sides. With a first id of 2, id 1 gives the largest 64-bit value.
  const std::uint64_t index = blockId - first;
  if (index >= count)
    throw exc::runtime_exc_t(
        "Requested block is out of filler area bounds. Block id [%1]. Area start block id [%2]. Area blocks num [%3].",
        blockId, first, count);
  const std::uint64_t blockSize = GetBlockSize();
  const std::uint64_t before = index * blockSize;
  // For an area at 8192 with length 10000 and block size 4096, block id 4 has index 2, so 8192
  // bytes lie before it and 1808 remain.
  return m_length - before >= blockSize ? blockSize : m_length - before;
}

// An area without blocks has no last one: the id then falls before the first block and
// GetBlockLength throws.
std::uint64_t CFillerArea::GetLastBlockLength() const { return GetBlockLength(GetEndBlockId() - 1); }

std::string CFillerArea::ToString() const {
  return util::str_format(m_sparse ? "Sparse  area. Start offset: [%1], Length: [%2]. Area ID: [%3]."
                                   : "Unchanged data area. Start offset: [%1], Length: [%2]. Area ID: [%3].",
                          m_startOffset, m_length, m_id);
}

void CFillerArea::Serialize(binary_stream_tt& stream) const {
  try {
    // The flag takes four bytes, which with three 8-byte fields and the 4-byte block size makes
    // the 32 of GetSerializedSize.
    stream.WriteValue(static_cast<std::uint32_t>(m_sparse ? 1 : 0));
    stream.WriteValue(m_id);
    stream.WriteValue(m_startOffset);
    stream.WriteValue(m_length);
    // The record holds 32 bits: a larger block size would come back as another one.
    stream.WriteValue(util::checked_cast<std::uint32_t>(GetBlockSize()));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize sparse/unchanged area. Area id: [%1]. Offset: [%2]. Size: [%3].", m_id,
                            m_startOffset, m_length, e);
  }
}

std::shared_ptr<CFillerArea> CFillerArea::Deserialize(binary_stream_tt& stream, const area_ext_info_t& extInfo) {
  try {
    // A flag other than 0 reads as sparse, not just the 1 that Serialize writes.
    const bool sparse = stream.ReadValue<std::uint32_t>() != 0;
    const auto id = stream.ReadValue<std::uint64_t>();
    const auto startOffset = stream.ReadValue<std::uint64_t>();
    const auto length = stream.ReadValue<std::uint64_t>();
    const std::uint64_t blockSize = stream.ReadValue<std::uint32_t>();
    // Built inside the try, so a refusal by the constructor also gets this method's error text.
    return std::make_shared<CFillerArea>(sparse, id, startOffset, length, blockSize, extInfo);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Sparse/unchanged area deserialization error.", e);
  }
}

}  // namespace io::area
