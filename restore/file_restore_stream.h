// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypted_item.h"
#include "io/area/area_read_dev.h"
#include "io/ctk/ctk_cursor.h"

namespace cnt {
class CBlocksBitMask;
class CPropsDictionary;
}  // namespace cnt
namespace digest {
class file_signature_t;
}
namespace stglib::shared {
class IBlockReader;
class IFileRestorePoint;
}  // namespace stglib::shared
namespace fslib {
class seq_fileblocks_writer_t;
}
namespace io {
class CRepositoryThrottlingCtx;
namespace area {
class area_write_dev_t;
}
}  // namespace io
namespace stglib {
class CStgItemPath;
namespace cache {
class CStgsCache;
}
}  // namespace stglib
namespace alglib::transmission {
class transmission_cfg_t;
}

namespace restore {

class CChainKeySets;
class CIncRestoreFilter;

// Leaves blocks out of a restore; the target's bytes there stand.
class IBlockFilter {
 public:
  virtual ~IBlockFilter() = default;
  virtual bool IsBlockExcluded(std::uint64_t blockId) = 0;
};

// Whether the target already holds the bytes [offset, offset + length) that the restore left
// out, so that its writer may step over them. The file-blocks writer asks it for each run of
// blocks that carries no data.
using held_run_check_t = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

// The areas of one file of a restore point, in file order, for the writer of a restore: a data
// area per stored block, sparse filler areas over runs of zero blocks and unchanged filler areas
// over runs that are not restored.
class IFileRestoreStream : public io::area::area_read_dev_t {
 public:
  // Possibly empty.
  virtual std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() = 0;
  virtual std::shared_ptr<digest::file_signature_t> GetSignature() = 0;
  virtual std::uint64_t GetBlockSize() = 0;
  virtual std::uint64_t GetFileSize() = 0;
  // From now on blocks whose digests equal the target's are not restored.
  virtual void CreateSignatureDiff(const std::shared_ptr<digest::file_signature_t>& targetSignature) = 0;
  virtual std::shared_ptr<stglib::shared::IFileRestorePoint> GetRestorePoint() = 0;
  // The target's change cursor decides the runs from now on.
  virtual void SetTargetTracker(const std::shared_ptr<io::ctk::ctk_tracker_cursor_t>& cursor) = 0;
  // Stored blocks are handed out before their content is loaded; it loads at first use.
  virtual void EnableDelayLoad() = 0;
  virtual bool IsCompleted() = 0;
  // The check for the writer of this stream's target; from this call on the stream remembers
  // the unchanged runs that only hold blocks the target keeps (left out by a filter, unchanged
  // against the target's signature or its tracker), never runs with blocks the chain lacks.
  // The check may be called from another thread than the one reading the stream.
  virtual held_run_check_t CreateHeldRunCheck() = 0;
};

// The file restore stream over a file restore point and a block reader. Runs of blocks without
// data become one filler area each, of at most 256 MiB; every stored block is its own data area.
// No lock: one thread reads it at a time; the areas it hands out are independent objects.
class CFileRestoreStream : public IFileRestoreStream, public crypto::ICryptedItem {
 public:
  // 256 MiB in whole blocks: the bound of a filler area.
  static constexpr std::uint64_t kRunLimitBytes = 268435456;

  // Reads through a restore point block reader over the restore point.
  explicit CFileRestoreStream(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint);
  // The reader reads the restore point's blocks. A block size of 0 is refused.
  CFileRestoreStream(std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint,
                     std::shared_ptr<stglib::shared::IBlockReader> blockReader);
  ~CFileRestoreStream() override;

  // An empty pointer at the end, then again on every call.
  io::area::area_ptr_t ReadArea() override;
  std::string GetName() override;
  // Filler areas are cut to this many blocks as well, runs the tracker leaves out too (0: no
  // further bound).
  void SetMaxAreaBlocks(std::uint64_t count) override { m_maxAreaBlocks = count; }

  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override;
  std::shared_ptr<digest::file_signature_t> GetSignature() override;
  std::uint64_t GetBlockSize() override;
  std::uint64_t GetFileSize() override;
  // Fails when the block sizes of the two signatures differ.
  void CreateSignatureDiff(const std::shared_ptr<digest::file_signature_t>& targetSignature) override;
  std::shared_ptr<stglib::shared::IFileRestorePoint> GetRestorePoint() override { return m_restorePoint; }
  // An empty cursor fails with "Target tracker is not valid." and leaves the stream without one.
  void SetTargetTracker(const std::shared_ptr<io::ctk::ctk_tracker_cursor_t>& cursor) override;
  // Only a restore point block reader knows read modes; with another reader nothing changes.
  void EnableDelayLoad() override;
  // The same with asynchronous reads.
  void EnableAsyncRead();
  bool IsCompleted() override;
  held_run_check_t CreateHeldRunCheck() override;

  // Appends both lists of the restore point's key sets.
  void CollectKeySets(crypto::CRestoreKeySetCollection& keySets) override;

  void AddBlockFilter(std::shared_ptr<IBlockFilter> filter);
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table);
  // The chain's key sets, as the chain's restore context refers to them: a block under a key set
  // of a file they still unlock is handed out once that file is unlocked. Without them, or once
  // their holder gave them back, blocks go out as they are read.
  void SetChainKeySets(std::weak_ptr<CChainKeySets> keySets) { m_chainKeySets = std::move(keySets); }

