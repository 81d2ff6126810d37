// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/file_restore_stream.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/keyset_collection.h"
#include "disks/disk_blocks_writer.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/fib_block.h"
#include "logging/channels.h"
#include "restore/chain_key_sets.h"
#include "restore/inc_restore_filter.h"
#include "restore/restore_point_builder.h"
#include "restore/rp_spec.h"
#include "transfer/transmission_cfg.h"

namespace restore {

namespace {

// The bound against which block numbers are tested by division, before any multiplication by the
// block size could wrap around.
constexpr std::uint64_t kLargestFileOffset = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The registered maker goes through the two-argument constructor, so whoever calls it chooses the
// block reader. SetReaderMode then has an effect only if that reader is a CFileRestorePointReader.
void InstallFibAreaReaderMaker() {
  SetFibAreaReaderMaker([](const std::shared_ptr<stglib::shared::IFileRestorePoint>& restorePoint,
                           const std::shared_ptr<stglib::shared::IBlockReader>& blockReader) {
    return std::make_shared<CFileRestoreStream>(restorePoint, blockReader);
  });
}

// The unchanged runs the target holds, by start offset, until the writer asks for them. The
// stream adds on its reading thread, the writer's check takes them off on the writing thread.
class CFileRestoreStream::held_runs_t {
 public:
  // Runs are keyed by their start offset, so a second run added at the same offset replaces the
  // length of the first.
  void Add(std::uint64_t offset, std::uint64_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_runs[offset] = length;
  }
  // A run is confirmed once: the writer asks for each run when it reaches it.
  bool Take(std::uint64_t offset, std::uint64_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both offset and length must match the run as the stream made it. With a run of 4096 bytes
    // held at offset 0, asking for 1024 bytes at 0 gives false and leaves the entry in place;
    // asking for 4096 gives true and removes it.
    const auto found = m_runs.find(offset);
    if (found == m_runs.end() || found->second != length) return false;
    m_runs.erase(found);
    return true;
  }

