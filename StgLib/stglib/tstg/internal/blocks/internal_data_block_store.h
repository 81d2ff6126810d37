// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/blocks/data_block_store.h"

namespace io::block {
class CContentBuf;
struct SDataBlockSource;
}  // namespace io::block
namespace stglib::shared {
class CDataBlockReader;
class CStgThrottlingFile;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlocksStoreMeta;
class CStgFormat;
class IStgEof;

// The data blocks of a storage that keeps them in its own file. A new block
// goes, in this order of preference: onto an equal block already stored
// (deduplication), into a free block of the free-blocks index (best fit,
// used whole), into an unlinked descriptor with new space at the storage
// end, or into a new descriptor with space appended at the storage end.
// Every block starts on a cluster boundary and occupies whole clusters.
// Synthetic blocks (their stored bytes lie in another storage file) are
// written by duplicating that extent, copying where the file system refuses.
// No lock: calls on one store must not overlap.
class CInternalDataBlockStore : public IDataBlockStore {
 public:
  CInternalDataBlockStore(const std::shared_ptr<const CStgFormat>& format,
                          std::shared_ptr<shared::CStgThrottlingFile> file, std::shared_ptr<IStgEof> eof,
                          std::shared_ptr<CBlocksStoreMeta> meta);
  ~CInternalDataBlockStore() override;

  std::uint64_t WriteBlock(const io::block::data_block_ref_t& block, bool dedup, std::int32_t usage) override;
  void LinkBlock(io::block::CDataBlock& block, std::uint64_t storageBlockId) override;
  std::shared_ptr<shared::IDataBlockReader> GetBlockReader() override;

  std::uint64_t GetClusterSize() const { return m_clusterSize; }
  std::uint64_t RoundToCluster(std::uint64_t size) const;

 private:
  using copied_blocks_t = std::map<std::string, std::map<std::uint64_t, std::uint64_t>>;

  bool TryDeduplicate(io::block::CDataBlock& block, std::int32_t usage, std::uint64_t& id);
  bool IsDedupAllowed();
  std::uint64_t StoreNewBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage);
  bool StoreIntoFreeBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage, bool synthetic,
                          std::uint64_t& id);
  bool CheckFreeBlock(std::uint64_t id, std::uint64_t length, std::uint64_t& offset, std::uint64_t& size);
  std::uint64_t AppendBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage, bool synthetic);
  void WriteBlockBytes(std::uint64_t offset, io::block::CDataBlock& block, std::uint64_t length, bool synthetic);
  void WriteContent(std::uint64_t offset, io::block::CContentBuf& content, std::uint64_t dataSize,
                    std::uint64_t length);
  // Raises the storage end to the next cluster boundary; the new end.
  std::uint64_t AlignedEnd();

  void WriteFromSourceExtent(std::uint64_t offset, io::block::CDataBlock& block, std::uint64_t length);
  void SyntheticWrite(std::uint64_t offset, const io::block::SDataBlockSource& source, std::uint64_t length);
  bool FindCopiedBlock(const std::string& link, std::uint64_t sourceOffset, std::uint64_t& targetOffset) const;
  void CopyInsteadOfClone(const std::string& link, std::uint64_t sourceOffset, std::uint64_t targetOffset,
                          const io::block::SDataBlockSource& source, std::uint64_t dataLength, std::uint64_t length,
                          io::block::CDataBlock& block, bool verbose);

  std::shared_ptr<CBlocksStoreMeta> m_meta;
  std::shared_ptr<IStgEof> m_eof;
  std::shared_ptr<shared::CStgThrottlingFile> m_file;
  std::shared_ptr<shared::CDataBlockReader> m_reader;
  std::uint64_t m_clusterSize;
  copied_blocks_t m_copiedBlocks;
  bool m_dedupOffWarned = false;
  bool m_targetDedupDisabled;
};

}  // namespace stglib::tstg
