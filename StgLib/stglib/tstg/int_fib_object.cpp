// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/int_fib_object.h"

#include <algorithm>
#include <mutex>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/int_fib_fingerprint_provider.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// ReadBlockEx picks between these two from the DelayLoad option and passes the choice on as the
// mode of an archive read. Reads from the blocks store take the boolean option directly instead.
constexpr std::uint32_t kReadNow = 0;
constexpr std::uint32_t kReadDelayed = 2;

// The archive block reader of one internal FIB, asked of the archive backup reader at its first
// use: a backup whose archive cannot be reached fails only when an archived block is read. Shared
// with the restore layers, which read from any thread.
class CFibArchBlockReader final : public shared::IArchBlockReader {
 public:
  // The backup reader must not be null, because Reader() uses it without a check; the CIntFib
  // constructor makes this object only when it has one. Nothing is asked of the archive here, the
  // arguments are only kept for the first read.
  CFibArchBlockReader(std::shared_ptr<shared::IArchBackupReader> backupReader, std::string itemText,
                      std::string itemName, std::uint64_t blockSize)
      : m_backupReader(std::move(backupReader)),
        m_itemText(std::move(itemText)),
        m_itemName(std::move(itemName)),
        m_blockSize(blockSize) {}

  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode,
                                            const std::string& blockVersion) override {
    return Reader().ReadArchBlock(blockIndex, blockSize, storedSize, digest, keySetId, mode, blockVersion);
  }

  // Takes the same way through Reader() as ReadArchBlock, so whichever of the two is called first
  // creates the shared reader. No version text is passed on here, unlike for a whole archived
  // block.
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t blockIndex, std::uint32_t blobId,
                                                   std::uint32_t offsetInBlob, std::uint32_t blockSize,
                                                   std::uint32_t lengthInBlob, const pool::pooled_buffer_t& digest,
                                                   const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                   std::uint32_t mode) override {
    return Reader().ReadArchBlockInBlock(blockIndex, blobId, offsetInBlob, blockSize, lengthInBlob, digest, keySetId,
                                         mode);
  }

 private:
  // Returns a reference that stays valid as long as this object lives, since m_reader is never
  // replaced once it is set.
  shared::IArchBlockReader& Reader() {
    // The lock keeps two first reads from creating two readers. It ends with this method, so the
    // archive read itself runs outside it and a slow read does not hold up other threads here.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reader) {
      // When creation throws or yields null, m_reader stays empty, so the failure is not
      // remembered and the next archived read tries again.
      m_reader = m_backupReader->CreateArchBlockReader(m_itemText, m_itemName, m_blockSize);
      if (!m_reader) throw exc::runtime_exc_t("There is no archive reader.");
    }
    return *m_reader;
  }

  std::shared_ptr<shared::IArchBackupReader> m_backupReader;
  std::string m_itemText;
  std::string m_itemName;
  // The block size of the whole FIB, used to create the reader; the blockSize arguments of the
  // read methods are the length of the single block being read.
  std::uint64_t m_blockSize;
  std::mutex m_mutex;
  std::shared_ptr<shared::IArchBlockReader> m_reader;
};

// An archived block without a recorded version gives an empty string rather than an error. The
// clear drops whatever a failed lookup may have left in the output argument.
std::string BlockVersion(CIntFibMeta& record, std::uint64_t blockId) {
  std::string version;
  if (!record.GetBlockVersion(blockId, version)) version.clear();
  return version;
}

// Passes one batch to the restore point and empties the same list for the next one. The order
// matters: clearing first would hand over an empty batch and lose its descriptors.
void HandOver(shared::IFileRestorePoint& restorePoint,
              std::shared_ptr<shared::CBlockRestoreDescriptorsList>& descriptors) {
  restorePoint.SetBlocksDescriptors(descriptors);
  descriptors->Clear();
}

}  // namespace

