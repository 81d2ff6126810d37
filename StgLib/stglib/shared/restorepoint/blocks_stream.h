// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "crypto/crypted_item.h"
#include "crypto/keyset_collection.h"
#include "io/area/area_read_dev.h"
#include "io/block/block_identity.h"

namespace stglib::shared {

// The blocks of a restore point's descriptor array as areas, in file order:
// a data area per stored block, read through the restore layer in read mode
// 0 and handed on without its loaded content where the block can load it
// again; a filler area for each run of up to 255 blocks without descriptor
// (unchanged filler) or with sparse descriptors (sparse filler). Each data
// area carries the running total of compressed sizes as its end position.
// Names the key sets it was given. The array and the layer are used, not
// owned, and must outlive the stream; one reader thread.
class CBlocksStream : public io::area::area_read_dev_t, public crypto::ICryptedItem {
 public:
  static constexpr std::uint64_t kMaxFillerBlocks = 255;

  CBlocksStream(const CBlockRestoreDescriptorsArray& descriptors, std::uint64_t blockSize, std::uint64_t fileSize,
                IRestoreLayer& layer, const crypto::CRestoreKeySetCollection& keySets);

  // Empty at the end, and from then on.
  io::area::area_ptr_t ReadArea() override;
  std::string GetName() override { return "blocks stream for digests calc"; }
  // Areas never cover more than one block or one filler run.
  void SetMaxAreaBlocks(std::uint64_t) override {}
  void Close() {}

  void CollectKeySets(crypto::CRestoreKeySetCollection& keySets) override;

 private:
  io::area::area_ptr_t MakeFiller(bool sparse, std::uint64_t first, std::uint64_t end);

  std::uint64_t m_nextBlock = 0;
  std::uint64_t m_areaNumber = 0;
  std::uint64_t m_bytesTotal = 0;
  std::uint64_t m_fileSize;
  const CBlockRestoreDescriptorsArray& m_descriptors;
  crypto::CRestoreKeySetCollection m_keySets;
  IRestoreLayer& m_layer;
  io::block::block_geometry_t m_geometry;
};

}  // namespace stglib::shared
