// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "StgLib/cloudclientlib/cloud_object_store.h"
#include "StgLib/cloudclientlib/cloud_parallel_writer.h"
#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/util/meta_flush_sink.h"
#include "core/util/guid.h"

// Object store layout of one storage's blocks (names are plain
// concatenations, hexadecimal in lower case, GUIDs braced):
//   storage folder  "/" + backup id + "/BlockStore/" + {storage id}
//   sub-folders     storage folder + "/00" .. "/ff"
//   block object    storage folder + "/" + first two digest digits + "/" + digest digits
// A block object holds the data block as CDataBlock::Serialize writes it;
// encrypted and compressed blocks stay so.
namespace stglib::shared {

// Digest bytes as lower-case digits, high nibble first.
std::string DigestToHex(const void* digest, std::size_t size);
// A GUID's 16 bytes in stored order as 32 lower-case digits.
std::string GuidToHex(const util::guid_t& guid);
std::string MakeBlockStoreFolderPath(const std::string& backupId, const util::guid_t& storageId);
// The 256 sub-folders, "00" first.
std::vector<std::string> MakeBlockStoreFolderPaths(const std::string& backupId, const util::guid_t& storageId);
std::string MakeBlockObjectPath(const std::string& backupId, const util::guid_t& storageId,
                                const io::block::digest_ref_t& digest);

// Blocks recently read by a read-only map, first in first out: a hit does
// not move a block. Admission evicts the oldest blocks while the cache
// holds the block limit or the new block would take the total stored size
// above the size limit. Its own lock guards it.
class CCloudBlockCache {
 public:
  static constexpr std::uint64_t kDefaultMaxBlocks = 100;
  static constexpr std::uint64_t kDefaultMaxSize = 536870912;

  explicit CCloudBlockCache(std::uint64_t maxBlocks = kDefaultMaxBlocks, std::uint64_t maxSize = kDefaultMaxSize);

  // A new reference to the oldest cached block with these digest bytes, or an empty one.
  io::block::data_block_ref_t Find(const io::block::digest_ref_t& digest);
  // "Cannot pop block from read-only cache: block list is empty" when the
  // block alone is above the size limit (blocks may have gone already).
  void Admit(const io::block::data_block_ref_t& block);

  std::uint64_t GetBlockCount() const;
  std::uint64_t GetTotalSize() const;
  // Sum of the stored sizes of the listed blocks, counted afresh.
  std::uint64_t SumListedSizes() const;

 private:
  void PopOldest();

  const std::uint64_t m_maxBlocks;
  const std::uint64_t m_maxSize;
  mutable std::mutex m_lock;
  std::set<std::string> m_digests;
  std::list<io::block::data_block_ref_t> m_blocks;
  std::uint64_t m_listLength = 0;
  std::uint64_t m_totalSize = 0;
};

// Keeps one storage's blocks (one backup may hold several storages) as
// objects of a cloud object store. Writable: blocks are uploaded, or
// copied inside the store when a storage of the same backup already holds
// them, as parallel tasks of a writer that the flush sink completes before
// every metadata flush. Read-only: blocks are read and cached.
class CCloudDigestBlockMap : public IDigestBlockMap {
 public:
  // Writable: makes the storage folder and its 256 sub-folders when the
  // folder is missing. Read-only: "Cloud block folder not found" then.
  CCloudDigestBlockMap(const std::string& backupId, const util::guid_t& storageId,
                       std::shared_ptr<cloudclientlib::ICloudObjectStore> store, bool readOnly);

  // Returns once the upload or copy has been handed to the writer.
  void AddBlock(const io::block::data_block_ref_t& block) override;
  // Sees uploads still pending in the writer; the key-set id is not used.
  io::block::data_block_ref_t ReadBlock(const io::block::digest_ref_t& digest,
                                        const io::block::keyset_id_ptr_t& keySetId) override;
  // Reads the store directly (not pending uploads); the read starts now.
  std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(const io::block::digest_ref_t& digest,
                                                                 const io::block::keyset_id_ptr_t& keySetId,
                                                                 std::uint64_t storedSize) override;
  std::shared_ptr<tstg::IMetaFlushSink> CreateFlushSink() override;
  util::guid_t GetStorageId() override { return m_storageId; }

  const std::string& GetBackupId() const { return m_backupId; }
  bool IsReadOnly() const { return m_readOnly; }
  std::string GetObjectKey(const io::block::digest_ref_t& digest) const;
  // Present only when read-only.
  const std::shared_ptr<CCloudBlockCache>& GetCache() const { return m_cache; }

  // The storage of a map of the same backup that `block` was read from
  // through a delayed-load source; such a block is copied, not uploaded.
  bool TryGetSourceStorageId(const io::block::CDataBlock& block, util::guid_t& storageId) const;

 private:
  void InitializeHierarchy();

  std::shared_ptr<cloudclientlib::CCloudParallelWriter> m_writer;
  std::shared_ptr<cloudclientlib::ICloudObjectStore> m_store;
  const std::string m_backupId;
  const util::guid_t m_storageId;
  const bool m_readOnly;
  std::shared_ptr<CCloudBlockCache> m_cache;
};

// Completes the map's pending uploads and copies before a metadata flush,
// so metadata never names a block whose upload has not succeeded.
class CCloudBlockMapFlushSink : public tstg::IMetaFlushSink {
 public:
  CCloudBlockMapFlushSink(std::shared_ptr<cloudclientlib::CCloudParallelWriter> writer, const util::guid_t& storageId)
      : m_writer(std::move(writer)), m_storageId(storageId) {}

  void OnMetaFlush() override;

 private:
  std::shared_ptr<cloudclientlib::CCloudParallelWriter> m_writer;
  util::guid_t m_storageId;
};

}  // namespace stglib::shared
