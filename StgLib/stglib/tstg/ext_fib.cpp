// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/ext_fib.h"

#include <algorithm>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/ext_fib_fingerprint_provider.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/block/zero_block_digest.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Blocks lie uncompressed in the replicated file.
constexpr std::uint8_t kExtFibNoCompression = 0xFF;

// Runs in the constructor's initialiser list, so a missing file, record or internals throws before
// the file and the preparer members are set up.
std::shared_ptr<CStgFormat> extfib_format_of(const SExtFibObjects& objects) {
  if (!objects.file || !objects.record || !objects.internals) throw exc::runtime_exc_t("nullptr");
  return objects.internals->GetMeta().GetStgFormat();
}

// Sizes are compared first, so EqualBytes only sees buffers of equal, nonzero length. Two empty
// digests count as equal.
bool extfib_same_digest(const pool::pooled_buffer_t& a, const pool::pooled_buffer_t& b) {
  return a.size() == b.size() && (a.size() == 0 || a.EqualBytes(b.data(), b.size()));
}

}  // namespace

// The preparer's initialiser reads m_format, and members are initialised in the order the class
// declares them. m_format therefore has to stay declared ahead of m_preparer, whatever the order
// written here.
CExtFib::CExtFib(const SExtFibObjects& objects)
    : CFibLayer(objects.record, objects.internals),
      m_format(extfib_format_of(objects)),
      m_file(objects.file),
      m_preparer(m_format, std::make_shared<alglib::compress::CCompressorImpl>(
                               kExtFibNoCompression, static_cast<std::uint64_t>(m_format->GetStdBlockSize()))) {}

CExtFib::~CExtFib() = default;

// Gives ReadExtFileBlock a name for the file. A record without an external path falls back to its
// own name.
std::string CExtFib::FileName() const {
  const std::shared_ptr<shared::CExtFibIdentity>& identity = m_record->GetExtFibPath();
  return identity ? identity->ToString() : m_record->GetName();
}

// Only logs a warning and returns: the restore point is left untouched and the caller is not
// interrupted.
void CExtFib::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>&) {
  logging::channels::stg().warning("Replicated disk cannot feed ground blocks for arch. blocks replacement, disk '%1'.",
                                   m_record->GetName());
}

// Has to agree with the level given to the preparer's compressor and stamped on blocks by
// ReadBlockEx, which is why all of them use the same constant.
io::block::compression_spec_t CExtFib::GetCompressionSpec() {
  return io::block::compression_spec_t(io::block::compression_spec_t::kExact, kExtFibNoCompression);
}

// Either of two causes is enough: 20 queued replacements, or the metadata store asking for a
// flush. With 19 queued the store decides, and an absent store counts as no. The method only
// answers; calling Flush is up to the caller.
bool CExtFib::IsFlushNeeded() {
  if (m_replaces.size() >= kReplacesFlushThreshold) return true;
  const std::shared_ptr<CMetaStore>& store = m_internals->GetMeta().GetMetaStore();
  return store && store->IsFlushNeeded();
}

void CExtFib::GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) {
  // The record learns of a replacement only at commit, so the queue has to be asked first. A
  // queued block is reported as existing and overwritten without looking at the record.
  if (m_replaces.count(blockId) != 0) {
    exist = true;
    overwritten = true;
    return;
  }
  std::uint8_t exists = 0;
  std::uint8_t written = 0;
  m_record->GetFibContentMeta().GetBlockStat(blockId, exists, written);
  exist = exists != 0;
  overwritten = written != 0;
}

