// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/shared/stgfile/write_synthetic_limit_exc.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "io/block/content_buf.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Writes data blocks into a storage file and records each one's place in a metadata descriptor,
// whose index is the block id. WriteBlock first tries to share an existing block with the same
// digest; otherwise the block goes into a free extent, under an unallocated descriptor, or at the
// end of the file. Bytes are written before the descriptor is filled, and the end of the file
// moves last. Synthetic blocks are cloned from an extent of another storage, and when the cloning
// limit is reached they are copied, with the copy remembered as a source for later clones.
std::shared_ptr<io::stg::IStgDataSource> DataSourceOf(const io::block::SDataBlockSource& source) {
  auto data = std::dynamic_pointer_cast<io::stg::IStgDataSource>(source.storagePath);
  if (!data) throw exc::runtime_exc_t("The synthetic source of the data block is not a storage data source.");
  return data;
}

}  // namespace

// The option that turns deduplication off is read once here, so a later change does not affect
// this store.
CInternalDataBlockStore::CInternalDataBlockStore(const std::shared_ptr<const CStgFormat>& format,
                                                 std::shared_ptr<shared::CStgThrottlingFile> file,
                                                 std::shared_ptr<IStgEof> eof, std::shared_ptr<CBlocksStoreMeta> meta)
    : m_meta(std::move(meta)),
      m_eof(std::move(eof)),
      m_file(std::move(file)),
      m_reader(std::make_shared<shared::CDataBlockReader>(static_cast<std::uint64_t>(format->GetStdBlockSize()),
                                                          format->GetClusterAlign())),
      m_clusterSize(format->GetClusterSize()),
      m_targetDedupDisabled(CAgentOptions::Instance().IsDisableTargetDedup()) {}

CInternalDataBlockStore::~CInternalDataBlockStore() = default;

std::shared_ptr<shared::IDataBlockReader> CInternalDataBlockStore::GetBlockReader() { return m_reader; }

// Rounds up to whole clusters, so with 4096-byte clusters 1 becomes 4096, 4096 stays and 4097
// becomes 8192. The cluster size must not be zero.
std::uint64_t CInternalDataBlockStore::RoundToCluster(std::uint64_t size) const {
  return (size + m_clusterSize - 1) / m_clusterSize * m_clusterSize;
}

std::uint64_t CInternalDataBlockStore::AlignedEnd() {
  const std::uint64_t end = m_eof->Get();
  const std::uint64_t aligned = RoundToCluster(end);
  // The stored end is moved too, because callers later advance it by the block's length alone. An
  // end of 10000 with 4096-byte clusters becomes 12288.
  if (aligned != end) m_eof->Set(aligned);
  return aligned;
}

// Returns the id of the block that holds the data, new or shared. usage is the number of
// references to start with, or to add to a shared block; a negative one is refused before it is
// cast to unsigned.
std::uint64_t CInternalDataBlockStore::WriteBlock(const io::block::data_block_ref_t& ref, bool dedup,
                                                  std::int32_t usage) {
  io::block::CDataBlock& block = *ref;
  if (usage < 0) throw exc::runtime_exc_t("Invalid initial usage counter of a data block: [%1].", util::to_str(usage));
  std::uint64_t id = 0;
  // False means only that the block cannot be shared, and it is then stored as a plain one. An
  // exception does not fall back this way but goes to the caller.
  if (dedup && TryDeduplicate(block, usage, id)) return id;
  try {
    return StoreNewBlock(block, false, usage);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store non de-duplicated block.", e);
  }
}

