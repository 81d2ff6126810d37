// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"

#include <cstdio>
#include <utility>

#include "StgLib/stglib/shared/cloud/cloud_data_block_source.h"
#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"
#include "core/util/byte_text.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::shared {

namespace {

// Stores and fetches a storage's blocks as objects whose names derive from their digests. AddBlock
// hands a copy or an upload to the parallel writer, and the flush sink shares that writer so it
// can complete the pending work before metadata is flushed. ReadBlock asks the cache first when
// the map is read-only, then reads through the writer and admits the decoded block. The path
// helpers serve both folder creation and object naming, so the two must keep agreeing on the
// layout.
constexpr std::size_t kBlockStoreSubFolders = 256;

// Keeps the raw digest bytes, not hexadecimal text; Find builds its key the same way, and the two
// must stay alike for lookups to match.
std::string digest_key(const pool::byte_vector_t& digest) { return std::string(digest.begin(), digest.end()); }

}  // namespace

std::string DigestToHex(const void* digest, std::size_t size) { return util::bytes_to_hex(digest, size); }

std::string GuidToHex(const util::guid_t& guid) {
  std::uint8_t bytes[util::guid_t::kSize];
  guid.to_bytes(bytes, sizeof(bytes));
  return util::bytes_to_hex(bytes, sizeof(bytes));
}

std::string MakeBlockStoreFolderPath(const std::string& backupId, const util::guid_t& storageId) {
  return "/" + backupId + "/BlockStore" + "/" + util::guid_to_astr(storageId);
}

std::vector<std::string> MakeBlockStoreFolderPaths(const std::string& backupId, const util::guid_t& storageId) {
  const std::string folder = MakeBlockStoreFolderPath(backupId, storageId);
  std::vector<std::string> paths;
  paths.reserve(kBlockStoreSubFolders);
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (std::size_t i = 0; i < kBlockStoreSubFolders; ++i)
    paths.push_back(folder + "/" + util::byte_to_hex(static_cast<std::uint8_t>(i)));
  return paths;
}

std::string MakeBlockObjectPath(const std::string& backupId, const util::guid_t& storageId,
                                const io::block::digest_ref_t& digest) {
  // Digest bytes AB 12 CD give the text "ab12cd", so the object is "ab12cd" in sub-folder "ab".
  // The first two digits are the first digest byte, which is why 256 sub-folders cover every
  // block.
  const std::string text = DigestToHex(digest.data(), static_cast<std::size_t>(digest.size()));
  return MakeBlockStoreFolderPath(backupId, storageId) + "/" + text.substr(0, 2) + "/" + text;
}

CCloudBlockCache::CCloudBlockCache(std::uint64_t maxBlocks, std::uint64_t maxSize)
    : m_maxBlocks(maxBlocks), m_maxSize(maxSize) {}

io::block::data_block_ref_t CCloudBlockCache::Find(const io::block::digest_ref_t& digest) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The explicit length matters because a digest may contain zero bytes.
  const std::string key(digest.data(), static_cast<std::size_t>(digest.size()));
  // The set rules out a miss quickly; the list is walked just for a digest known to be present.
  if (m_digests.count(key) == 0) return io::block::data_block_ref_t();
  for (const io::block::data_block_ref_t& block : m_blocks) {
    if (block->HasDigest() && digest_key(block->GetDigest()) == key) return block;
  }
  return io::block::data_block_ref_t();
}

// Expects the caller to hold the lock, as Admit does.
void CCloudBlockCache::PopOldest() {
  if (m_blocks.empty()) throw exc::runtime_exc_t("Cannot pop block from read-only cache: block list is empty");
  const io::block::data_block_ref_t& oldest = m_blocks.front();
  m_totalSize -= oldest->GetCompressedDataSize();
  // The digest must be erased before pop_front, because the reference to the oldest block points
  // into the list and dies with its node.
  m_digests.erase(digest_key(oldest->GetDigest()));
  m_blocks.pop_front();
  --m_listLength;
}