// The geometry is taken from m_internals and not from the parameter, which has already been moved
// into the base class by then and would be null.
CIntFib::CIntFib(std::string folderPath, std::shared_ptr<CIntFibMeta> record, std::shared_ptr<CStgInternal> internals,
                 const SFibRecordOptions& options)
    : CFibLayer(std::move(record), std::move(internals)),
      m_options(options),
      m_geometry(static_cast<std::uint64_t>(m_internals->GetBlocksStore()->GetStgFormat()->GetStdBlockSize())),
      m_folderPath(std::move(folderPath)),
      m_encryption(options.CryptoPolicy) {
  m_flushController.Init(m_options.FlushSettings);
  // Without an exact compression setting no compressor is created, so code that uses m_compressor
  // has to allow for its absence.
  if (m_options.Compression.IsExact())
    m_compressor =
        std::make_shared<alglib::compress::CCompressorImpl>(m_options.Compression.GetType(), m_geometry.GetBlockSize());
  const std::string name = m_record->GetName();
  m_archBackupReader = m_internals->GetArchBackupReader(m_folderPath, name);
  // Without an archive backup reader m_archBlockReader stays null. The FIB still opens and its
  // stored and sparse blocks remain readable; only ReadArchivedBlock then fails.
  if (m_archBackupReader)
    m_archBlockReader =
        std::make_shared<CFibArchBlockReader>(m_archBackupReader, m_folderPath, name, m_geometry.GetBlockSize());
}

CIntFib::~CIntFib() = default;

CFibContentMeta& CIntFib::Content() { return m_record->GetFibContentMeta(); }

io::block::compression_spec_t CIntFib::GetCompressionSpec() { return m_options.Compression; }

// The metadata reports both states as bytes; any nonzero value counts as true.
void CIntFib::GetBlockStat(std::uint64_t blockId, bool& exist, bool& overwritten) {
  std::uint8_t exists = 0;
  std::uint8_t written = 0;
  Content().GetBlockStat(blockId, exists, written);
  exist = exists != 0;
  overwritten = written != 0;
}

std::shared_ptr<CBlocksStore> CIntFib::GetBlocksStore() { return m_internals->GetBlocksStore(); }

// The length, digest and key set come from the block's metrics, the archive reference goes in as
// the stored size, and the version text is looked up in the record by block index. The length is
// narrowed to 32 bits, so a block must be shorter than 4 GiB.
io::block::data_block_ref_t CIntFib::ReadArchivedBlock(std::uint64_t blockId, const CFibBlockInfo& info,
                                                       std::uint32_t mode) {
  if (!m_archBlockReader) throw exc::runtime_exc_t("There is no archive reader.");
  const io::block::data_block_metrics_t& metrics = info.GetMetrics();
  return m_archBlockReader->ReadArchBlock(blockId, static_cast<std::uint32_t>(metrics.GetLength()),
                                          info.GetArchiveRef(), metrics.GetDigestRef(), metrics.GetSharedMember(), mode,
                                          BlockVersion(*m_record, blockId));
}

// Every failure, including the size mismatch below, leaves with the block index and the FIB's
// display name added, so the inner messages need not repeat them.
io::block::fib_block_ref_t CIntFib::ReadBlockEx(std::uint64_t blockId) {
  try {
    CFibBlockInfo info;
    Content().GetBlock(info, blockId);
    const std::uint64_t offset = m_geometry.BlockToOffset(blockId);
    const std::uint64_t size = info.GetMetrics().GetLength();
    // A sparse block is answered from its descriptor alone; it has to leave before the reads
    // below, as there is no data to fetch for it.
    if (info.IsSparse()) return io::block::CreateSparseFibBlock(offset, blockId, size);
    io::block::data_block_ref_t block;
    if (info.IsArchived())
      block = ReadArchivedBlock(blockId, info, m_options.DelayLoad ? kReadDelayed : kReadNow);
    else
      block = GetBlocksStore()->ReadBlock(info.GetStorageBlockId(), m_options.DelayLoad);
    // Catches a directory entry that points at the wrong data: with 1048576 recorded and 524288
    // bytes delivered the read fails instead of returning a short block.
    if (block->GetDataSize() != size)
      throw exc::runtime_exc_t("The directory blocks size [%1] and the block size in datastore [%2] are different.",
                               size, block->GetDataSize());
    return io::block::CreateFibBlock(offset, blockId, block);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve block. Block ID : [%1]. FIB: [%2].", blockId, GetDisplayName(), e);
  }
}

// Both export routes build their layer here, a new one per call. The layer shares ownership of the
// archive reader, which may be null, and takes the FIB size as it is at this moment.
std::shared_ptr<shared::IRestoreLayer> CIntFib::MakeRestoreLayer() {
  return std::make_shared<shared::CRestoreLayer>(m_internals->GetPartitionLayer()->GetDataPartition(),
                                                 m_internals->GetBlockReader(), m_archBlockReader, GetStdBlockSize(),
                                                 GetFibSize());
}