io::block::fib_block_ref_t CExtFib::ReadBlockEx(std::uint64_t blockId) {
  try {
    const auto queued = m_replaces.find(blockId);
    // A queued replacement is newer than the bytes in the file, so it is returned as it stands.
    // Without this, a reader would get the old content until the next commit.
    if (queued != m_replaces.end()) return queued->second;
    CFibBlockInfo info;
    m_record->GetFibContentMeta().GetBlock(info, blockId);
    const std::uint64_t blockSize = GetStdBlockSize();
    const std::uint64_t offset = blockId * blockSize;
    const std::uint64_t size = info.GetMetrics().GetLength();
    // A sparse block is rebuilt from its recorded length alone, and the file is not read.
    if (info.IsSparse()) return io::block::CreateSparseFibBlock(offset, blockId, size);
    if (info.IsArchived()) throw exc::runtime_exc_t("Block is archived. Block ID: [%1].", blockId);
    // The recorded size sizes the buffer: a damaged record must not ask for more than a block.
    if (size > blockSize)
      throw exc::runtime_exc_t("The recorded size [%1] of the block exceeds the standard block size [%2].", size,
                               blockSize);
    const io::block::content_ref_t content = ReadExtFileBlock(*m_file, FileName(), offset, size);
    // The digest and the shared member come from the record; this method does not compute them
    // from the bytes just read.
    const io::block::data_block_ref_t data = io::block::CDataBlock::Create(
        size, kExtFibNoCompression, content, info.GetMetrics().GetDigestRef(), info.GetMetrics().GetSharedMember());
    return io::block::CreateFibBlock(offset, blockId, data);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read block from the external FIB. Block ID: [%1]. FIB: [%2]", blockId,
                            GetDisplayName(), e);
  }
}

void CExtFib::CheckBlockPlace(const io::block::block_identity_t& identity) {
  // Reads and exports find block n at n times the standard size and never past one block: bytes
  // written anywhere else would not be the ones given back.
  const std::uint64_t stdBlockSize = GetStdBlockSize();
  const std::uint64_t blockId = identity.GetBlockId();
  // Keeps the multiplication below from wrapping. With a standard size of 1048576 the last number
  // accepted is 17592186044415; the next one would multiply to 2^64, wrap to 0 and wrongly match
  // an offset of 0.
  if (blockId > UINT64_MAX / stdBlockSize)
    throw exc::runtime_exc_t("The FIB block number [%1] is out of range.", blockId);
  if (identity.GetOffset() != blockId * stdBlockSize)
    throw exc::runtime_exc_t("The offset [%1] of FIB block [%2] is not [%3].", identity.GetOffset(), blockId,
                             blockId * stdBlockSize);
  // Shorter blocks pass, zero length included, because a block's place depends on its number and
  // not on its length.
  if (identity.GetLength() > stdBlockSize)
    throw exc::runtime_exc_t("Invalid FIB block length [%1]: the standard block size is [%2].", identity.GetLength(),
                             stdBlockSize);
}

// Shared by appends and both kinds of replacement. It touches only the file; each caller updates
// the record afterwards, so an exception here leaves the block's record entry unchanged by that
// caller.
void CExtFib::WriteBlockBytes(const io::block::fib_block_ref_t& block) {
  const io::block::block_identity_t& identity = block->GetIdentity();
  if (block->IsSparse()) {
    const io::block::zero_block_digest_t& zero = m_format->GetZeroBlockDigest();
    const io::block::content_ref_t zeros = zero.GetZeroContent(identity.GetLength());
    // A zero-length block may come with a null data pointer, but the content reference itself must
    // exist because it is dereferenced for the write.
    if (zeros.IsEmpty() || (identity.GetLength() != 0 && zeros->GetData() == nullptr))
      throw exc::runtime_exc_t("nullptr");
    // Zeros are really passed to the file, so whatever the block's place held before is covered.
    // The last argument is true for zero content, here and in AppendSparseArea, and false for data
    // bytes.
    m_file->Write(identity.GetOffset(), zeros->GetData(), identity.GetLength(), true);
    return;
  }
  io::block::CDataBlock& data = block->GetDataBlock();
  const io::block::CContentBuf* content = data.GetContentBuf();
  if (content == nullptr || (content->GetSize() != 0 && content->GetData() == nullptr))
    throw exc::runtime_exc_t("nullptr");
  // The record takes the block's length: bytes of another count would leave file and record apart.
  if (content->GetSize() != identity.GetLength())
    throw exc::runtime_exc_t("The content size [%1] of the data block differs from the block length [%2].",
                             content->GetSize(), identity.GetLength());
  m_file->Write(identity.GetOffset(), content->GetData(), content->GetSize(), false);
}

void CExtFib::WriteAppendedBlock(const io::block::fib_block_ref_t& block) { WriteBlockBytes(block); }