  // The most blocks a run without a tracker takes.
  std::uint64_t GetRunLimit() const { return m_runLimit; }

 private:
  class held_runs_t;

  enum class block_fate_t { restore, held, missing };

  io::area::area_ptr_t ReadAreaByBlocks();
  io::area::area_ptr_t ReadAreaByTracker();
  io::area::area_ptr_t ReadChangedBlockByTracker();
  io::area::area_ptr_t ReadFillerAreaByTracker();
  io::area::area_ptr_t ReadSkippedAreaByTracker();
  // Moves the tracker n blocks past the current run's first block.
  void AdvanceTracker(std::uint64_t n);

  // Sets the read mode of a restore point block reader, with the log line.
  void SetReaderMode(std::uint32_t mode, const char* logLine);
  block_fate_t GetBlockFate(std::uint64_t blockId);
  bool IsExcludedByFilters(std::uint64_t blockId);
  // The most blocks one filler area may take; a run takes at least one.
  std::uint64_t BoundRun(std::uint64_t limit) const;
  // The bytes [start, end) of the blocks [first, last), cut at the file size.
  void GetRunBytes(std::uint64_t first, std::uint64_t last, std::uint64_t& start, std::uint64_t& end);
  // The block from the reader, checked against the file's block geometry.
  io::block::fib_block_ref_t ReadCheckedBlock(std::uint64_t blockId);
  io::area::area_ptr_t MakeDataArea(io::block::fib_block_ref_t block);
  io::area::area_ptr_t MakeFillerArea(bool sparse, std::uint64_t first, std::uint64_t last,
                                      const io::area::area_ext_info_t& extInfo);
  void RememberHeldRun(const io::area::area_ptr_t& area);

  std::shared_ptr<stglib::shared::IFileRestorePoint> m_restorePoint;
  std::shared_ptr<stglib::shared::IBlockReader> m_blockReader;
  std::uint64_t m_nextAreaId = 0;
  std::uint64_t m_currentBlock = 0;
  std::uint64_t m_blockSize = 0;
  std::uint64_t m_runLimit = 0;
  std::uint64_t m_maxAreaBlocks = 0;
  std::shared_ptr<CIncRestoreFilter> m_incFilter;
  std::vector<std::shared_ptr<IBlockFilter>> m_blockFilters;
  std::uint64_t m_runningDataSize = 0;
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> m_tracker;
  io::ctk::block_run_t m_run;
  bool m_ended = false;
  // Present once a held-run check was made.
  std::shared_ptr<held_runs_t> m_heldRuns;
  std::weak_ptr<CChainKeySets> m_chainKeySets;
  // The key set of the last block handed out, whose keys are at hand.
  std::shared_ptr<crypto::CKeySetId> m_readyKeySet;
};

class CRPSpec;

// One file in one storage: the storage's path in its text form, the FIB's name and the folder of
// the storage that holds it.
struct SFileRestoreRef {
  std::string storagePath;
  std::string fibName;
  std::string innerPath;
};

// The stream of one FIB of the restore point the item paths describe (the restore point's own
// backup file first, the full backup last), built through the storages cache, which keeps the
// storages it opened. "There is no FIB [%1] in the specified restore point." when no item path
// supplies it. The stream keeps the file's restore point; a file that the item paths do not supply
// down to a full image gives a stream whose IsCompleted is false. The chain's key sets, when given,
// go to the restore point build (CRestorePointBuilder::SetChainKeySets) and to the stream.
std::shared_ptr<IFileRestoreStream> BuildFileRestoreStream(
    const std::string& fibName, const std::vector<stglib::CStgItemPath>& itemPaths,
    const std::shared_ptr<stglib::cache::CStgsCache>& cache,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling, bool forceExport,
    const std::weak_ptr<CChainKeySets>& chainKeySets = {});
// With a storages cache of its own for this call.
std::shared_ptr<IFileRestoreStream> CreateFileRestoreStream(
    const std::string& fibName, const std::shared_ptr<CRPSpec>& spec,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);
// Over the caller's storages cache, so storages stay open across files.
std::shared_ptr<IFileRestoreStream> CreateFileRestoreStreamCached(
    const std::string& fibName, const std::shared_ptr<CRPSpec>& spec,
    const std::shared_ptr<stglib::cache::CStgsCache>& cache,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
    const std::weak_ptr<CChainKeySets>& chainKeySets = {});
// The file from that one storage alone, with a storages cache of its own and force export off.
std::shared_ptr<IFileRestoreStream> CreateFileRestoreStream(
    const SFileRestoreRef& file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);

// Lets the target's writer step over the runs of the stream that the target holds (an
// incremental restore): the pipeline hands unchanged runs on to the writer instead of dropping
// them, and the writer asks the stream about each. A run the stream does not confirm (blocks the
// chain lacks) fails the file there, also when it is the file's last run.
void ConnectHeldRunCheck(IFileRestoreStream& stream, fslib::seq_fileblocks_writer_t& writer,
                         alglib::transmission::transmission_cfg_t& cfg);
// The same for the writer an item restore made: the file writer or the disk writer.
void ConnectHeldRunCheck(IFileRestoreStream& stream, io::area::area_write_dev_t& writer,
                         alglib::transmission::transmission_cfg_t& cfg);

// Makes random-access readers of restored files hand out this stream as their area reader.
// Called once at start-up, with the other services the layers below reach through interfaces.
void InstallFibAreaReaderMaker();

}  // namespace restore