void CIntFib::ExportFileBase(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint, bool forceExport) {
  const std::uint64_t fibSize = GetFibSize();
  logging::trace_t scope(logging::channels::stg(),
                         util::str_format("Exporting internal FIB blocks. FIB size: [%1].", fibSize));
  // A synthetic run rewrites the FIB in place: until its update completes, the blocks are part one
  // point's and part the next's, and only the run's rollback above it (whose export forces the
  // layers below it) gives the point back.
  const bool inProgress = Content().IsUpdateInProgress();
  // Refused before the restore point is touched, so a caller that catches this still has it
  // unchanged. A finished FIB passes with either value of forceExport.
  if (inProgress && !forceExport)
    throw exc::runtime_exc_t(
        "The backup of the item was not completed: the backup run that updated it broke off, and the file holds "
        "blocks of two points. Restore the point through the run's rollback, or roll the run back first.");
  if (inProgress)
    logging::channels::stg().warning(
        "The update of the FIB has not been completed: it is exported under the layers above it (force export).");
  // Not final: the layers above may rest on a version the update has not reached.
  restorePoint->UpdateFileSize(fibSize, !inProgress);
  // The layer must be added before the blocks are exported, because the number returned here is
  // written into their descriptors.
  const std::uint16_t layer = restorePoint->AddRestoreLayer(MakeRestoreLayer());
  ExportBlocks(*restorePoint, layer);
  // Reached only when all blocks were exported; an exception in ExportBlocks leaves the restore
  // point without this FIB's restore info.
  restorePoint->SetCompleted(m_record->GetRestoreInfo());
  scope.finish_quietly();
}

// Fills in only what the layers already exported have left open, so the order in which layers are
// exported decides whose version of a block is restored.
void CIntFib::ExportBlocks(shared::IFileRestorePoint& restorePoint, std::uint16_t layer) {
  CFibContentMeta& content = Content();
  // The FIB and the restore point may differ in length: with 10 blocks in the point and 8 in the
  // FIB, indexes 0 to 7 are visited and 8 and 9 get no descriptor from this layer.
  const std::uint64_t count = std::min(restorePoint.GetTotalBlocksNum(), content.GetBlocksCount());
  const std::shared_ptr<cnt::CBlocksBitMask> initialized = restorePoint.GetInitializedBlocksMask();
  auto descriptors = std::make_shared<shared::CBlockRestoreDescriptorsList>();
  const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
  for (std::uint64_t i = 0; i < count; ++i) {
    // A block that already has a descriptor belongs to a layer exported earlier; overwriting it
    // would bring back older or newer data than that layer chose.
    if (initialized->GetBit(i)) continue;
    CFibBlockInfo info;
    content.GetBlock(info, i);
    const io::block::data_block_metrics_t& metrics = info.GetMetrics();
    const std::uint32_t size = static_cast<std::uint32_t>(metrics.GetLength());
    shared::SBlockRestoreDescriptor descriptor;
    if (info.IsArchived()) {
      descriptor.InitArchived(layer, i, size, info.GetArchiveRef(), metrics.GetDigest(), metrics.GetSharedMember(),
                              BlockVersion(*m_record, i));
    } else if (info.IsBlockInBlob()) {
      descriptor.InitBlockInBlock(layer, i, size, info.GetPackedValue(), info.GetBlobId(), info.GetBlobOffset(),
                                  metrics.GetDigest(), metrics.GetSharedMember());
    } else if (info.IsBlockInBlobReserved()) {
      // A reserved place has no data to point at, so the whole export stops. Batches handed over
      // before this index stay in the restore point.
      throw exc::runtime_exc_t("Cannot export reserved block in blob: %1", i);
    } else if (info.IsSparse()) {
      descriptor.InitSparse(size, metrics.GetDigest());
    } else {
      // What remains is a block in the storage's own store, which fills in the descriptor itself
      // from the storage block id.
      store->ExportBlockRestoreDescriptor(layer, info.GetStorageBlockId(), descriptor);
    }
    descriptors->Add(i, descriptor);
    // Bounds the memory held by a large FIB. The test is strict, so a batch goes out with one
    // descriptor more than the limit: at a limit of 100, on the 101st.
    if (descriptors->GetCount() > kExportBatchSize) HandOver(restorePoint, descriptors);
  }
  // Sends the last, partly filled batch. The list is empty here when nothing was left to export or
  // when the final descriptor had just completed a batch.
  if (descriptors->GetCount() != 0) HandOver(restorePoint, descriptors);
}