// Returns true with id set when the block was matched to an existing one or stored as a new
// deduplicated one. On false nothing was stored and id is unchanged.
bool CInternalDataBlockStore::TryDeduplicate(io::block::CDataBlock& block, std::int32_t usage, std::uint64_t& id) {
  if (m_targetDedupDisabled) return false;
  try {
    const pool::byte_vector_t& digest = block.GetDigest();
    const std::vector<std::uint8_t> key(digest.begin(), digest.end());
    std::uint64_t found = 0;
    if (!m_meta->GetDedupIndex().Resolve(key, found)) {
      if (!IsDedupAllowed()) return false;
      // The index entry needs the new id, so the block is stored first; if storing fails, no entry
      // is left pointing at it.
      id = StoreNewBlock(block, true, usage);
      m_meta->GetDedupIndex().Insert(key, id);
      return true;
    }
    // An index entry is checked against the descriptors before it is used. A stale one is logged
    // and left in place, and the block is stored separately.
    if (found >= m_meta->GetDescriptorsCount()) {
      logging::channels::stg().warning("Deduplication index refers to the non - existing data block. Index: [%1]",
                                       found);
      return false;
    }
    CAccessor4StgBlockDescriptorRW descriptor = m_meta->OpenDescriptorRW(found);
    if (!descriptor.Get().IsDeduplicated()) {
      logging::channels::stg().warning("Deduplication index refers to non-deduplication block [%1]", found);
      return false;
    }
    // Equal digests are not enough: blocks under different key sets are not shared.
    if (!crypto::CKeySetId::SharedEquals(descriptor.GetKeySetId(), block.GetKeySetIdPtr())) return false;
    // A counter that would pass its limit gets a new block instead of wrapping.
    if (!CanAddBlockUsage(descriptor.Get().usageCounter, usage)) return false;
    descriptor.AddUsage(usage);
    id = found;
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process de-duplicated block", e);
  }
}

// Decides only whether a new digest may join the index; blocks already indexed are still matched
// beyond the limit. The limit is compared with the count of all descriptors, and a count equal to
// it still passes.
bool CInternalDataBlockStore::IsDedupAllowed() {
  const std::shared_ptr<CStgMetaCachesMemorySettings> limits = CStgLibContext::Get()->GetMetaLimits();
  const std::uint64_t count = m_meta->GetDescriptorsCount();
  if (count <= limits->GetDedupIndexLimit() && !limits->IsDedupeDisabled()) {
    // Clearing the flag allows one new warning the next time deduplication stops, instead of one
    // for every block.
    m_dedupOffWarned = false;
    return true;
  }
  if (m_dedupOffWarned) return false;
  m_dedupOffWarned = true;
  if (limits->IsDedupeDisabled())
    logging::channels::stg().warning("Dedup is forced off due to performance.");
  else
    logging::channels::stg().warning(
        "Dedup index limit of [%1] blocks was reached. Next block will not be added to dedup tree.",
        limits->GetDedupIndexLimit());
  return false;
}

std::uint64_t CInternalDataBlockStore::StoreNewBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage) {
  std::uint64_t id = 0;
  if (block.IsSourceSynthetic()) {
    // A synthetic block reuses free space only where the file can clone blocks; otherwise it goes
    // straight to the end.
    if (m_file->GetFile()->IsBlockCloningAvailable() && StoreIntoFreeBlock(block, dedup, usage, true, id)) return id;
    return AppendBlock(block, dedup, usage, true);
  }
  if (StoreIntoFreeBlock(block, dedup, usage, false, id)) return id;
  return AppendBlock(block, dedup, usage, false);
}

// Checks a candidate from the free index against its descriptor. offset and size are set only on
// true; on false the caller goes on to look for space elsewhere.
bool CInternalDataBlockStore::CheckFreeBlock(std::uint64_t id, std::uint64_t length, std::uint64_t& offset,
                                             std::uint64_t& size) {
  if (!m_file->GetFile()->AllowsFreeBlockReuse()) return false;
  const std::uint64_t count = m_meta->GetDescriptorsCount();
  if (id >= count) {
    logging::channels::stg().warning(
        "Free blocks index refers to the non-existing data-block [%1]. Total blocks number: [%2].", id, count);
    return false;
  }
  const CAccessor4StgBlockDescriptor descriptor = m_meta->OpenDescriptor(id);
  if (descriptor.Get().IsUsed()) {
    logging::channels::stg().warning("Free blocks index refers to the data-block that in use. Data-block ID: [%1].",
                                     id);
    return false;
  }
  const std::uint32_t allocSize = descriptor.Get().allocSize;
  if (allocSize < length) {
    logging::channels::stg().warning("Retrieved free block having fewer length (%1) that was specified (%2).",
                                     allocSize, length);
    return false;
  }
  offset = descriptor.Get().offset;
  // The size reported is the whole extent, which may be larger than the length asked for.
  size = allocSize;
  return true;
}