// Preparation comes first because it yields the length and digest that the record will take. The
// place check precedes the write so that a misplaced block cannot overwrite a neighbour, and the
// record grows only once the write has succeeded.
void CExtFib::AppendBlock(const io::block::fib_block_ref_t& blockDesc) {
  try {
    io::block::fib_block_ref_t prepared;
    io::block::data_block_metrics_t metrics;
    m_preparer.PrepareBlock(prepared, blockDesc, metrics);
    CheckBlockPlace(prepared->GetIdentity());
    WriteAppendedBlock(prepared);
    const std::uint64_t blockId = prepared->GetIdentity().GetBlockId();
    const auto length = static_cast<std::uint32_t>(metrics.GetLength());
    CFibContentMeta& content = m_record->GetFibContentMeta();
    // A sparse entry needs only length and digest. A data entry passes its number twice, the
    // second time as its place, since block n lies at place n of the replicated file, and adds the
    // key set id.
    if (prepared->IsSparse())
      content.AppendBlock(blockId, length, SDigestBytes(metrics.GetDigestRef()));
    else
      content.AppendBlock(blockId, length, SDigestBytes(metrics.GetDigestRef()), blockId,
                          prepared->GetDataBlock().GetKeySetIdPtr());
  } catch (const std::exception& e) {
    // The descriptor may be the very thing that was empty, so it is tested before being turned
    // into text.
    exc::rethrow_with_trace("Failed to append external FIB block. %1. FIB: [%2].",
                            blockDesc.IsEmpty() ? std::string("nullptr") : blockDesc->ToString(), GetDisplayName(), e);
  }
}

void CExtFib::AppendSparseArea(std::uint64_t blocksCount, std::uint64_t blockSize) {
  try {
    // Block k lies at k times the standard size whatever the area's block size: writing at k times
    // a shorter size would zero bytes of earlier blocks.
    const std::uint64_t stdBlockSize = GetStdBlockSize();
    if (blockSize > stdBlockSize)
      throw exc::runtime_exc_t("Invalid FIB block length [%1]: the standard block size is [%2].", blockSize,
                               stdBlockSize);
    CFibContentMeta& content = m_record->GetFibContentMeta();
    // New blocks continue from the current count: with 4 blocks recorded and 3 to add, the loop
    // writes blocks 4, 5 and 6. With a standard size of 1048576, block 4 starts at 4194304 even if
    // the area's block size is only 4096.
    const std::uint64_t first = content.GetBlocksCount();
    const io::block::zero_block_digest_t& zero = m_format->GetZeroBlockDigest();
    io::block::content_ref_t zeros;
    // A block size of zero needs no zero buffer; the loop then issues writes of length 0 with a
    // null pointer.
    if (blockSize != 0) {
      zeros = zero.GetZeroContent(blockSize);
      if (zeros.IsEmpty() || zeros->GetData() == nullptr) throw exc::runtime_exc_t("nullptr");
    }
    for (std::uint64_t k = first; k < first + blocksCount; ++k)
      m_file->Write(k * stdBlockSize, blockSize != 0 ? zeros->GetData() : nullptr, blockSize, true);
    pool::byte_vector_t digest;
    // Every block of the area has the same length and content, so one digest serves them all.
    zero.GetDigest(blockSize, digest);
    // The record is extended after the last write, so a failure inside the loop leaves the block
    // count as it was.
    content.AppendSparseArea(blocksCount, static_cast<std::uint32_t>(blockSize), SDigestBytes(digest));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append sparse area. Blocks count: [%1]. FIB: [%2].", blocksCount,
                            GetDisplayName(), e);
  }
}

// An archived block has no bytes in the replicated file, so it is refused outright. ReadBlockEx
// and ExportBlockDescriptors throw on such entries as well.
void CExtFib::AppendArchBlocks(std::uint64_t, const std::vector<CFibBlockInfo>&) {
  throw exc::runtime_exc_t("Attempt to append archived blocks to external FIB [%1]", GetDisplayName());
}

