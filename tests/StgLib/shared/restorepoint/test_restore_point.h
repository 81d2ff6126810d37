// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "compression/compressor.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"

namespace stgtest {

// The restore engine's file restore point with what the storage layer tests look at: how often
// blocks were read and the point completed, its descriptors and layers, and the file as a
// restore would write it.
class test_restore_point_t : public stglib::shared::CFileRestorePoint {
 public:
  test_restore_point_t(std::string name, std::uint64_t fileSize, std::uint64_t blockSize = 0x100000)
      : CFileRestorePoint(std::move(name), fileSize, blockSize) {}

  using CFileRestorePoint::ReadBlock;
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) override {
    ++reads;
    return CFileRestorePoint::ReadBlock(blockId, mode);
  }
  void SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& info) override {
    ++completions;
    CFileRestorePoint::SetCompleted(info);
  }

  // Records the size of every batch of descriptors a layer hands over.
  void SetBlocksDescriptors(const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>& list) override {
    batches.push_back(list ? list->GetCount() : 0);
    CFileRestorePoint::SetBlocksDescriptors(list);
  }

  const stglib::shared::SBlockRestoreDescriptor& Descriptor(std::uint64_t blockId) {
    return GetBlockDescriptors()->GetDescriptor(blockId);
  }
  stglib::shared::CBlockRestoreDescriptorsArray& Descriptors() { return *GetBlockDescriptors(); }
  bool IsFinal() { return IsFileSizeFinal(); }

  // The file as a restore would write it: every block read through its layer and decompressed,
  // sparse blocks as zeros; only the first maxBlocks blocks when given.
  std::string Restore(std::uint64_t maxBlocks = UINT64_MAX) {
    std::string out;
    const std::uint64_t blockSize = GetStdBlockSize();
    for (std::uint64_t i = 0; i < std::min(GetTotalBlocksNum(), maxBlocks); ++i) {
      const io::block::fib_block_ref_t block = ReadBlock(i, 0);
      const std::uint64_t length = std::min(blockSize, GetFileSize() - i * blockSize);
      if (block->IsSparse()) {
        out.append(length, '\0');
        continue;
      }
      io::block::CDataBlock& data = block->GetDataBlock();
      alglib::compress::CCompressorImpl decompressor(io::block::kCompressionNone, blockSize);
      data.Compress(decompressor);
      const io::block::CContentBuf* content = data.GetContentBuf();
      out.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    }
    return out;
  }

  std::vector<std::uint64_t> batches;
  int completions = 0;
  int reads = 0;
};

}  // namespace stgtest