// Tries two kinds of reuse: a free extent that is large enough, then a descriptor with no space of
// its own. Returns false with id unchanged when neither is found.
bool CInternalDataBlockStore::StoreIntoFreeBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage,
                                                 bool synthetic, std::uint64_t& id) {
  const std::uint64_t length = RoundToCluster(block.GetCompressedDataSize());
  std::uint64_t candidate = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // The record leaves the index whatever happens next.
  if (m_meta->GetFreeBlocksIndex().PopAtLeast(length, candidate) && CheckFreeBlock(candidate, length, offset, size)) {
    WriteBlockBytes(offset, block, length, synthetic);
    // The descriptor keeps the extent's full size, so the spare part is not lost. A 5000-byte
    // block with 4096-byte clusters writes 8192 bytes, but in a 16384-byte extent its allocation
    // stays 16384. The end of the file does not move.
    m_meta->OpenDescriptorRW(candidate).InitFromDataBlock(dedup, offset, static_cast<std::uint32_t>(size), block,
                                                          static_cast<std::uint32_t>(usage));
    id = candidate;
    return true;
  }
  bool found = false;
  // These entries offer an id but no room in the file. Ones that are out of range or already
  // allocated are dropped until a usable one turns up.
  while (m_meta->GetFreeBlocksIndex().PopUnlinked(candidate)) {
    if (candidate < m_meta->GetDescriptorsCount() && m_meta->OpenDescriptor(candidate).IsUnallocated()) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // Only the id is reused, so the bytes go to the end of the file as in AppendBlock.
  const std::uint64_t end = AlignedEnd();
  WriteBlockBytes(end, block, length, synthetic);
  m_meta->OpenDescriptorRW(candidate).InitFromDataBlock(dedup, end, util::checked_cast<std::uint32_t>(length), block,
                                                        static_cast<std::uint32_t>(usage));
  m_eof->Advance(length);
  id = candidate;
  return true;
}

std::uint64_t CInternalDataBlockStore::AppendBlock(io::block::CDataBlock& block, bool dedup, std::int32_t usage,
                                                   bool synthetic) {
  std::uint64_t length = RoundToCluster(block.GetCompressedDataSize());
  // A synthetic block gets room for its whole source extent, so SyntheticWrite does not have to
  // cut the clone short.
  if (synthetic) length = std::max(length, RoundToCluster(block.GetSyntheticExtent()->readLength));
  const std::uint64_t offset = AlignedEnd();
  WriteBlockBytes(offset, block, length, synthetic);
  const std::uint64_t id = m_meta->AppendDescriptor(dedup, offset, util::checked_cast<std::uint32_t>(length), block,
                                                    static_cast<std::uint32_t>(usage));
  // The end moves only after the bytes and the descriptor are in place, so a failed write leaves
  // it alone and the next block starts at the same offset.
  m_eof->Advance(length);
  return id;
}

void CInternalDataBlockStore::WriteBlockBytes(std::uint64_t offset, io::block::CDataBlock& block, std::uint64_t length,
                                              bool synthetic) {
  if (synthetic) {
    WriteFromSourceExtent(offset, block, length);
    return;
  }
  const io::block::content_ref_t content = block.GetContentRef();
  const std::uint64_t dataSize = block.GetCompressedDataSize();
  // Without this check the write below could read past the end of the buffer.
  if (content->GetSize() < dataSize)
    throw exc::runtime_exc_t("The content of the data block holds [%1] bytes where [%2] are stored.",
                             content->GetSize(), dataSize);
  WriteContent(offset, *content, dataSize, length);
}

// Writes dataSize bytes and pads them with zeros up to length, choosing the way that copies least.
// length is expected to be a multiple of the cluster size.
void CInternalDataBlockStore::WriteContent(std::uint64_t offset, io::block::CContentBuf& content,
                                           std::uint64_t dataSize, std::uint64_t length) {
  std::uint8_t* data = content.GetData();
  if (dataSize >= length) {
    m_file->WriteBlockData(offset, data, length);
    return;
  }
  // The rest up to the cluster boundary is zero, never bytes a pooled buffer
  // held for another block. The buffer's room past its data is no part of
  // the block, so the zeros go there when it reaches the cluster boundary:
  // one write per block, without a second buffer.
  if (content.GetSize() <= dataSize && content.HasCapacity(length)) {
    std::memset(data + dataSize, 0, length - dataSize);
    m_file->WriteBlockData(offset, data, length);
    return;
  }
  // Otherwise, where the file takes a write in parts, the whole clusters go
  // from the block itself and only the last one is copied to be padded.
  const std::uint64_t whole = m_file->GetFile()->AllowsSplitWrites() ? dataSize / m_clusterSize * m_clusterSize : 0;
  if (whole != 0) m_file->WriteBlockData(offset, data, whole);
  const std::uint64_t tail = length - whole;
  const io::block::content_ref_t padded = io::block::AllocContentBuf(tail);
  std::memcpy(padded->GetData(), data + whole, dataSize - whole);
  std::memset(padded->GetData() + (dataSize - whole), 0, tail - (dataSize - whole));
  m_file->WriteBlockData(offset + whole, padded->GetData(), tail);
}

// Writes the block at the end of the file and points an existing descriptor at it, without
// touching its usage counter here.
void CInternalDataBlockStore::LinkBlock(io::block::CDataBlock& block, std::uint64_t storageBlockId) {
  std::uint64_t length = RoundToCluster(block.GetCompressedDataSize());
  const std::uint64_t offset = AlignedEnd();
  if (block.IsSourceSynthetic()) {
    const std::shared_ptr<io::block::SDataBlockSource> source = block.GetSyntheticExtent();
    if (length < source->readLength) length = RoundToCluster(source->readLength);
    // Unlike WriteFromSourceExtent, this has no fallback: a cloning limit reached here goes to the
    // caller as an exception.
    m_file->DuplicateExtent(offset, DataSourceOf(*source), source->dataOffset, length);
  } else {
    const io::block::content_ref_t content = block.GetContentRef();
    WriteContent(offset, *content, std::min<std::uint64_t>(content->GetSize(), block.GetCompressedDataSize()), length);
  }
  m_meta->OpenDescriptorRW(storageBlockId).SetLocation(offset, length);
  m_eof->Advance(length);
}

// Clones the source extent into exactly length bytes at offset, cutting it or padding it with
// zeros as needed.
void CInternalDataBlockStore::SyntheticWrite(std::uint64_t offset, const io::block::SDataBlockSource& source,
                                             std::uint64_t length) {
  const std::shared_ptr<io::stg::IStgDataSource> data = DataSourceOf(source);
  if (source.readLength > length) {
    // Cutting is allowed only past the stored data. With 5000 bytes stored in a 16384-byte extent,
    // a length of 8192 clones 8192 bytes, while 4096 would lose data and throws.
    if (length < source.storedLength)
      throw exc::runtime_exc_t(
          "Unable to perform synthetic write: requested size is less than actual data block size.");
    m_file->DuplicateExtent(offset, data, source.dataOffset, length);
    return;
  }
  m_file->DuplicateExtent(offset, data, source.dataOffset, source.readLength);
  if (length > source.readLength) m_file->WriteZeroes(offset + source.readLength, length - source.readLength);
}

// Looks up where an extent of a given storage was copied into this file. targetOffset is left
// unchanged when there is no such copy.
bool CInternalDataBlockStore::FindCopiedBlock(const std::string& link, std::uint64_t sourceOffset,
                                              std::uint64_t& targetOffset) const {
  const auto storage = m_copiedBlocks.find(link);
  if (storage == m_copiedBlocks.end()) return false;
  const auto copy = storage->second.find(sourceOffset);
  if (copy == storage->second.end()) return false;
  targetOffset = copy->second;
  return true;
}

// Makes up to three attempts: clone from the source, clone from an earlier copy in this file, then
// copy the bytes.
void CInternalDataBlockStore::WriteFromSourceExtent(std::uint64_t offset, io::block::CDataBlock& block,
                                                    std::uint64_t length) {
  const std::shared_ptr<io::block::SDataBlockSource> source = block.GetSyntheticExtent();
  try {
    SyntheticWrite(offset, *source, length);
    return;
  } catch (const shared::CWriteSyntheticLimitReachedExc&) {
  }
  const std::string link = DataSourceOf(*source)->GetPathText();
  std::uint64_t copyOffset = 0;
  if (FindCopiedBlock(link, source->dataOffset, copyOffset)) {
    std::uint64_t ignoredOffset = 0;
    std::uint64_t ignoredSize = 0;
    io::block::SDataBlockSource fromCopy;
    // Only the data source is wanted here; the position comes from copyOffset, so both output
    // values are ignored.
    fromCopy.storagePath = m_file->GetDataSource(ignoredOffset, ignoredSize);
    fromCopy.dataOffset = copyOffset;
    fromCopy.storedLength = source->storedLength;
    fromCopy.readLength = source->readLength;
    try {
      SyntheticWrite(offset, fromCopy, length);
      return;
    } catch (const shared::CWriteSyntheticLimitReachedExc& e) {
      const std::string values = util::str_format(
          "Source stg link: [%1], Source offset: [%2], Target stg link: [%3], Target offset: [%4], Size: [%5]",
          DataSourceOf(fromCopy)->GetPathText(), copyOffset, m_file->GetStgExtentPath().Describe(), offset,
          source->storedLength);
      logging::channels::stg().warning_exc("Failed to clone from copy. %1", values, e);
    }
  }
  // The new copy replaces the remembered one, so later blocks with this source clone from the
  // fresh copy rather than the one at its limit.
  CopyInsteadOfClone(link, source->dataOffset, offset, *source, source->storedLength, length, block, true);
}

void CInternalDataBlockStore::CopyInsteadOfClone(const std::string& link, std::uint64_t sourceOffset,
                                                 std::uint64_t targetOffset, const io::block::SDataBlockSource& source,
                                                 std::uint64_t dataLength, std::uint64_t length,
                                                 io::block::CDataBlock& block, bool verbose) {
  const std::string text = util::str_format(
      "Trying to copy block instead clone. Source stg link: [%1], Source offset: [%2], Target stg link: [%3], Target "
      "offset: [%4], Size: [%5]",
      link, sourceOffset, m_file->GetStgExtentPath().Describe(), targetOffset, dataLength);
  logging::trace_fail_t failure(logging::channels::stg(), text);
  if (verbose) logging::channels::stg().trace(text);
  // When the source is of this type its bytes are read directly from storage; for other sources
  // the cast gives null and the block supplies its own content.
  const auto host = std::dynamic_pointer_cast<shared::CHtStgDataSource>(DataSourceOf(source));
  if (host) {
    const io::block::content_ref_t buffer = io::block::AllocContentBuf(dataLength);
    host->Read(sourceOffset, buffer->GetData(), dataLength);
    WriteContent(targetOffset, *buffer, dataLength, length);
  } else {
    const io::block::content_ref_t content = block.GetContentRef();
    WriteContent(targetOffset, *content, std::min<std::uint64_t>(content->GetSize(), dataLength), length);
  }
  // Recorded only after the write has succeeded, so FindCopiedBlock does not offer an extent that
  // was never filled.
  m_copiedBlocks[link][sourceOffset] = targetOffset;
  failure.finish_quietly();
}

}  // namespace stglib::tstg
