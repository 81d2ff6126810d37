// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"

#include <algorithm>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace stglib::shared {

namespace {

// The read mode the option asks for, where this build reads that way.
std::uint32_t read_mode_asked() {
  const bool asyncAsked = CAgentOptions::Instance().IsStgAsyncRead();
  if constexpr (kAsyncBlockReadsSupported) return asyncAsked ? EReadAsync : EReadNow;
  if (asyncAsked)
    logging::channels::stg().warning(
        "Backup reader: cannot work in async mode on current platform, falling back to sync mode");
  return EReadNow;
}
}  // namespace

CFileRestorePointReader::CFileRestorePointReader(std::shared_ptr<IFileRestorePoint> restorePoint)
    : m_restorePoint(std::move(restorePoint)), m_readMode(read_mode_asked()) {
  logging::channels::stg().info("Backup reader : inline decompression is disabled.");
}

void CFileRestorePointReader::ResetReadMode() { m_readMode = read_mode_asked(); }

void CFileRestorePointReader::ThrowIfNotInitialized(std::uint64_t blockId) {
  if (!m_restorePoint->IsBlockInitialized(blockId))
    throw exc::runtime_exc_t(
        "The specified backup is incremental and doesn't contain block required for restore, block number '%1'.",
        blockId);
}

io::block::fib_block_ref_t CFileRestorePointReader::ReadSparseBlock(std::uint64_t blockId) {
  io::block::fib_block_ref_t block = m_restorePoint->ReadBlock(blockId, m_readMode);
  // A sparse block of another length than its place stands for zeros the file does not have, or
  // hides bytes it has: the sizes its blocks record must add up to the file's recorded size. The
  // restore point gives the recorded size as the block's length.
  const std::uint64_t blockSize = m_restorePoint->GetStdBlockSize();
  const std::uint64_t fileSize = m_restorePoint->GetFileSize();
  const std::uint64_t offset = blockId * blockSize;
  const std::uint64_t place = offset >= fileSize ? 0 : std::min(blockSize, fileSize - offset);
  const std::uint64_t length = block->GetIdentity().GetLength();
  if (length != place)
    throw exc::runtime_exc_t(
        "Sparse block [%1] of file [%2] records [%3] bytes; its place in the file of recorded size [%4] is [%5] bytes "
        "long.",
        blockId, m_restorePoint->GetFileName(), length, fileSize, place);
  return block;
}

io::block::fib_block_ref_t CFileRestorePointReader::ReadBlock(std::uint64_t blockId) {
  try {
    ThrowIfNotInitialized(blockId);
    if (m_restorePoint->IsBlockSparse(blockId)) return ReadSparseBlock(blockId);
    io::block::fib_block_ref_t block = m_restorePoint->ReadBlock(blockId, m_readMode);
    block->GetDataBlock().GetCompression();
    return block;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block [%1] from restore point", blockId, e);
  }
}

bool CFileRestorePointReader::CheckBlock(std::uint64_t blockId) {
  ThrowIfNotInitialized(blockId);
  if (!m_restorePoint->IsBlockSparse(blockId)) return false;
  // The stream fills a sparse block's place without reading it: its recorded size is checked here.
  try {
    ReadSparseBlock(blockId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block [%1] from restore point", blockId, e);
  }
  return true;
}

void CFileRestorePointReader::ReadBlocks(const std::vector<std::uint64_t>& blockIds, blocks_map_t& blocks) {
  try {
    for (const std::uint64_t id : blockIds) {
      io::block::fib_block_ref_t block = ReadBlock(id);
      const auto it = blocks.find(id);
      if (it == blocks.end()) {
        blocks.emplace(id, std::move(block));
      } else if (it->second.get() != block.get()) {
        it->second = std::move(block);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fetch multiple blocks from restore point.", e);
  }
}

}  // namespace stglib::shared
