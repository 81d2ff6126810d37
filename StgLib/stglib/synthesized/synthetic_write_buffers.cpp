// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/synthetic_write_buffers.h"

#include <limits>

#include "core/exc/exceptions.h"
#include "io/area/area_list.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/fib_block.h"

namespace stglib::synthesized {

namespace {

// Areas made here carry no id of their own: the recorder places them by offset.
constexpr std::uint64_t kSplitAreaId = 0;

}  // namespace

// The one block size is used three ways: as the upper limit for a block's length, as the block
// size handed to the filler areas, and as the length the zero-block digest is prepared for.
CSyntheticWriteBuffers::CSyntheticWriteBuffers(std::uint64_t blockSize)
    : m_blockSize(blockSize), m_zeroBlock(blockSize) {}

// Walks the list with a cursor that marks the end of the range already covered, so the areas join
// without holes or overlaps. With a range of 0-300 and one non-zero block at 100 of length 100,
// the result is a filler area 0-100, a data area for the block and a filler area 200-300.
void CSyntheticWriteBuffers::SplitToAreas(const io::area::area_t& blocks,
                                          std::vector<io::area::area_ptr_t>& areas) const {
  const std::uint64_t start = blocks.GetOffset();
  const std::uint64_t size = blocks.GetSize();
  // Compared by subtraction because start + size could wrap around and yield an end before the
  // start. A range ending exactly at the largest value passes.
  if (size > std::numeric_limits<std::uint64_t>::max() - start)
    throw exc::runtime_exc_t("The block list ends past the largest file offset. Offset: [%1]. Size: [%2].", start,
                             size);
  const std::uint64_t end = start + size;

  // Areas are gathered aside: a list refused halfway appends nothing.
  std::vector<io::area::area_ptr_t> split;
  std::uint64_t cursor = start;
  for (io::area::area_cursor_t it = blocks.GetCursor(); !it.AtEnd(); it.Next()) {
    const io::block::BlockRecPtr record = it.GetBlock();
    if (!record) throw exc::runtime_exc_t("nullptr");
    const io::block::block_identity_t& identity = record->GetIdentity();
    const std::uint64_t offset = identity.GetOffset();
    const std::uint64_t length = identity.GetLength();
    // A longer block would turn into several blocks of a sparse filler area.
    if (length > m_blockSize)
      throw exc::runtime_exc_t(
          "Block [%1] of the block list is longer than the block size. Length: [%2]. Block size: [%3].",
          identity.GetBlockId(), length, m_blockSize);
    // The order of the tests matters: end - offset is computed only once offset is known not to
    // exceed end, so it cannot wrap. A block that repeats or overlaps the previous one fails the
    // first test.
    if (offset < cursor || offset > end || length > end - offset)
      throw exc::runtime_exc_t(
          "Block [%1] at offset [%2] of length [%3] does not follow the previous block inside the block list "
          "[%4]-[%5]. Expected offset: at least [%6].",
          identity.GetBlockId(), offset, length, start, end, cursor);

    if (offset > cursor)
      split.push_back(io::area::CFillerArea::CreateShared(kSplitAreaId, cursor, offset - cursor, m_blockSize,
                                                          io::area::area_ext_info_t()));
    const io::block::digest_bytes_ptr_t digest = record->GetAttachedRef();
    // Without a digest nothing shows that the block is zero, so it takes the data path.
    if (digest && m_zeroBlock.IsZeroBlockDigest(length, *digest)) {
      split.push_back(io::area::CFillerArea::CreateSparseShared(kSplitAreaId, offset, length, m_blockSize,
                                                                io::area::area_ext_info_t()));
    } else {
      split.push_back(io::area::CDataArea::CreateShared(kSplitAreaId, io::block::MakeFibBlock(record)));
    }
    cursor = offset + length;
  }
  // Covers what follows the last block. A list with a range but no blocks becomes a single filler
  // area here, and an empty range adds nothing.
  if (cursor < end)
    split.push_back(io::area::CFillerArea::CreateShared(kSplitAreaId, cursor, end - cursor, m_blockSize,
                                                        io::area::area_ext_info_t()));
  areas.insert(areas.end(), split.begin(), split.end());
}

}  // namespace stglib::synthesized