void CExtFib::DelTailBlocks(std::uint64_t firstBlockId, std::uint64_t blocksNum) {
  try {
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Removing tail blocks of the ext. FIB. First block to remove: [%1]. "
                                            "Blocks number: [%2].",
                                            firstBlockId, blocksNum));
    CFibContentMeta& content = m_record->GetFibContentMeta();
    const std::uint64_t count = content.GetBlocksCount();
    // The range must be exactly the tail: with 10 blocks and 3 to remove, only 7 is accepted as
    // the first. The first test also keeps the subtraction from wrapping below zero. Removing 0
    // blocks from position 10 passes and goes on to the resize.
    if (blocksNum > count || firstBlockId != count - blocksNum)
      throw exc::runtime_exc_t(
          "The area specified for processing partially located outside the indexed FIB area. Number of indexed FIB "
          "blocks: [%1].",
          count);
    for (std::uint64_t k = 0; k < blocksNum; ++k) content.RemoveLastBlock();
    // Now, not at the next commit: a block appended in a cut block's place must not get its queued bytes.
    DropDeletedReplacements();
    // Read after the descriptors are gone, so it is the size without the cut blocks. The record
    // shrinks first and the file last; this method does not flush the metadata.
    const std::uint64_t fibSize = content.GetFibSize();
    logging::channels::stg().trace(util::str_format("Resizing replicated file. New file size: [%1].", fibSize));
    m_file->SetSize(fibSize);
    scope.finish_with_message("Tail blocks were removed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to remove tail blocks of the external FIB. First blocks to remove: [%1]. Blocks number: [%2]. FIB: "
        "[%3].",
        firstBlockId, blocksNum, GetDisplayName(), e);
  }
}

void CExtFib::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool) {
  if (!restorePoint) throw exc::runtime_exc_t("nullptr");
  const std::uint64_t fibSize = GetFibSize();
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Exporting external FIB blocks. FIB size: [%1].", fibSize));
  // The size is set before descriptors are exported because ExportBlockDescriptors takes its block
  // total from the restore point.
  restorePoint->UpdateFileSize(fibSize, true);
  auto layer = std::make_shared<shared::CRestoreLayer>(m_file, m_internals->GetBlockReader(), nullptr,
                                                       GetStdBlockSize(), fibSize);
  // The layer must be added first: its index is what each data descriptor carries to say where its
  // bytes are. Replacements still queued are not part of the export, as descriptors come from the
  // record and bytes from the file.
  const std::uint16_t layerIndex = restorePoint->AddRestoreLayer(layer);
  ExportBlockDescriptors(restorePoint, layerIndex);
  restorePoint->SetCompleted(nullptr);
  scope.finish_quietly();
}

void CExtFib::ExportBlockDescriptors(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint,
                                     std::uint16_t layerIndex) {
  CFibContentMeta& content = m_record->GetFibContentMeta();
  const std::uint64_t blockSize = GetStdBlockSize();
  // The smaller count wins, so neither the restore point nor the record is asked for a block past
  // its end.
  const std::uint64_t total = std::min(restorePoint->GetTotalBlocksNum(), content.GetBlocksCount());
  for (std::uint64_t i = 0; i < total; ++i) {
    // A block that already has a descriptor keeps it; this FIB only fills the gaps.
    if (restorePoint->IsBlockInitialized(i)) continue;
    CFibBlockInfo info;
    // The first block the record cannot supply ends the export quietly, leaving the later ones
    // without a descriptor from this layer.
    if (!content.TryGetBlock(i, info)) break;
    const io::block::data_block_metrics_t& metrics = info.GetMetrics();
    // Only sparse and stored entries describe the replicated file; any other kind would be
    // served the file's bytes at that place, which are not its content.
    if (info.IsArchived()) throw exc::runtime_exc_t("Block is archived. Block ID: [%1].", i);
    if (!info.IsSparse() && !info.IsStored())
      throw exc::runtime_exc_t("The replicated file does not hold block [%1] of location type [%2].", i,
                               std::string(SBlockLocation::GetName(info.GetLocation())));
    shared::SBlockRestoreDescriptor descriptor;
    // Length and a copy of the digest are enough for a sparse block, so it names no layer. A data
    // block points into the file: with a standard size of 1048576, block 5 is found at 5242880.
    if (info.IsSparse()) {
      const pool::pooled_buffer_t& digest = metrics.GetDigestRef();
      descriptor.InitSparse(metrics.GetLength(), std::vector<char>(digest.data(), digest.data() + digest.size()));
    } else {
      descriptor.InitDataBlock(layerIndex, shared::SDataBlockRef::InitUncompressed(i * blockSize, metrics.GetLength()),
                               metrics.GetDigestRef(), metrics.GetSharedMember());
    }
    restorePoint->SetBlockDescriptor(i, descriptor);
  }
}

// Called when an update has already failed, so a further standard exception is logged and goes no
// further.
void CExtFib::OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& completionPort) {
  try {
    m_file->OnUpdateFailed(completionPort);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc(e);
  }
}

