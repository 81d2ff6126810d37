// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/digest_data_block_store.h"

#include <vector>

#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"
#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/format.h"

namespace stglib::tstg {

namespace {

// Keeps block bytes in an external digest block map, while the storage metadata holds the
// descriptors and usage counters. A write first asks the deduplication index: a hit only raises
// the usage of the known descriptor, while a miss hands the block to the map, appends a descriptor
// and indexes its digest. Reads find the content by digest rather than by file offset, through one
// reader that the store creates and shares.
constexpr std::uint32_t kDigestReadDelayed = 2;

// Gives an absent digest a visible placeholder, so an error message never shows empty brackets.
std::string MapDigestText(const void* data, std::size_t size) {
  return size == 0 ? std::string("<null>") : util::bytes_to_hex(data, size);
}

}  // namespace

io::block::data_block_ref_t CDigestDataBlockReader::ReadBlock(const std::shared_ptr<io::stg::IStgExtent>&,
                                                              const shared::SDataBlockRef& ref,
                                                              const pool::pooled_buffer_t& digest,
                                                              const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                              std::uint32_t mode) {
  try {
    if (ref.format != shared::SDataBlockRef::kFormatCurrent)
      throw exc::runtime_exc_t("Unsupported block format version: [%1]", static_cast<std::uint32_t>(ref.format));
    // The digest is the key into the map, and the reference holds no usable location to fall back
    // on, so a read without one cannot go on.
    if (digest.IsEmpty()) throw exc::runtime_exc_t("Block digest is not provided");
    std::shared_ptr<io::block::IDataBlockSource> source;
    // Only this one mode defers the request; any other value asks the map for the source right
    // here, so a failure of that call surfaces in ReadBlock itself. The delayed source also takes
    // the compression from the reference.
    if (mode == kDigestReadDelayed)
      source =
          std::make_shared<shared::CDelayLoadDataSource>(m_map, ref.compression, digest, keySetId, ref.compressedSize);
    else
      source = m_map->CreateBlockSource(digest, keySetId, ref.compressedSize);
    return io::block::CDataBlock::CreateWithSource(ref.uncompressedSize, source, digest, keySetId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to retrieve block from digest block map. Compressed size: [%1], original size: [%2], block digest: "
        "[%3]",
        ref.compressedSize, ref.uncompressedSize, MapDigestText(digest.data(), digest.size()), e);
  }
}

void CDigestDataBlockReader::ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>&, const shared::SDataBlockRef&,
                                             std::uint64_t, std::uint64_t, void*) {
  throw exc::runtime_exc_t("CDigestDataBlockStore::ReadDataInBlock: not yet implemented");
}

// The reader is built from m_map because the parameter has already been moved from; m_map must
// therefore stay declared before m_reader.
CDigestDataBlockStore::CDigestDataBlockStore(std::shared_ptr<shared::IDigestBlockMap> map,
                                             std::shared_ptr<CBlocksStoreMeta> meta)
    : m_map(std::move(map)), m_meta(std::move(meta)), m_reader(std::make_shared<CDigestDataBlockReader>(m_map)) {}

// Adds references to a block found through the index. The id comes from stored data, so its range
// and its deduplication flag are checked before the counter is touched; a failed check leaves the
// descriptor unchanged.
void CDigestDataBlockStore::AddDedupRef(std::uint64_t id, std::int32_t count) {
  if (id >= m_meta->GetDescriptorsCount())
    throw exc::runtime_exc_t("Deduplication index refers to the non-existing data block. Index: [%1]", id);
  CAccessor4StgBlockDescriptorRW descriptor = m_meta->OpenDescriptorRW(id);
  if (!descriptor.Get().IsDeduplicated())
    throw exc::runtime_exc_t("Deduplication index refers to non-deduplication block [%1]", id);
  // The resulting counter is checked, not only the one before: a wrapped
  // counter would free a block that is still referenced.
  if (!CanAddBlockUsage(descriptor.Get().usageCounter, count))
    throw exc::runtime_exc_t("Cannot increase usage counter for external block [%1]", id);
  // A counter at 0x7FFFFFFE accepts a count of 1 and reaches the limit 0x7FFFFFFF, while a count
  // of 2 is refused. A counter already at the limit refuses even a count of 0.
  descriptor.AddUsage(count);
}

// Returns the id of the existing or the new descriptor. The dedup argument is ignored because the
// index is consulted for every write.
std::uint64_t CDigestDataBlockStore::WriteBlock(const io::block::data_block_ref_t& ref, bool, std::int32_t usage) {
  io::block::CDataBlock& block = *ref;
  try {
    // Must come before the cast to unsigned below, where -1 would turn into 4294967295. Any
    // non-negative value of this type stays within kMaxBlockUsage.
    if (usage < 0)
      throw exc::runtime_exc_t("Invalid initial usage counter of a data block: [%1].", util::to_str(usage));
    const pool::byte_vector_t& digest = block.GetDigest();
    const std::vector<std::uint8_t> key(digest.begin(), digest.end());
    std::uint64_t id = 0;
    // On a hit the map is not called: its bytes were handed over when the digest was first
    // indexed, so only the counter changes.
    if (m_meta->GetDedupIndex().Resolve(key, id)) {
      AddDedupRef(id, usage);
      return id;
    }
    // The map goes first: if it throws, no descriptor or index record has been made for bytes that
    // were not stored. The index goes last because it needs the id that the new descriptor
    // receives.
    m_map->AddBlock(ref);
    id = m_meta->AppendDescriptor(true, kMapOffset, 0, block, static_cast<std::uint32_t>(usage));
    m_meta->GetDedupIndex().Insert(key, id);
    return id;
  } catch (const std::exception& e) {
    // HasDigest is asked first, since the failure may concern a block that has no digest.
    const std::string text =
        block.HasDigest() ? MapDigestText(block.GetDigest().data(), block.GetDigest().size()) : std::string("<null>");
    exc::rethrow_with_trace("Failed to store block in digest block map. Compressed size: [%1], block digest: [%2]",
                            block.GetCompressedDataSize(), text, e);
  }
}

void CDigestDataBlockStore::LinkBlock(io::block::CDataBlock& block, std::uint64_t storageBlockId) {
  const std::string text =
      block.HasDigest() ? MapDigestText(block.GetDigest().data(), block.GetDigest().size()) : std::string("<null>");
  throw exc::runtime_exc_t("Attempt to relink block [%1] in digest block store (block digest: [%2])", storageBlockId,
                           text);
}

// Forwards to the same reader object that GetBlockReader hands out, so both ways of reading follow
// the same checks and modes.
io::block::data_block_ref_t CDigestDataBlockStore::ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                                             const shared::SDataBlockRef& ref,
                                                             const pool::pooled_buffer_t& digest,
                                                             const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                             std::uint32_t mode) {
  return m_reader->ReadBlock(extent, ref, digest, keySetId, mode);
}

void CDigestDataBlockStore::ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                            const shared::SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                                            void* buffer) {
  m_reader->ReadDataInBlock(extent, ref, offset, count, buffer);
}

}  // namespace stglib::tstg