void CCloudBlockCache::Admit(const io::block::data_block_ref_t& block) {
  const std::string key = digest_key(block->GetDigest());
  // The same size is subtracted again on eviction, so the running total is right as long as a
  // listed block keeps reporting the same size.
  const std::uint64_t size = block->GetCompressedDataSize();
  std::lock_guard<std::mutex> lock(m_lock);
  // Two reads of one block may overlap; the second finds the first one's
  // block listed and adds nothing, so each digest stays listed once.
  if (m_digests.count(key) != 0) {
    for (const io::block::data_block_ref_t& listed : m_blocks) {
      if (listed->HasDigest() && digest_key(listed->GetDigest()) == key) return;
    }
  }
  while (m_digests.size() >= m_maxBlocks || m_totalSize + size > m_maxSize) PopOldest();
  // Room has been made by now. With the default limits, 100 listed blocks lose one before this
  // insertion, and a total of 500000000 bytes plus a new block of 40000000 exceeds 536870912, so
  // old blocks go until the sum fits.
  m_blocks.push_back(block);
  ++m_listLength;
  m_digests.insert(key);
  m_totalSize += size;
}

std::uint64_t CCloudBlockCache::GetBlockCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_listLength;
}

std::uint64_t CCloudBlockCache::GetTotalSize() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_totalSize;
}

// Walks the list instead of using the running total, so the result can be compared with
// GetTotalSize.
std::uint64_t CCloudBlockCache::SumListedSizes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::uint64_t sum = 0;
  for (const io::block::data_block_ref_t& block : m_blocks) sum += block->GetCompressedDataSize();
  return sum;
}

CCloudDigestBlockMap::CCloudDigestBlockMap(const std::string& backupId, const util::guid_t& storageId,
                                           std::shared_ptr<cloudclientlib::ICloudObjectStore> store, bool readOnly)
    : m_store(std::move(store)), m_backupId(backupId), m_storageId(storageId), m_readOnly(readOnly) {
  try {
    if (!m_store->IsFolderExist(MakeBlockStoreFolderPath(m_backupId, m_storageId))) {
      // A read-only map creates nothing in the store, so a missing folder ends construction.
      if (m_readOnly) throw exc::runtime_exc_t("Cloud block folder not found");
      InitializeHierarchy();
    }
    m_writer = std::make_shared<cloudclientlib::CCloudParallelWriter>(m_store, std::nullopt);
    // ReadBlock takes the presence of the cache as its sign to use one; a writable map leaves the
    // pointer null.
    if (m_readOnly) m_cache = std::make_shared<CCloudBlockCache>();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize cloud digest block map. Storage id: '%1', backup id: '%2'",
                            util::guid_to_astr(m_storageId), m_backupId, e);
  }
}

void CCloudDigestBlockMap::InitializeHierarchy() {
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Initializing cloud block store hierarchy for storage '%1' (backup id: '%2')",
                                          util::guid_to_astr(m_storageId), m_backupId));
  // Waits for the storage folder before asking for the sub-folders that lie inside it.
  m_store->CreateFolder(MakeBlockStoreFolderPath(m_backupId, m_storageId))->Wait();
  cloudclientlib::cloud_tasks_t tasks;
  tasks.reserve(kBlockStoreSubFolders);
  for (const std::string& folder : MakeBlockStoreFolderPaths(m_backupId, m_storageId))
    tasks.push_back(m_store->CreateFolder(folder));
  // All the requests are issued before the first wait, so they can overlap. A failed one throws
  // here and the trace is not marked as finished.
  for (const cloudclientlib::cloud_task_ptr_t& task : tasks) task->Wait();
  trace.finish_ok();
}

std::string CCloudDigestBlockMap::GetObjectKey(const io::block::digest_ref_t& digest) const {
  return MakeBlockObjectPath(m_backupId, m_storageId, digest);
}

