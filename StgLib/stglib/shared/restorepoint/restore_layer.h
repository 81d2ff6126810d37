// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "StgLib/stglib/stg_path.h"
#include "core/util/guid.h"
#include "io/block/data_block.h"

namespace stglib::shared {

class IRestoreLayerDigestsRecalcHandle;

// Reads the archived blocks of one storage item.
class IArchBlockReader {
 public:
  IArchBlockReader() = default;
  IArchBlockReader(const IArchBlockReader&) = delete;
  IArchBlockReader& operator=(const IArchBlockReader&) = delete;
  virtual ~IArchBlockReader() = default;

  virtual io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize,
                                                    std::uint32_t storedSize, const pool::pooled_buffer_t& digest,
                                                    const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                    std::uint32_t mode, const std::string& blockVersion) = 0;
  // The values of a block-in-block descriptor in the order C, D, A, B.
  virtual io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t blockIndex, std::uint32_t blobId,
                                                           std::uint32_t offsetInBlob, std::uint32_t blockSize,
                                                           std::uint32_t lengthInBlob,
                                                           const pool::pooled_buffer_t& digest,
                                                           const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                           std::uint32_t mode) = 0;
};

// The archive access of one backup.
class IArchBackupReader {
 public:
  IArchBackupReader() = default;
  IArchBackupReader(const IArchBackupReader&) = delete;
  IArchBackupReader& operator=(const IArchBackupReader&) = delete;
  virtual ~IArchBackupReader() = default;

  virtual std::shared_ptr<IArchBlockReader> CreateArchBlockReader(const std::string& itemText,
                                                                  const std::string& itemName,
                                                                  std::uint64_t blockSize) = 0;
};

// Stands for a backup without archive access: the failure comes at the first
// use of the archive, naming the backup asked for.
class CUnknownArchBackupReader : public IArchBackupReader {
 public:
  explicit CUnknownArchBackupReader(const util::guid_t& backupId) : m_backupId(backupId) {}

  // Always fails.
  std::shared_ptr<IArchBlockReader> CreateArchBlockReader(const std::string& itemText, const std::string& itemName,
                                                          std::uint64_t blockSize) override;

 private:
  util::guid_t m_backupId;
};

// The read side of one layer of a backed-up file: turns the descriptors it
// was given into data blocks. No lock and no changing state: any thread.
class IRestoreLayer {
 public:
  IRestoreLayer() = default;
  IRestoreLayer(const IRestoreLayer&) = delete;
  IRestoreLayer& operator=(const IRestoreLayer&) = delete;
  virtual ~IRestoreLayer() = default;

  virtual stglib::CStgPath GetStgLayerPath() = 0;
  // A stored, archived or block-in-block descriptor; the mode goes to the
  // reader that serves it unchanged.
  virtual io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) = 0;
  virtual void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) = 0;
  // A handle that recalculates the digests of blocks of this layer; the layer must outlive it.
  virtual std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() = 0;
};

// A restore layer over a storage extent, its data block reader and, where
// the layer has archived blocks, an archive block reader.
class CRestoreLayer : public IRestoreLayer {
 public:
  // The data block reader and the archive block reader may be empty.
  CRestoreLayer(std::shared_ptr<io::stg::IStgExtent> extent, std::shared_ptr<IDataBlockReader> reader,
                std::shared_ptr<IArchBlockReader> archReader, std::uint64_t blockSize, std::uint64_t fileSize);
  ~CRestoreLayer() override;

  stglib::CStgPath GetStgLayerPath() override;
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override;
  // Needs a data block reader.
  void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) override;
  std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override;

  std::uint64_t GetStdBlockSize() const { return m_blockSize; }
  std::uint64_t GetFileSize() const { return m_fileSize; }

 private:
  std::string GetLayerPathText();

  std::shared_ptr<io::stg::IStgExtent> m_extent;
  std::shared_ptr<IDataBlockReader> m_reader;
  std::shared_ptr<IArchBlockReader> m_archReader;
  std::uint64_t m_blockSize;
  std::uint64_t m_fileSize;
};

}  // namespace stglib::shared
