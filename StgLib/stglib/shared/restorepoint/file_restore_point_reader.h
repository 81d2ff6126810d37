// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"

namespace stglib::shared {

// Block-by-block reads of one file restore point: stored blocks fetched in the reader's read
// mode, sparse blocks refused unless their recorded size is their place in the file, and the
// failure of a block the chain does not supply. Its only state is the read mode; one thread at a
// time.
class CFileRestorePointReader : public IBlockReader {
 public:
  explicit CFileRestorePointReader(std::shared_ptr<IFileRestorePoint> restorePoint);

  void ReadBlocks(const std::vector<std::uint64_t>& blockIds, blocks_map_t& blocks) override;
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override;
  bool IsBlockInitialized(std::uint64_t blockId) override { return m_restorePoint->IsBlockInitialized(blockId); }
  bool CheckBlock(std::uint64_t blockId) override;
  std::uint64_t GetStdBlockSize() override { return m_restorePoint->GetStdBlockSize(); }
  std::uint64_t GetFileSize() override { return m_restorePoint->GetFileSize(); }

  // 0 reads at once, 1 asynchronously, 2 delays loading until first use.
  void SetReadMode(std::uint32_t mode) { m_readMode = mode; }
  // Back to the mode the reader was made with: asynchronous on Windows when the option asks for it.
  void ResetReadMode();
  std::uint32_t GetReadMode() const { return m_readMode; }

 private:
  void ThrowIfNotInitialized(std::uint64_t blockId);
  io::block::fib_block_ref_t ReadSparseBlock(std::uint64_t blockId);

  std::shared_ptr<IFileRestorePoint> m_restorePoint;
  std::uint32_t m_readMode;
};

}  // namespace stglib::shared