 private:
  // Guards m_runs, which the reading and the writing thread both change.
  std::mutex m_lock;
  std::map<std::uint64_t, std::uint64_t> m_runs;
};

// The pointer is copied into both arguments rather than moved into one: their order of evaluation
// is not fixed, so a move could leave the reader with an empty restore point.
CFileRestoreStream::CFileRestoreStream(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint)
    : CFileRestoreStream(restorePoint, std::make_shared<stglib::shared::CFileRestorePointReader>(restorePoint)) {}

CFileRestoreStream::CFileRestoreStream(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                                       std::shared_ptr<stglib::shared::IBlockReader> blockReader)
    : m_restorePoint(std::move(restorePoint)), m_blockReader(std::move(blockReader)) {
  if (!m_restorePoint || !m_blockReader) throw exc::runtime_exc_t("nullptr");
  m_blockSize = m_restorePoint->GetStdBlockSize();
  // Every offset and run below divides by it.
  if (m_blockSize == 0)
    throw exc::runtime_exc_t("Standard block size of the restore point of [%1] is 0.", m_restorePoint->GetFileName());
  // Rounds down to whole blocks and is 0 when one block is larger than the byte limit; BoundRun
  // turns that into a run of one block.
  m_runLimit = kRunLimitBytes / m_blockSize;
  m_run.areaType = io::area::kAreaUnchanged;
}

CFileRestoreStream::~CFileRestoreStream() = default;

std::string CFileRestoreStream::GetName() { return m_restorePoint->GetFileName(); }

std::shared_ptr<cnt::CPropsDictionary> CFileRestoreStream::GetBackupMeta() { return m_restorePoint->GetBackupMeta(); }

std::shared_ptr<digest::file_signature_t> CFileRestoreStream::GetSignature() { return m_restorePoint->GetSignature(); }

std::uint64_t CFileRestoreStream::GetBlockSize() { return m_restorePoint->GetStdBlockSize(); }

std::uint64_t CFileRestoreStream::GetFileSize() { return m_restorePoint->GetFileSize(); }

// Only a CFileRestorePointReader has read modes. With any other reader the call does nothing and
// logs nothing, so the log line appears only when the mode is really set.
void CFileRestoreStream::SetReaderMode(std::uint32_t mode, const char* logLine) {
  const auto reader = std::dynamic_pointer_cast<stglib::shared::CFileRestorePointReader>(m_blockReader);
  if (!reader) return;
  logging::channels::stg().info(logLine);
  reader->SetReadMode(mode);
}

void CFileRestoreStream::EnableDelayLoad() {
  SetReaderMode(stglib::shared::EReadNone, "Enabling delay load data block reading.");
}

void CFileRestoreStream::EnableAsyncRead() {
  SetReaderMode(stglib::shared::EReadAsync, "Enabling data block async reading.");
}

bool CFileRestoreStream::IsCompleted() { return m_restorePoint->IsCompleted(); }

void CFileRestoreStream::CollectKeySets(crypto::CRestoreKeySetCollection& keySets) {
  keySets.AppendPair(m_restorePoint->GetKeySetCollection());
}

// Filters add up: a block that any one of them excludes is left as the target has it. Only the
// walk by blocks asks them; once a target tracker is set, its runs decide instead. Null is refused
// here because IsExcludedByFilters calls each filter unchecked.
void CFileRestoreStream::AddBlockFilter(std::shared_ptr<IBlockFilter> filter) {
  if (!filter) throw exc::runtime_exc_t("nullptr");
  m_blockFilters.push_back(std::move(filter));
}

void CFileRestoreStream::FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) {
  m_restorePoint->FillThinAllocationTable(table);
}

// GetBlockFate asks the resulting filter and leaves out blocks it reports as unchanged. Like the
// block filters, it plays no part when a target tracker drives the reading.
void CFileRestoreStream::CreateSignatureDiff(const std::shared_ptr<digest::file_signature_t>& targetSignature) {
  m_incFilter = std::make_shared<CIncRestoreFilter>(m_restorePoint->GetSignature(), targetSignature);
}

// Switches ReadArea from the walk over all blocks to the runs of the tracker. It has to come
// before the first ReadArea, since the tracker starts with its own first run and takes no account
// of blocks already handed out.
void CFileRestoreStream::SetTargetTracker(const std::shared_ptr<io::ctk::ctk_tracker_cursor_t>& cursor) {
  m_tracker = cursor;
  if (!m_tracker) throw exc::runtime_exc_t("Target tracker is not valid.");
  // Runs of another block size would put blocks at wrong offsets of the target.
  if (m_tracker->GetBlockSize() != m_blockSize) {
    // Dropped before throwing, so that a stream whose caller catches the failure still reads by
    // blocks. The message therefore takes the size from the cursor argument.
    m_tracker.reset();
    throw exc::runtime_exc_t(
        "Block size of the target tracker [%1] differs from the standard block size of the restore point [%2].",
        util::to_str(cursor->GetBlockSize()), util::to_str(m_blockSize));
  }
  // An empty file has no run to start with: the stream is at its end.
  m_ended = m_tracker->IsEof();
  // ReadAreaByTracker works on m_run as it stands, so the first run has to be loaded here;
  // AdvanceTracker loads the later ones.
  if (!m_ended) m_tracker->GetNextChangedBlock(m_run);
}

// Held runs are recorded only once this has been called, so it must come before reading starts, or
// the writer's questions about earlier runs get false. The returned function shares ownership of
// the runs and stays usable after the stream is gone. Repeated calls share one set of runs, so a
// run taken through one function is gone for the others.
held_run_check_t CFileRestoreStream::CreateHeldRunCheck() {
  if (!m_heldRuns) m_heldRuns = std::make_shared<held_runs_t>();
  return [runs = m_heldRuns](std::uint64_t offset, std::uint64_t length) { return runs->Take(offset, length); };
}

// An empty pointer marks the end of the file on both paths.
io::area::area_ptr_t CFileRestoreStream::ReadArea() { return m_tracker ? ReadAreaByTracker() : ReadAreaByBlocks(); }

bool CFileRestoreStream::IsExcludedByFilters(std::uint64_t blockId) {
  return std::any_of(
      m_blockFilters.begin(), m_blockFilters.end(),
      [blockId](const std::shared_ptr<IBlockFilter>& filter) { return filter->IsBlockExcluded(blockId); });
}

// The order of the checks matters. An excluded block is held without being looked up, so it cannot
// fail as missing. The lookup comes before the incremental filter, so a matching signature cannot
// hide a block that a completed restore point lacks.
CFileRestoreStream::block_fate_t CFileRestoreStream::GetBlockFate(std::uint64_t blockId) {
  if (IsExcludedByFilters(blockId)) return block_fate_t::held;
  if (!m_blockReader->IsBlockInitialized(blockId)) {
    // A restore point that reaches a full backup holds every block its size covers; a block
    // none of its layers holds means the recorded size runs past the blocks, and the target
    // would get zeros there.
    if (m_restorePoint->IsCompleted()) ThrowMissingBlock(*m_restorePoint, blockId);
    // Kept apart from held: the target is not touched either way, but nothing shows that it has
    // the right bytes there.
    return block_fate_t::missing;
  }
  if (m_incFilter && !m_incFilter->IsBlockChanged(blockId)) return block_fate_t::held;
  return block_fate_t::restore;
}

// A maximum area size of 0 means the writer sets no bound. The result is at least 1, so each call
// can move forward: a limit of 8 with a maximum of 4 gives 4, and a limit of 0 gives 1.
std::uint64_t CFileRestoreStream::BoundRun(std::uint64_t limit) const {
  if (m_maxAreaBlocks != 0) limit = std::min(limit, m_maxAreaBlocks);
  return std::max<std::uint64_t>(limit, 1);
}

// Turns the blocks from first up to, but not including, last into byte offsets, cutting the end at
// the file size. With 1024-byte blocks and a file of 2500 bytes, blocks 2 to 3 give start 2048 and
// end 2500, a run of 452 bytes.
void CFileRestoreStream::GetRunBytes(std::uint64_t first, std::uint64_t last, std::uint64_t& start,
                                     std::uint64_t& end) {
  const std::uint64_t fileSize = m_restorePoint->GetFileSize();
  if (first > kLargestFileOffset / m_blockSize) {
    throw exc::runtime_exc_t(
        "Invalid geometry of the restore point: block [%1] of [%2] bytes lies beyond the largest file offset.",
        util::to_str(first), util::to_str(m_blockSize));
  }
  start = first * m_blockSize;
  // If last times the block size would overflow, the run reaches past any possible file size, so
  // its end is the file size.
  end = last > kLargestFileOffset / m_blockSize ? fileSize : std::min(last * m_blockSize, fileSize);
  // Happens when the first block starts beyond the end of the file: block 3 in a 2500-byte file of
  // 1024-byte blocks starts at 3072. Without this check the callers' end - start would wrap to a
  // huge length. A start equal to the end passes and gives an empty run.
  if (end < start) {
    throw exc::runtime_exc_t(
        "Invalid geometry of the restore point: area start offset [%1] is less the area end offset [%2].",
        util::to_str(start), util::to_str(end));
  }
}

io::block::fib_block_ref_t CFileRestoreStream::ReadCheckedBlock(std::uint64_t blockId) {
  io::block::fib_block_ref_t block = m_blockReader->ReadBlock(blockId);
  if (block.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The expected place is that of a run of one block, so only the file's last block may be short.
  GetRunBytes(blockId, blockId + 1, start, end);
  // A block's length comes from stored metadata: one that does not fit its place in the file
  // would size zero buffers and digests beyond the block size, or shift every later byte.
  const io::block::block_identity_t& identity = block->GetIdentity();
  if (identity.GetBlockId() != blockId || identity.GetOffset() != start || identity.GetLength() != end - start) {
    throw exc::runtime_exc_t(
        "Restore block [%1] of file [%2] does not fit the file's block geometry. Block id: [%3], offset: [%4], "
        "length: [%5]. Expected offset: [%6], length: [%7].",
        util::to_str(blockId), m_restorePoint->GetFileName(), util::to_str(identity.GetBlockId()),
        util::to_str(identity.GetOffset()), util::to_str(identity.GetLength()), util::to_str(start),
        util::to_str(end - start));
  }
  return block;
}

// Uses m_nextAreaId without raising it; the callers raise it once the area exists. The block is
// moved into the area last, after its key set and length have been read.
io::area::area_ptr_t CFileRestoreStream::MakeDataArea(io::block::fib_block_ref_t block) {
  // A chain file may still be unlocking: the block goes on only once its key set has its keys.
  if (!block->IsSparse()) {
    const io::block::keyset_id_ptr_t keySet = block->GetDataBlock().GetKeySetIdPtr();
    // The last key set waited for is remembered, so a row of blocks under the same key set waits
    // once. A block under another key set waits again.
    if (!crypto::CKeySetId::IsNullPtr(keySet) && !(m_readyKeySet && m_readyKeySet->Equals(*keySet))) {
      // If the command has already given its key sets back, the weak pointer is empty and there is
      // nothing to wait for.
      if (const auto keys = m_chainKeySets.lock()) keys->AwaitKeySet(*keySet);
      m_readyKeySet = keySet;
    }
  }
  // The end position counts the block data handed out so far, not the offset in the file: blocks
  // of 1024, 1024 and 452 bytes give 1024, 2048 and 2500, even with unchanged runs between them.
  m_runningDataSize += block->GetIdentity().GetLength();
  io::area::area_ext_info_t extInfo;
  extInfo.SetEndPosition(m_runningDataSize);
  return std::make_shared<io::area::CDataArea>(m_nextAreaId, std::move(block), extInfo);
}

// A sparse area stands for zeros the target has to get, a non-sparse one for bytes to leave alone.
// The last block is exclusive, and as in MakeDataArea the caller raises the area id.
io::area::area_ptr_t CFileRestoreStream::MakeFillerArea(bool sparse, std::uint64_t first, std::uint64_t last,
                                                        const io::area::area_ext_info_t& extInfo) {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  GetRunBytes(first, last, start, end);
  return std::make_shared<io::area::CFillerArea>(sparse, m_nextAreaId, start, end - start, m_blockSize, extInfo);
}

// Does nothing until CreateHeldRunCheck has been called, so runs do not pile up when no writer
// will ask for them.
void CFileRestoreStream::RememberHeldRun(const io::area::area_ptr_t& area) {
  if (m_heldRuns && area->GetLength() > 0) m_heldRuns->Add(area->GetOffset(), area->GetLength());
}

io::area::area_ptr_t CFileRestoreStream::ReadAreaByBlocks() {
  const std::uint64_t count = m_restorePoint->GetTotalBlocksNum();
  if (m_currentBlock >= count) return {};
  // A run holds fewer blocks than the limit (the block that reaches it is not taken).
  const std::uint64_t maxRun = BoundRun(m_runLimit > 0 ? m_runLimit - 1 : 0);
  const std::uint64_t first = m_currentBlock;

  block_fate_t fate = GetBlockFate(first);
  if (fate != block_fate_t::restore) {
    // One missing block leaves the whole run unconfirmed: held, held, missing gives a single area
    // of three blocks that is not remembered.
    bool held = true;
    // The fate of the first block is known, so the loop takes it at once and then looks one block
    // ahead. The count is tested before GetBlockFate, which could otherwise throw for a block past
    // the end. A block found to need restoring stays untaken and is judged again on the next call.
    do {
      held = held && fate == block_fate_t::held;
      ++m_currentBlock;
    } while (m_currentBlock < count && m_currentBlock - first < maxRun &&
             (fate = GetBlockFate(m_currentBlock)) != block_fate_t::restore);
    io::area::area_ptr_t area = MakeFillerArea(false, first, m_currentBlock, {});
    // Remembering a run with missing blocks would confirm to the writer bytes the target may not
    // have.
    if (held) RememberHeldRun(area);
    ++m_nextAreaId;
    return area;
  }

  if (m_blockReader->CheckBlock(first)) {
    // The incremental filter was asked for the first block only: the rest of a sparse run is
    // restored as zeros whatever the target holds.
    ++m_currentBlock;
    // A block that is missing or excluded ends the run, so zeros are not written over what the
    // target should keep. It is then judged by GetBlockFate on the next call.
    while (m_currentBlock < count && m_currentBlock - first < maxRun &&
           m_blockReader->IsBlockInitialized(m_currentBlock) && m_blockReader->CheckBlock(m_currentBlock) &&
           !IsExcludedByFilters(m_currentBlock)) {
      ++m_currentBlock;
    }
    io::area::area_ptr_t area = MakeFillerArea(true, first, m_currentBlock, {});
    ++m_nextAreaId;
    return area;
  }

  // The counters move only after the block has been read and checked, so a failure leaves the
  // stream's position unchanged.
  io::area::area_ptr_t area = MakeDataArea(ReadCheckedBlock(first));
  ++m_nextAreaId;
  ++m_currentBlock;
  return area;
}

// Each handler takes blocks from the front of m_run, makes one area of them and calls
// AdvanceTracker, which loads what follows into m_run.
io::area::area_ptr_t CFileRestoreStream::ReadAreaByTracker() {
  if (m_ended) return {};
  switch (m_run.areaType) {
    case io::area::kAreaData:
      return ReadChangedBlockByTracker();
    case io::area::kAreaSparse:
      return ReadFillerAreaByTracker();
    case io::area::kAreaUnchanged:
      return ReadSkippedAreaByTracker();
    default:
      throw exc::runtime_exc_t("Unexpected type of disk area.");
  }
}

// Takes one block per call, however long the changed run is; AdvanceTracker then seeks to the next
// block.
io::area::area_ptr_t CFileRestoreStream::ReadChangedBlockByTracker() {
  const std::uint64_t first = m_run.firstBlock;
  io::block::fib_block_ref_t block = ReadCheckedBlock(first);
  io::area::area_ptr_t area;
  // The tracker tells what changed on the target, while the restore point decides the content: a
  // block that is sparse there becomes zeros. Its length still counts towards the running data
  // size.
  if (block->IsSparse()) {
    m_runningDataSize += block->GetIdentity().GetLength();
    io::area::area_ext_info_t extInfo;
    extInfo.SetEndPosition(m_runningDataSize);
    area = MakeFillerArea(true, first, first + 1, extInfo);
  } else {
    area = MakeDataArea(std::move(block));
  }
  ++m_nextAreaId;
  AdvanceTracker(1);
  return area;
}

// The tracker's sparse run is checked against the restore point block by block, and only the
// leading blocks that are sparse there become zeros. For a run of blocks 10 to 13 where only 12
// holds data, and no tighter bound, the calls give zeros for 10 and 11, data for 12, then zeros
// for 13.
io::area::area_ptr_t CFileRestoreStream::ReadFillerAreaByTracker() {
  const std::uint64_t first = m_run.firstBlock;
  const std::uint64_t end = m_run.endBlock;
  if (end <= first) throw exc::runtime_exc_t("Area size is invalid in CFileRestoreStream::ReadFillerAreaByTracker()");
  const std::uint64_t maxRun = BoundRun(m_runLimit);
  std::uint64_t i = 0;
  // Through the block reader, which checks a sparse block's recorded size against its place.
  while (i < maxRun && first + i < end && m_blockReader->IsBlockInitialized(first + i) &&
         m_blockReader->CheckBlock(first + i))
    ++i;
  io::area::area_ptr_t area;
  if (i > 0) {
    area = MakeFillerArea(true, first, first + i, {});
  } else {
    // The first block is not sparse in the restore point, or is not there at all, so it is read as
    // data; an empty result makes ReadCheckedBlock throw.
    area = MakeDataArea(ReadCheckedBlock(first));
    i = 1;
  }
  ++m_nextAreaId;
  AdvanceTracker(i);
  return area;
}

io::area::area_ptr_t CFileRestoreStream::ReadSkippedAreaByTracker() {
  const std::uint64_t first = m_run.firstBlock;
  const std::uint64_t end = m_run.endBlock;
  // An empty run would never move the tracker on.
  if (end <= first) throw exc::runtime_exc_t("Area size is invalid in CFileRestoreStream::ReadSkippedAreaByTracker()");
  // The run is left out whole unless the writer bounds its areas.
  const std::uint64_t taken = m_maxAreaBlocks != 0 ? std::min(end - first, m_maxAreaBlocks) : end - first;
  io::area::area_ptr_t area = MakeFillerArea(false, first, first + taken, {});
  // Remembered without asking the restore point, because here the tracker's word decides that the
  // target already holds the run.
  RememberHeldRun(area);
  AdvanceTracker(taken);
  ++m_nextAreaId;
  return area;
}

// Moves past n blocks of the current run. The last block is worked out as (size - 1) / block size:
// 2500 bytes in blocks of 1024 give block 2, so position 2 goes on and position 3 ends the stream.
// The test for size 0 keeps the subtraction from wrapping.
void CFileRestoreStream::AdvanceTracker(std::uint64_t n) {
  const std::uint64_t position = m_run.firstBlock + n;
  const std::uint64_t fileSize = m_restorePoint->GetFileSize();
  if (fileSize > 0 && position <= (fileSize - 1) / m_blockSize) {
    io::ctk::seek_result_t result;
    // Seeking to the exact block lets a run taken only in part continue with its remainder.
    m_tracker->SeekToBlock(position, result);
    m_tracker->GetNextChangedBlock(m_run);
  } else {
    m_ended = true;
  }
}

std::shared_ptr<IFileRestoreStream> BuildFileRestoreStream(
    const std::string& fibName, const std::vector<stglib::CStgItemPath>& itemPaths,
    const std::shared_ptr<stglib::cache::CStgsCache>& cache,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling, bool forceExport,
    const std::weak_ptr<CChainKeySets>& chainKeySets) {
  // Declared outside the inner scope so that it outlives the builder, which is destroyed before
  // the stream is made.
  std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint;
  {
    CRestorePointBuilder builder(itemPaths, {fibName}, cache, throttling);
    builder.SetForceExport(forceExport);
    builder.SetOpenAhead(true);
    // The key sets go to the builder for building the restore point and again to the stream, which
    // waits on them in MakeDataArea before passing on encrypted blocks.
    builder.SetChainKeySets(chainKeySets);
    logging::channels::cli().info(util::str_format("Force export flag is %1.", forceExport ? "set" : "not set"));
    restorePoint = builder.Build()->FindFile(fibName);
  }
  if (!restorePoint) throw exc::runtime_exc_t("There is no FIB [%1] in the specified restore point.", fibName);
  auto stream = std::make_shared<CFileRestoreStream>(restorePoint);
  stream->SetChainKeySets(chainKeySets);
  return stream;
}

// Uses a cache of its own, so storages opened for this stream are not shared with other restores,
// and passes no chain key sets.
std::shared_ptr<IFileRestoreStream> CreateFileRestoreStream(
    const std::string& fibName, const std::shared_ptr<CRPSpec>& spec,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  return CreateFileRestoreStreamCached(fibName, spec, std::make_shared<stglib::cache::CStgsCache>(), throttling);
}

std::shared_ptr<IFileRestoreStream> CreateFileRestoreStreamCached(
    const std::string& fibName, const std::shared_ptr<CRPSpec>& spec,
    const std::shared_ptr<stglib::cache::CStgsCache>& cache,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling, const std::weak_ptr<CChainKeySets>& chainKeySets) {
  return BuildFileRestoreStream(fibName, spec->GetItemPaths(), cache, throttling, spec->IsForceExport(), chainKeySets);
}

// The path list holds just this one storage, so the restore point is built without a chain, with
// the force export flag off.
std::shared_ptr<IFileRestoreStream> CreateFileRestoreStream(
    const SFileRestoreRef& file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  const std::vector<stglib::CStgItemPath> itemPaths{
      stglib::CStgItemPath(stglib::CStgPath(file.storagePath), file.innerPath)};
  return BuildFileRestoreStream(file.fibName, itemPaths, std::make_shared<stglib::cache::CStgsCache>(), throttling,
                                false);
}

// Call this before the first ReadArea: the stream records held runs only from the moment its check
// exists.
void ConnectHeldRunCheck(IFileRestoreStream& stream, fslib::seq_fileblocks_writer_t& writer,
                         alglib::transmission::transmission_cfg_t& cfg) {
  writer.SetHeldRunCheck(stream.CreateHeldRunCheck());
  cfg.DisableBlocksSkipping();
}

// Picks the writer by its actual type. For a writer that is neither of the two, no check is
// created and the transmission settings stay as they were.
void ConnectHeldRunCheck(IFileRestoreStream& stream, io::area::area_write_dev_t& writer,
                         alglib::transmission::transmission_cfg_t& cfg) {
  if (auto* file = dynamic_cast<fslib::seq_fileblocks_writer_t*>(&writer)) {
    ConnectHeldRunCheck(stream, *file, cfg);
  } else if (auto* disk = dynamic_cast<disklib::disk_blocks_writer_t*>(&writer)) {
    disk->SetHeldRunCheck(stream.CreateHeldRunCheck());
    cfg.DisableBlocksSkipping();
  }
}

}  // namespace restore
