// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/item_arch_block_reader.h"

#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Puts off making an archive block reader until a block is first read. Both read methods go
// through Reader(), which makes the underlying reader under the mutex from the path, name and
// block size kept here, and then pass their arguments on unchanged. The constructor refuses a null
// backup reader, while the factory function answers null for one, so users of the factory must
// test its result.
CItemArchBlockReader::CItemArchBlockReader(std::shared_ptr<shared::IArchBackupReader> backupReader,
                                           std::string itemPath, std::string itemName, std::uint64_t stdBlockSize)
    : m_backupReader(std::move(backupReader)),
      m_itemPath(std::move(itemPath)),
      m_itemName(std::move(itemName)),
      m_stdBlockSize(stdBlockSize) {
  if (!m_backupReader) throw exc::runtime_exc_t("There is no archive reader.");
}

shared::IArchBlockReader& CItemArchBlockReader::Reader() {
  // The lock covers the check and the making, not the read that follows, so reads by several
  // threads are not serialized here. The returned reference stays good after unlocking because a
  // reader once made is not replaced while this object lives.
  const std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_reader) {
    m_reader = m_backupReader->CreateArchBlockReader(m_itemPath, m_itemName, m_stdBlockSize);
    // m_reader is still empty on this path, so the next read asks the backup reader again.
    if (!m_reader) throw exc::runtime_exc_t("There is no archive reader.");
  }
  return *m_reader;
}

io::block::data_block_ref_t CItemArchBlockReader::ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize,
                                                                std::uint32_t storedSize,
                                                                const pool::pooled_buffer_t& digest,
                                                                const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                                std::uint32_t mode, const std::string& blockVersion) {
  return Reader().ReadArchBlock(blockIndex, blockSize, storedSize, digest, keySetId, mode, blockVersion);
}

io::block::data_block_ref_t CItemArchBlockReader::ReadArchBlockInBlock(
    std::uint64_t blockIndex, std::uint32_t blobId, std::uint32_t offsetInBlob, std::uint32_t blockSize,
    std::uint32_t lengthInBlob, const pool::pooled_buffer_t& digest, const std::shared_ptr<crypto::CKeySetId>& keySetId,
    std::uint32_t mode) {
  return Reader().ReadArchBlockInBlock(blockIndex, blobId, offsetInBlob, blockSize, lengthInBlob, digest, keySetId,
                                       mode);
}

std::shared_ptr<shared::IArchBlockReader> MakeItemArchBlockReader(
    const std::shared_ptr<shared::IArchBackupReader>& backupReader, const std::string& itemPath,
    const std::string& itemName, std::uint64_t stdBlockSize) {
  if (!backupReader) return nullptr;
  return std::make_shared<CItemArchBlockReader>(backupReader, itemPath, itemName, stdBlockSize);
}

}  // namespace stglib::tstg
