// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

namespace stglib::tstg {

// The archive block reader of one patch or increment, made from the item's archive backup reader
// at its first read. A layer without archived blocks then exports and reads without asking the
// archive at all, so a backup whose archive is unknown fails only where an archived block is read.
// Restore layers share it between threads: the making is guarded.
class CItemArchBlockReader final : public shared::IArchBlockReader {
 public:
  CItemArchBlockReader(std::shared_ptr<shared::IArchBackupReader> backupReader, std::string itemPath,
                       std::string itemName, std::uint64_t stdBlockSize);

  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode,
                                            const std::string& blockVersion) override;
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t blockIndex, std::uint32_t blobId,
                                                   std::uint32_t offsetInBlob, std::uint32_t blockSize,
                                                   std::uint32_t lengthInBlob, const pool::pooled_buffer_t& digest,
                                                   const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                   std::uint32_t mode) override;

 private:
  shared::IArchBlockReader& Reader();

  std::shared_ptr<shared::IArchBackupReader> m_backupReader;
  std::string m_itemPath;
  std::string m_itemName;
  std::uint64_t m_stdBlockSize;
  std::mutex m_mutex;
  std::shared_ptr<shared::IArchBlockReader> m_reader;
};

// Empty without an archive backup reader.
std::shared_ptr<shared::IArchBlockReader> MakeItemArchBlockReader(
    const std::shared_ptr<shared::IArchBackupReader>& backupReader, const std::string& itemPath,
    const std::string& itemName, std::uint64_t stdBlockSize);

}  // namespace stglib::tstg
