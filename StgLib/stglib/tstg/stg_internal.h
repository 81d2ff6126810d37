// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace io::block {
class zero_block_digest_t;
}
namespace stglib {
class CStgPath;
}
namespace stglib::shared {
class IArchBackupReader;
class IArchBackupReaderSource;
class IDataBlockReader;
class IDigestBlockMap;
class IExtFsFactory;
class IStgPartitionLayer;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlocksStore;
class CBlocksStoreMeta;
class CDumpIndent;
class CMeta;
class CStgFormat;
class IBlocksVisitor;
class IDataBlockStore;
class IItemsVisitor;

// The storage internals: what every object of one opened storage of the
// current format works on (metadata, blocks store, partition layer, external
// file-system factory, archive reader source), shared by all of them through
// one shared pointer. Closing the storage (ResetContext) drops the members
// for every holder at once; every later fetch fails with "Storage '%1' is
// closed.", while objects fetched before keep what they hold.
//
// Any thread may use the accessors. Only the copy and the reset of the
// members pointer are serialised (a short mutex, never held while a member
// is used), so a fetch racing a close gets either the members or the closed
// failure, never a torn pointer. The metadata and the blocks store guard
// themselves.
class CStgInternal {
 public:
  struct SMembers {
    SMembers(std::shared_ptr<CMeta> meta, std::shared_ptr<CBlocksStore> blocksStore,
             std::shared_ptr<shared::IExtFsFactory> extFsFactory,
             std::shared_ptr<shared::IStgPartitionLayer> partitionLayer,
             std::shared_ptr<shared::IArchBackupReaderSource> archReaderSource);
    ~SMembers();
    SMembers(const SMembers&) = delete;
    SMembers& operator=(const SMembers&) = delete;

    // Released in the reverse order: the display path first, the metadata last.
    std::shared_ptr<CMeta> meta;
    std::shared_ptr<CBlocksStore> blocksStore;
    std::shared_ptr<shared::IExtFsFactory> extFsFactory;
    std::shared_ptr<shared::IStgPartitionLayer> partitionLayer;
    std::shared_ptr<shared::IArchBackupReaderSource> archReaderSource;
    // The partition layer's path text, asked once.
    std::string displayPath;
  };

  // Only the opening, creating and cloning routines build internals. The
  // external file-system factory, the archive reader source and the digest
  // block map may be empty; a map of a kind the storage cannot keep its
  // blocks in fails with "Unsupported IDigestBlockMap type.".
  CStgInternal(std::shared_ptr<CStgFormat> format, std::shared_ptr<CMeta> meta,
               std::shared_ptr<shared::IStgPartitionLayer> partitionLayer,
               std::shared_ptr<shared::IExtFsFactory> extFsFactory,
               std::shared_ptr<shared::IArchBackupReaderSource> archReaderSource,
               std::shared_ptr<shared::IDigestBlockMap> digestBlockMap);
  ~CStgInternal();
  CStgInternal(const CStgInternal&) = delete;
  CStgInternal& operator=(const CStgInternal&) = delete;

  // Reads an existing storage: the format page ("Storage not initialized."
  // for a page not yet marked initialized, before any metadata is read), the
  // metadata, and with `truncate` cuts the storage file back to the
  // metadata's end. Changes nothing else in the file.
  static std::shared_ptr<CStgInternal> Open(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                            const std::shared_ptr<shared::IExtFsFactory>& extFsFactory, bool truncate,
                                            const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                            const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap,
                                            bool delayedLoading);
  // Formats a new storage over whatever the partition layer holds: the
  // format page with its initialized flag 0 (flushed at once), the empty
  // metadata behind it, then the page again with the flag set. A creation
  // cut short leaves a page that opening refuses.
  static std::shared_ptr<CStgInternal> Create(const std::shared_ptr<shared::IStgPartitionLayer>& partitionLayer,
                                              const std::shared_ptr<shared::IExtFsFactory>& extFsFactory,
                                              const std::shared_ptr<shared::IArchBackupReaderSource>& archReaderSource,
                                              std::uint64_t stdBlockSize, std::uint8_t clusterAlign,
                                              const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap);

  // Every accessor but GetFormat fails on a closed storage. Shared pointers
  // handed out keep their object alive past a close; the references of
  // GetMeta, GetDisplayPath and GetSparseDictionary only while the storage
  // stays open.
  std::shared_ptr<SMembers> GetMembers() const;
  CMeta& GetMeta() const;
  std::shared_ptr<CMeta> GetMetaPtr() const;
  // Empty once the storage is closed.
  std::shared_ptr<CMeta> TryGetMetaPtr() const;
  std::shared_ptr<CBlocksStore> GetBlocksStore() const;
  std::shared_ptr<shared::IDataBlockReader> GetBlockReader() const;
  // "External FS factory is not initialized" without one.
  std::shared_ptr<shared::IExtFsFactory> GetExtFsFactory() const;
  std::shared_ptr<shared::IExtFsFactory> TryGetExtFsFactory() const;
  std::shared_ptr<shared::IStgPartitionLayer> GetPartitionLayer() const;
  stglib::CStgPath GetStgPath() const;
  const std::string& GetDisplayPath() const;
  // The display path kept for messages: also after a close.
  const std::string& GetKeptDisplayPath() const { return m_displayPath; }
  // The digest against which blocks are recognised as all-zero.
  io::block::zero_block_digest_t& GetSparseDictionary() const;
  std::shared_ptr<shared::IArchBackupReaderSource> GetArchBackupReaderSource() const;
  // Empty without an archive reader source.
  std::shared_ptr<shared::IArchBackupReader> GetArchBackupReader(const std::string& itemPath,
                                                                 const std::string& itemName) const;
  void VisitStgBlocks(IBlocksVisitor& visitor) const;
  // Also after a close.
  const std::shared_ptr<CStgFormat>& GetFormat() const { return m_format; }

  // Closes the storage for every holder; there is no way back.
  void ResetContext();
  void Dump(const CDumpIndent& indent, std::ostream& out) const;

  // Which items a walk reaches: those the storage library context lets a caller see, or every
  // item (maintenance that rewrites the storage must not lose what the filter hides).
  enum class walk_scope_t { visible, all };
  // Depth first from the root path (empty: the root folder): each folder is
  // handed to VisitFolder, then its other items to VisitItem in stored
  // order, then its subfolders are entered, the last listed first. For the
  // visible scope, paths the storage library context denies are skipped, a
  // denied folder with everything below it.
  static void VisitStgItems(const std::shared_ptr<CStgInternal>& internals, const std::string& rootPath,
                            const std::shared_ptr<IItemsVisitor>& visitor, walk_scope_t scope = walk_scope_t::visible);

  // Empty for a map that keeps no block bytes for the storage.
  static std::shared_ptr<IDataBlockStore> CreateDigestDataBlockStore(
      const std::shared_ptr<shared::IDigestBlockMap>& digestBlockMap,
      const std::shared_ptr<CBlocksStoreMeta>& blocksStoreMeta);

 private:
  // "0x" and 16 hexadecimal digits: matches a failure to the close in the log.
  std::string AddressText() const;

  // Kept after a close, for messages.
  std::string m_displayPath;
  // Guards m_members only.
  mutable std::mutex m_membersMutex;
  std::shared_ptr<SMembers> m_members;
  std::shared_ptr<CStgFormat> m_format;
};

}  // namespace stglib::tstg