void CIntFib::ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<shared::IFileRestorePoint>& restorePoint) {
  // Name and path are fetched outside the try block because the handler needs them for its
  // message.
  const std::string name = m_record->GetName();
  const std::string path = m_internals->GetDisplayPath();
  try {
    logging::trace_fail_t scope(
        logging::channels::stg(),
        util::str_format("Replacing archive blocks of FIB '%1' with ground blocks from '%2'.", name, path));
    // The layer is added before any match is known, so it is present even if no archived block
    // ends up replaced.
    const std::uint16_t layer = restorePoint->AddRestoreLayer(MakeRestoreLayer());
    GroundArchivedBlocks(*restorePoint, layer);
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to replace archive blocks of FIB '%1' with ground blocks from '%2'", name, path, e);
  }
}

// Redirects archived blocks of the restore point to data in this storage, but only where the FIB
// holds the same content at the same index. Every other block keeps its present descriptor, so
// finding no match is not an error.
void CIntFib::GroundArchivedBlocks(shared::IFileRestorePoint& restorePoint, std::uint16_t layer) {
  CFibContentMeta& content = Content();
  const std::uint64_t count = std::min(restorePoint.GetTotalBlocksNum(), content.GetBlocksCount());
  const std::shared_ptr<cnt::CBlocksBitMask> archived = restorePoint.GetArchBlocksMask();
  const std::shared_ptr<digest::digests_array_t> digests = restorePoint.GetDigests();
  auto descriptors = std::make_shared<shared::CBlockRestoreDescriptorsList>();
  const std::shared_ptr<CBlocksStore> store = GetBlocksStore();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!archived->GetBit(i)) continue;
    CFibBlockInfo info;
    // An entry that is missing, archived itself or sparse offers no stored data to read in place
    // of the archive.
    if (!content.TryGetBlock(i, info) || info.IsArchived() || info.IsSparse()) continue;
    const pool::byte_vector_t& digest = info.GetMetrics().GetDigest();
    // The FIB may hold another point's version of this block. Only an equal digest shows that the
    // contents agree; without this test the restore would silently mix versions.
    if (!digests->CompareElement(i, digest.data(), digest.size())) continue;
    shared::SBlockRestoreDescriptor descriptor;
    store->ExportBlockRestoreDescriptor(layer, info.GetStorageBlockId(), descriptor);
    descriptors->Add(i, descriptor);
    if (descriptors->GetCount() > kExportBatchSize) HandOver(restorePoint, descriptors);
  }
  if (descriptors->GetCount() != 0) HandOver(restorePoint, descriptors);
}

// The list of blocks comes from this FIB's own record; the source supplies only its blocks store.
// Storage block ids are kept, so the descriptors of this FIB need no change after the copy.
void CIntFib::CopyBlocksToBlockStore(const std::shared_ptr<IIntFib>& source, const copy_progress_ptr_t& copyProgress,
                                     bool delayLoad) {
  try {
    CFibContentMeta& content = Content();
    const std::uint64_t count = content.GetBlocksCount();
    const std::shared_ptr<CBlocksStore> from = source->GetBlocksStore();
    const std::shared_ptr<CBlocksStore> to = GetBlocksStore();
    std::uint64_t copied = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      CFibBlockInfo info;
      if (!content.TryGetBlock(i, info) || !info.IsStored()) continue;
      // Asked just before each copy, against the current state of the target store. Blocks copied
      // before a failure are not undone here.
      if (to->IsBlockAllocated(info.GetStorageBlockId())) continue;
      to->CopyBlockFrom(info.GetStorageBlockId(), *from, delayLoad);
      // Progress is optional and advances per copied block, not per visited one, so a total based
      // on the block count would not be reached when blocks are skipped.
      if (copyProgress) copyProgress->Advance(1);
      ++copied;
    }
    // The first number includes skipped entries: of 10 blocks with 3 sparse and 5 already
    // allocated, the line reports 10 processed and 2 copied.
    logging::channels::stg().info(
        util::str_format("[%1] internal FIB's blocks were processed. [%2] blocks were copied.", count, copied));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy internal FIB data blocks to a new block store.", e);
  }
}

}  // namespace stglib::tstg