void CExtFib::Complete() {
  try {
    logging::trace_t scope(logging::channels::stg(),
                           util::str_format("Completing update of the ext. FIB [%1] in storage [%2].",
                                            m_record->GetName(), m_internals->GetDisplayPath()));
    // Must come before FinishUpdate: if the commit throws, the record is not marked as finished.
    // The commit also changes block entries after its own metadata flush, and the flush below
    // makes those changes durable together with the finish.
    CommitPendingReplaces();
    logging::channels::stg().trace("Updating metadata to reflect finish of update.");
    m_record->GetFibContentMeta().FinishUpdate();
    m_internals->GetMeta().Flush(true, "Update finish");
    scope.finish_with_message(util::str_format("FIB update was completed. FIB size: [%1].", GetFibSize()));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete update of the external FIB. FIB: [%1].", m_record->GetName(), e);
  }
}

// Replacement queue.

bool CExtFib::CanReplaceWithoutFlush(const io::block::fib_block_ref_t& blockDesc) {
  if (blockDesc.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  CFibBlockInfo info;
  m_record->GetFibContentMeta().GetBlock(info, blockDesc->GetIdentity().GetBlockId());
  // Compares with the recorded length, not with a queued replacement. False means that
  // ReplaceBlock may need to commit at once, and would throw if called with flushing disabled: a
  // block recorded with 4096 bytes and replaced by one of 8192 is such a case.
  return info.GetMetrics().GetLength() == blockDesc->GetIdentity().GetLength();
}

void CExtFib::ReplaceBlock(const io::block::fib_block_ref_t& blockDesc, bool enableFlush) {
  try {
    io::block::fib_block_ref_t prepared;
    io::block::data_block_metrics_t metrics;
    m_preparer.PrepareBlock(prepared, blockDesc, metrics);
    CheckBlockPlace(prepared->GetIdentity());
    const std::uint64_t blockId = prepared->GetIdentity().GetBlockId();
    CFibBlockInfo info;
    m_record->GetFibContentMeta().GetBlock(info, blockId);
    // The comparison is with the record, which describes the file, and not with the queue.
    if (extfib_same_digest(metrics.GetDigestRef(), info.GetMetrics().GetDigestRef())) {
      // Back to what file and record hold: an earlier replacement still queued must not be written.
      m_replaces.erase(blockId);
      return;
    }
    // A later replacement of the same block takes the earlier one's place, so a commit writes each
    // block once, with its newest content.
    m_replaces.insert_or_assign(blockId, prepared);
    const std::uint64_t recorded = info.GetMetrics().GetLength();
    // A changed length can change the FIB size, which only a commit brings to the record and the
    // file, so it is not left waiting in the queue. Replacements of equal length just stay queued.
    if (recorded != metrics.GetLength()) {
      logging::channels::stg().info(
          util::str_format("Size of the block [%1] changed from [%2] to [%3]. It's time to flush replacements queue.",
                           blockId, recorded, metrics.GetLength()));
      if (!enableFlush)
        throw exc::runtime_exc_t("Size of the block [%1] changed from [%2] to [%3] but the flush option is disabled.",
                                 blockId, recorded, metrics.GetLength());
      Flush();
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to replace external FIB block. %1. FIB: [%2].",
                            blockDesc.IsEmpty() ? std::string("nullptr") : blockDesc->ToString(), GetDisplayName(), e);
  }
}

void CExtFib::Flush() {
  try {
    CommitPendingReplaces();
    // The commit flushes metadata before it writes the file, so the new digests and lengths
    // recorded during those writes need this second flush. It also runs when nothing was queued,
    // making earlier appends durable.
    m_internals->GetMeta().Flush(false, std::string());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush pending external FIB updates. FIB: [%1].", GetDisplayName(), e);
  }
}

void CExtFib::DropDeletedReplacements() {
  const std::uint64_t count = m_record->GetFibContentMeta().GetBlocksCount();
  // Numbers are collected first because erasing from the map inside the range loop would
  // invalidate the iterator in use.
  std::vector<std::uint64_t> deleted;
  for (const auto& [blockId, block] : m_replaces) {
    // Valid numbers end at count - 1: with 8 blocks recorded, a queued block 7 stays while 8 and 9
    // are dropped.
    if (blockId < count) continue;
    logging::channels::stg().warning("There is update for block [%1]. The specified block was already deleted.",
                                     blockId);
    deleted.push_back(blockId);
  }
  for (const std::uint64_t blockId : deleted) m_replaces.erase(blockId);
}

void CExtFib::CommitPendingReplaces() {
  try {
    // Has to precede the marking below, which expects each queued block to have an entry in the
    // record.
    DropDeletedReplacements();
    if (m_replaces.empty()) return;
    CFibContentMeta& content = m_record->GetFibContentMeta();
    for (const auto& [blockId, block] : m_replaces) content.MarkBlockPendingCommit(blockId);
    // The marks are durable before the file changes: a crash in between leaves the record
    // naming every block that may be half written.
    m_internals->GetMeta().Flush(false, std::string());
    for (const auto& [blockId, block] : m_replaces) WriteReplacement(block);
    // Reached only when every write succeeded. If one throws, the whole queue stays, and the next
    // commit marks and writes all of it again, including blocks that had already reached the file.
    m_replaces.clear();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to commit pending block replaces. External FIB: [%1].", m_record->GetName(), e);
  }
}

void CExtFib::WriteReplacement(const io::block::fib_block_ref_t& block) {
  const io::block::block_identity_t& identity = block->GetIdentity();
  CFibContentMeta& content = m_record->GetFibContentMeta();
  if (identity.GetLength() != GetStdBlockSize())
    logging::channels::stg().trace(
        util::str_format("Replacing block of non standard length [%1]. Block ID: [%2]. Total blocks number: [%3].",
                         identity.GetLength(), identity.GetBlockId(), content.GetBlocksCount()));
  // Both branches write the bytes and then update the record, returning whether the record
  // reported a change. Without one, the file size is not looked at.
  const bool changed = block->IsSparse() ? WriteSparseReplacement(block) : WriteDataReplacement(block);
  if (!changed) return;
  // Read after the record took the new length. With a standard size of 1048576, if the last block,
  // number 5, shrinks from full size to 4096 bytes, the FIB ends at 5246976 while the file still
  // ends at 6291456. Overwriting the block does not shorten the file, so SetSize cuts the rest.
  const std::uint64_t fibSize = content.GetFibSize();
  const std::uint64_t fileSize = m_file->GetSize();
  logging::channels::stg().trace(util::str_format(
      "Checking whether ext. FIB resize is required. FIB size: [%1]. Replicated file size: [%2].", fibSize, fileSize));
  if (fibSize != fileSize) m_file->SetSize(fibSize);
}

bool CExtFib::WriteDataReplacement(const io::block::fib_block_ref_t& block) {
  const std::uint64_t blockId = block->GetIdentity().GetBlockId();
  try {
    // Bytes go first: if this write throws, the record still holds the old length and digest, and
    // the block remains marked as pending from CommitPendingReplaces.
    WriteBlockBytes(block);
    const io::block::CDataBlock& data = block->GetDataBlock();
    std::uint8_t changed = 0;
    // The block number is passed twice, as the entry to change and as its place in the file. The
    // key set id travels with it.
    m_record->GetFibContentMeta().ReplaceBlock(blockId, static_cast<std::uint32_t>(block->GetIdentity().GetLength()),
                                               SDigestBytes(data.CopyDigest()), blockId, changed,
                                               data.GetKeySetIdPtr());
    return changed != 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush data-block content. Block: [%1].", blockId, e);
  }
}

bool CExtFib::WriteSparseReplacement(const io::block::fib_block_ref_t& block) {
  const std::uint64_t blockId = block->GetIdentity().GetBlockId();
  try {
    const std::uint64_t length = block->GetIdentity().GetLength();
    WriteBlockBytes(block);
    const io::block::zero_block_digest_t& zero = m_format->GetZeroBlockDigest();
    // The digest is taken from the storage format for a zero block of exactly this length, so a
    // short last block gets a different lookup from a full one.
    const pool::pooled_buffer_t digest = zero.GetDigestRef(length);
    std::uint8_t changed = 0;
    // This overload takes no place and no key set id, which turns the entry into a sparse one even
    // if it described stored data before.
    m_record->GetFibContentMeta().ReplaceBlock(blockId, static_cast<std::uint32_t>(length), SDigestBytes(digest),
                                               changed);
    return changed != 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush sparse-block content. Block: [%1].", blockId, e);
  }
}

}  // namespace stglib::tstg