// Walks from the block's source to the map behind it, and sets the storage id only when returning
// true.
bool CCloudDigestBlockMap::TryGetSourceStorageId(const io::block::CDataBlock& block, util::guid_t& storageId) const {
  if (!block.HasNonSyntheticSource()) return false;
  const auto delayed = std::dynamic_pointer_cast<CDelayLoadDataSource>(block.GetSource());
  if (!delayed) return false;
  const auto other = std::dynamic_pointer_cast<CCloudDigestBlockMap>(delayed->GetDigestBlockMap());
  // The backup ids must match because AddBlock builds the source path from this map's own backup
  // id and the other map's storage id.
  if (!other || other->GetBackupId() != m_backupId) return false;
  storageId = other->m_storageId;
  return true;
}

void CCloudDigestBlockMap::AddBlock(const io::block::data_block_ref_t& block) {
  try {
    if (m_readOnly) throw exc::runtime_exc_t("Cannot add new block to read-only block map");
    // GetDigest refuses a block without a digest before anything is named.
    block->GetDigest();
    const io::block::digest_ref_t digest = block->CopyDigest();
    util::guid_t sourceStorageId;
    if (TryGetSourceStorageId(*block, sourceStorageId)) {
      m_writer->Copy(MakeBlockObjectPath(m_backupId, sourceStorageId, digest), GetObjectKey(digest));
      return;
    }
    io::mem_stream_tt<> stream;
    // ReadBlock and CCloudDataBlockSource decode the object with CDataBlock::Deserialize, so the
    // object must hold exactly this form.
    block->Serialize(stream);
    m_writer->Upload(GetObjectKey(digest), stream.get_buffer());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to upload block to cloud. Storage id: '%1', backup id: '%2', block digest: '%3'",
                            util::guid_to_astr(m_storageId), m_backupId,
                            block->HasDigest() ? DigestText(block->CopyDigest()) : std::string("NULL"), e);
  }
}

io::block::data_block_ref_t CCloudDigestBlockMap::ReadBlock(const io::block::digest_ref_t& digest,
                                                            const io::block::keyset_id_ptr_t&) {
  try {
    if (m_cache) {
      // The cache lock is released before the store is read, so a slow read does not hold up other
      // readers.
      io::block::data_block_ref_t cached = m_cache->Find(digest);
      if (cached) return cached;
    }
    io::mem_stream_tt<> stream(m_writer->ReadObject(GetObjectKey(digest)));
    io::block::data_block_ref_t block = io::block::CDataBlock::Deserialize(stream);
    // The cache and the caller share this block; it is admitted once decoding has succeeded, so a
    // failed read leaves nothing cached.
    if (m_cache) m_cache->Admit(block);
    return block;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to retrieve block from cloud. Storage id: '%1', backup id: '%2', block digest: '%3'",
        util::guid_to_astr(m_storageId), m_backupId, DigestText(digest), e);
  }
}

std::shared_ptr<io::block::IDataBlockSource> CCloudDigestBlockMap::CreateBlockSource(
    const io::block::digest_ref_t& digest, const io::block::keyset_id_ptr_t&, std::uint64_t storedSize) {
  // The stored size must equal the decoded block's compressed size, or loading from the source
  // fails.
  return std::make_shared<CCloudDataBlockSource>(m_store, GetObjectKey(digest), storedSize);
}

// The sink holds its own reference to the writer, so it can still flush after the map is gone.
std::shared_ptr<tstg::IMetaFlushSink> CCloudDigestBlockMap::CreateFlushSink() {
  return std::make_shared<CCloudBlockMapFlushSink>(m_writer, m_storageId);
}

void CCloudBlockMapFlushSink::OnMetaFlush() {
  logging::channels::stg().trace(util::str_format(
      "Flushing cloud block writer due to metadata flush request for storage '%1'", util::guid_to_astr(m_storageId)));
  // An exception from the flush is not caught here, so it reaches the code that asked for the
  // metadata flush.
  m_writer->Flush();
}

}  // namespace stglib::shared
