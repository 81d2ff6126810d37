// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/blocks_stream.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/fib_block.h"

namespace stglib::shared {

// Turns the descriptor array into a forward-only sequence of areas, one per ReadArea call. The
// next block, the area number and the byte total carry the position from call to call, and there
// is no way to rewind. Stored blocks are fetched through the layer, while runs without stored data
// go through MakeFiller. The key sets are gathered into the stream's own collection for
// CollectKeySets to pass on.
CBlocksStream::CBlocksStream(const CBlockRestoreDescriptorsArray& descriptors, std::uint64_t blockSize,
                             std::uint64_t fileSize, IRestoreLayer& layer,
                             const crypto::CRestoreKeySetCollection& keySets)
    : m_fileSize(fileSize), m_descriptors(descriptors), m_layer(layer), m_geometry(blockSize) {
  m_keySets.AppendPair(keySets);
}

void CBlocksStream::CollectKeySets(crypto::CRestoreKeySetCollection& keySets) { keySets.AppendPair(m_keySets); }

// Covers blocks first up to, but not including, end. The stop is cut to the file size because the
// last block may be short: with 1000-byte blocks and a 2500-byte file, blocks 1 to 3 give start
// 1000, stop 2500 and length 1500.
io::area::area_ptr_t CBlocksStream::MakeFiller(bool sparse, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t start = m_geometry.BlockToOffset(first);
  const std::uint64_t stop = std::min(m_geometry.BlockToOffset(end), m_fileSize);
  if (stop < start)
    throw exc::runtime_exc_t(
        "Invalid geometry of the restore point: area start offset [%1] is less the area end offset [%2].", start, stop);
  const std::uint64_t id = m_areaNumber;
  io::area::area_ptr_t area =
      sparse ? io::area::CFillerArea::CreateSparseShared(id, start, stop - start, m_geometry.GetBlockSize(), {})
             : io::area::CFillerArea::CreateShared(id, start, stop - start, m_geometry.GetBlockSize(), {});
  ++m_areaNumber;
  m_nextBlock = end;
  return area;
}

io::area::area_ptr_t CBlocksStream::ReadArea() {
  const std::uint64_t count = m_descriptors.GetCount();
  const std::uint64_t i = m_nextBlock;
  if (i >= count) return nullptr;
  // Caps a run at 255 blocks, so 600 unset blocks come out as fillers of 255, 255 and 90.
  const std::uint64_t limit = std::min(count, i + kMaxFillerBlocks);
  if (!m_descriptors.IsSet(i)) {
    std::uint64_t end = i + 1;
    while (end < limit && !m_descriptors.IsSet(end)) ++end;
    return MakeFiller(false, i, end);
  }
  const SBlockRestoreDescriptor& descriptor = m_descriptors.GetDescriptor(i);
  if (descriptor.IsSparse()) {
    std::uint64_t end = i + 1;
    while (end < limit && m_descriptors.IsSet(end) && m_descriptors.GetDescriptor(end).IsSparse()) ++end;
    return MakeFiller(true, i, end);
  }
  // If this throws, no counter has moved yet, and another call would try the same block again.
  io::block::data_block_ref_t block = m_layer.GetBlockSource(descriptor, EReadNow);
  auto area = std::make_shared<io::area::CDataArea>(m_areaNumber,
                                                    io::block::CreateFibBlock(m_geometry.BlockToOffset(i), i, block));
  block->ReleaseContent();
  // Counts compressed bytes, not file offsets: blocks of 300 and 500 bytes get end positions 300
  // and 800, and fillers add nothing.
  m_bytesTotal += block->GetCompressedDataSize();
  ++m_areaNumber;
  m_nextBlock = i + 1;
  area->GetExtInfo().SetEndPosition(m_bytesTotal);
  return area;
}

}  // namespace stglib::shared
