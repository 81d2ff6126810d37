// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/kolvafs/block_records.h"
#include "StgLib/stglib/kolvafs/block_scanners.h"
#include "StgLib/stglib/kolvafs/blocks_traversal.h"
#include "StgLib/stglib/kolvafs/free_blocks.h"
#include "StgLib/stglib/kolvafs/kfs_layers.h"
#include "StgLib/stglib/kolvafs/patch_indexes.h"
#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"
#include "StgLib/stglib/kolvafs/stg_records.h"
#include "StgLib/stglib/kolvafs/stglog.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/stg_item_info.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/storage_spec.h"
#include "compression/buf_compress_transformator.h"
#include "compression/digest_engine.h"
#include "fs/backup_media.h"
#include "io/block/block_rec.h"
#include "io/block/compression_spec.h"

namespace io {
class CNetworkTrottlingCtx;
}
namespace stglib::tstg {
class ILegacyExportFolder;
class ILegacyExportTarget;
}  // namespace stglib::tstg

namespace stglib::kolvafs {

// The file-system context handed to fslib::GetFsOperations with every path the storage opens.
using fs_context_ptr_t = std::shared_ptr<io::CNetworkTrottlingCtx>;

// The backup media of the file system that serves the path. Some back-ends
// read disks as files and have none: their paths fail here, clearly.
fslib::backup_media_ptr_t backup_media_of(const std::string& path, const fs_context_ptr_t& context);

// A FIB named by folder and file name; the FIB name is folder "\" name, or the name alone
// when the folder is empty.
struct item_path_t {
  std::string folder;
  std::string name;
  bool mirror = false;

  std::string get_fib_name() const { return folder.empty() ? name : folder + "\\" + name; }
};

// One line of the FIB listing: name, FIB size, and the id with bit 31 set for a mirror.
struct fib_listing_t {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t id = 0;
};

// One open legacy storage file: a full backup (KSF) or a rollback file (RBK, extension "ksr"
// or "rbk"). The file begins with the directory, then spare directory space up to the barrier,
// then the stored blocks and the free extents:
//
//   u32 format version (0 or 1)
//   version 1: u32 length + digest type name ("md5" or "sha256"), u32 digest size
//              (version 0 digests are SHA-256)
//   u32 FIB count, then per FIB (its index is its id):
//     u32 n, n bytes name; u8 external flag; u64 FIB size; u32 attribute word;
//     u64 source file size (all ones: not recorded; version 0 never records one);
//     u32 block count; that many block records (block_records.h)
//   the free blocks table (free_blocks.h), or, in a version-1 RBK file, the stop marker (D
//   bytes FF) behind the records of the last FIB, whose stored block count is not relied on:
//   its records are counted up to the first all-FF digest (all-zero: the record before it is
//   not trusted either), since patch blocks are appended behind the directory.
//
// The directory is read whole at open and written whole by a save, making room by moving the
// blocks below the new barrier to the end of the file; blocks are written at once. FIB ids
// handed out carry bit 31 for external FIBs; every operation uses the low 31 bits.
//
// No lock: one thread uses the object at a time. Not copyable; held by shared pointers.
class storage_t : public shared::IRestoreStg {
 public:
  static constexpr std::uint32_t kStdBlockSize = 0x100000;
  static constexpr std::uint32_t kClusterAlign = 0;
  // The barrier of a new object, the size of a new file and the spare space a save keeps
  // between the directory end and the barrier.
  static constexpr std::uint64_t kDirectorySpare = 1200;
  // Free space a save asks for beyond the file's size.
  static constexpr std::uint64_t kGrowthReserve = 0x6400000;
  static constexpr std::uint32_t kExternalFibFlag = 0x80000000;
  static constexpr std::uint32_t kFibIndexMask = 0x7FFFFFFF;
  static constexpr std::uint32_t kNoFile = 0xFFFFFFFF;
  static constexpr std::int32_t kAnyVersion = -1;
  static constexpr std::uint32_t kCurrentVersion = shared::kStgVersionLegacy1;

  // Nothing is opened; the digest engine is made by name ("md5" from the factories).
  storage_t(fs_context_ptr_t fsContext, const stglog::stglog_policy_t& policy, const std::string& digestEngineName);
  // The same, then opens the specification's storage with its compression.
  storage_t(const backup::SStorageSpec& spec, std::int32_t expectedVersion, fs_context_ptr_t fsContext,
            const stglog::stglog_policy_t& policy, const std::string& digestEngineName);
  storage_t(const backup::SStorageSpec& spec, fs_context_ptr_t fsContext, const stglog::stglog_policy_t& policy,
            const std::string& digestEngineName);
  // Unsaved changes are lost, with a warning.
  ~storage_t() override;
  storage_t(const storage_t&) = delete;
  storage_t& operator=(const storage_t&) = delete;

  // What the restore side asks of any storage.
  shared::SStgStat GetStat() override;
  std::uint32_t GetStdBlockSize() const override { return kStdBlockSize; }
  std::uint32_t GetClusterAlign() const override { return kClusterAlign; }
  // Always refused: a legacy storage is closed by dropping it.
  [[noreturn]] void Close() override;
  bool NeedsClose() const override { return false; }
  // None: the file is read directly.
  std::shared_ptr<shared::IStgPartitionLayer> GetStgPartitions() override { return nullptr; }
  // None: a legacy storage holds no key sets.
  void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>&) override {}
  // Empty until a path is known.
  CStgPath GetPath() const override;
  // The layer of the FIB at that path: an internal FIB, an external FIB, or a patch with its
  // block index. In a rollback storage file X is found as its patch X.patch2. Empty when no FIB
  // matches.
  std::shared_ptr<shared::IFileLayer> TryGetFileLayer(const std::string& folderPath,
                                                      const std::string& fileName) override;
  const block_geometry_t& GetBlockGeometry() const { return m_blockGeometry; }

  // Patch block indexes of the patches N.patch2, stored as N.patch2.indexes.
  // The stored index when it fits the block count (generated false), else one rebuilt from the
  // patch's blocks and not stored (generated true).
  void GetPatchIndexes(const std::string& name, std::uint64_t blockCount, patch_index_t& entries, bool& generated);
  // False when there is no stored index or it does not fit.
  bool LoadPatchIndexes(const std::string& name, std::uint64_t expectedCount, patch_index_t& entries);
  void GeneratePatchIndexes(const std::string& name, std::uint64_t blockCount, patch_index_t& entries);
  // Replaces the stored index; with no entries only deletes it. Nothing on a read-only storage.
  void StorePatchIndexes(const std::string& name, const patch_index_t& entries);
  // kNoFile when there is none.
  std::uint32_t OpenPatchIndexFile(const std::string& name);

  // An incremental backup of a FIB into this storage with a rollback storage that keeps the
  // blocks it overwrites or cuts off, as the patch FIB of the rollback storage's last FIB.
  // Forgets the file's earlier rollback copies, attaches the rollback storage and prepares it.
  void SetRollbackStorage(std::uint32_t fileId, std::shared_ptr<storage_t> rollback, std::int32_t rollbackFibId);
  // On the rollback storage: the FIB must be its last one; the directory is saved, stop marker
  // included, before the first patch block is appended.
  void PrepareRollbackStorage(std::int32_t fibId);
  // After the file's new blocks are written: blocks beyond lastBlockIndex (all for 0xFFFFFFFF)
  // go to the rollback storage unless already there, the patch index is stored there, and the
  // FIB is cut to its new size. The directory is not saved.
  void FinishIncrementalFib(std::uint32_t fileId, std::uint32_t lastBlockIndex);

  // Opening. A read-write open of a missing file creates it with an empty directory.
  void Open(const std::string& path, bool readOnly, const io::block::compression_spec_t& compression,
            std::int32_t expectedVersion);
  void Open(const backup::SStorageSpec& spec, std::int32_t expectedVersion);
  void Open(const backup::SStorageSpec& spec);
  // Read-only, any version, only the first block record of every FIB loaded.
  void OpenInToolsMode(const std::string& path);
  void OpenInToolsMode(const backup::SStorageSpec& spec);
  // Empties the directory tables.
  void CloseStorage();

  // Lookups.
  // The first FIB of that name without regard to case, or kNoFile.
  std::uint32_t FindFile(const std::string& name) const;
  bool IsFileExist(const std::string& name) const { return FindFile(name) != kNoFile; }
  bool IsFileExist(const item_path_t& path) const { return IsFileExist(path.get_fib_name()); }
  std::uint64_t GetFileSize(const std::string& name) const;
  std::uint64_t GetFileSize(const item_path_t& path) const { return GetFileSize(path.get_fib_name()); }
  // Appends kind (4 patch, 2 external, 3 internal), name and FIB size per FIB.
  void EnumItems(std::vector<tstg::SStgItemInfo>& items) const;
  // The first FIB in that folder (components split at "\" and "/", compared without case) with
  // that file name that is not a patch index; empty when there is none.
  file_item_ptr_t FindFibByPath(const std::string& folderPath, const std::string& fileName) const;

  // Blocks.
  // The block that covers an aligned file offset, or empty beyond the FIB or where only
  // padding was written.
  stg_block_props_ptr_t get_block_info(std::uint32_t fileId, std::uint64_t offset);
  stg_block_props_ptr_t GetKsfBlock(std::uint32_t fileId, std::uint32_t blockIndex);
  stg_block_props_ptr_t TryGetRbkBlock(std::uint32_t fileId, std::uint32_t blockIndex);
  stg_block_props_ptr_t GetRbkBlock(std::uint32_t fileId, std::uint32_t blockIndex);
  void OpenExternalFile(file_item_t& fib);
  digest_ptr_t GetBlockDigest(std::uint32_t fileId, std::uint64_t offset);
  bool IsBlockExist(std::uint32_t fileId, std::uint64_t offset);

  // Changes; each fails with "kolvafs is readonly!" on a read-only or tools-mode storage.
  std::uint32_t AddFile(const std::string& name, bool mirror);
  std::uint32_t AddFile(const item_path_t& path) { return AddFile(path.get_fib_name(), path.mirror); }
  // kNoFile for a missing FIB outside add mode.
  std::uint32_t OpenFile(const std::string& name, bool addMode, bool mirror);
  std::uint32_t OpenFile(const item_path_t& path, bool addMode) {
    return OpenFile(path.get_fib_name(), addMode, path.mirror);
  }
  void DeleteFile(const std::string& name);
  void DeleteFile(const item_path_t& path) { DeleteFile(path.get_fib_name()); }
  // The record of an appended block; empty when an existing block was changed.
  datablock_ptr_t WriteBlock(std::uint32_t fileId, stg_block_props_t& block);
  void WriteBlock(std::uint32_t fileId, const io::block::BlockRecPtr& record);
  void WriteBlock(std::uint32_t fileId, std::uint64_t offset, const void* data, std::uint64_t length,
                  const digest_t* digest);
  void ChangeBlock(file_item_t& fib, stg_block_props_t& block);
  void WriteOrChangeBlock(std::uint32_t fileId, stg_block_props_t& block);
  // With a rollback storage attached, the old data go there first; identical data write nothing.
  void ReplaceBlock(std::uint32_t fileId, stg_block_props_t& block);
  void ReplaceBlock(std::uint32_t fileId, const io::block::BlockRecPtr& record);
  void ReplaceBlock(std::uint32_t fileId, std::uint64_t offset, const void* data, std::uint64_t length,
                    const digest_t* digest);
  // True when the FIB has a block at the offset; pads a gap before it with zero blocks.
  bool check_block_pos(std::uint32_t fileId, std::uint64_t offset);
  // Appends a block to the last FIB of a version-1 RBK storage, its record written in place
  // over the stop marker. The directory must have been saved since the open and the FIB added.
  void StorePatchBlock(std::uint32_t fileId, stg_block_props_t& block);
  // Old block data go to that FIB of the rollback storage before a block is overwritten.
  void SetRollbackStorage(std::shared_ptr<storage_t> rollback, std::int32_t rollbackFibId);
  // The (block index, old digest) pairs stored into the rollback storage for a FIB.
  std::vector<std::pair<std::uint32_t, digest_t>> GetRollbackCopies(std::uint32_t fileId) const;
  bool HasRollbackCopy(std::uint32_t fileId, std::uint32_t blockIndex) const;

  // Export into the metadata of a new current-format storage: every FIB, patch and free block
  // becomes a record that points at the blocks where they lie in this file. Nothing of a partly
  // exported item is undone; the caller abandons the target as a whole.
  void ExportMetadata(tstg::ILegacyExportTarget& target);
  void ExportPatch(const file_item_t& fib, tstg::ILegacyExportTarget& target);
  void ExportIntFib(const file_item_t& fib, tstg::ILegacyExportTarget& target);
  void ExportExtFib(const file_item_t& fib, tstg::ILegacyExportTarget& target);
  void ExportFreeBlocks(tstg::ILegacyExportTarget& target);

  // Saving.
  void SaveChanges(bool force);
  // Makes `extra` bytes from the stream's position fit below the barrier, moving blocks.
  void EnsureDirectorySpace(std::uint64_t extra);
  // EnsureDirectorySpace counts and zero-fills from the stream's position: it must stand at the
  // directory end, never inside the directory or the data area, where block reads leave it.
  void SeekToDirectoryEnd();

  // Facts.
  std::uint32_t GetVersion() const { return m_version; }
  bool IsRbkV1() const { return m_rbk && shared::GetLegacyHeader(m_version) == shared::ELegacyHeader::Named; }
  bool IsRbk() const { return m_rbk; }
  bool IsReadOnly() const { return m_readOnly; }
  bool IsModified() const { return m_modified; }
  std::uint64_t GetBarrier() const { return m_barrier; }
  std::uint64_t GetDirectoryEnd() const { return m_directoryEnd; }
  const std::shared_ptr<alglib::calc::digest_engine_t>& engine() const;
  std::uint32_t GetDigestSize() const { return engine()->GetDigestSize(); }
  const std::shared_ptr<alglib::compress::buf_compress_transformator_t>& GetBufCompressor() const {
    return m_converter;
  }
  const io::block::compression_spec_t& GetCompressionSpec() const { return m_compression; }
  std::uint64_t GetFibSize(std::uint32_t fileId) const;
  std::uint64_t GetFibSrcFileSize(std::uint32_t fileId) const;
  std::uint64_t GetFibBlocksCount(std::uint32_t fileId) const;
  void SetFibSrcFileSize(std::uint32_t fileId, std::uint64_t size);
  std::uint64_t GetFibCount() const { return m_fibs.size(); }
  file_item_ptr_t GetFib(std::uint32_t fileId) const { return fib_at(fileId); }
  std::uint64_t GetFreeBlocksCount() const { return m_freeBlocks.count(); }
  std::uint64_t GetDedupIndexSize() const { return m_dedupIndex.size(); }
  // The given digest, else the engine's digest of the bytes.
  digest_t CalcDigest(const void* data, std::uint64_t length, const digest_t* digest = nullptr);
  // u32 first, u8 digest size, the digest, u32 second; unpacking refuses another digest size.
  std::vector<std::uint8_t> PackDigestRecord(std::uint32_t first, const digest_t& digest, std::uint32_t second) const;
  void UnpackDigestRecord(const std::vector<std::uint8_t>& bytes, std::uint32_t& first, digest_t& digest,
                          std::uint32_t& second) const;

 private:
  // Steps of the operations above, called only from the storage's own files.
  void CreateEmptyStorage();
  void ParseDirectory(std::uint64_t storageSize, std::int32_t expectedVersion, bool firstBlockOnly,
                      const stglog::stglog_context_t& logContext);
  void CheckVersion(std::int32_t expectedVersion, std::uint32_t actualVersion) const;
  // D, the digest size of the engine the header names.
  std::uint32_t LoadDigestSettings(std::uint32_t version);
  // The true block count of the last FIB of a version-1 RBK file, counted from the stream's
  // position, which it keeps.
  std::uint32_t GetLastFibBlocksCount();
  void ValidateDirectory(std::uint64_t storageSize, std::uint64_t directoryEnd);
  void WriteHeader(stglog::stg_save_log_t& log);
  void WriteFibTable(stglog::stg_save_log_t& log);
  // The new directory end.
  std::uint64_t WriteRbkStopMarker(stglog::stg_save_log_t& log);
  void WriteStopMarkerRecord();
  // The extension is "ksr" or "rbk", without regard to case.
  static bool IsRbkFileName(const std::string& fileName);
  void DumpStat();
  void ReleaseDataBlock(const datablock_ptr_t& block);
  // By kind: a patch index is skipped, a patch, an external and an internal FIB are exported.
  void ExportItem(const file_item_t& fib, tstg::ILegacyExportTarget& target);
  // The storage block id of the block's descriptor, found through the de-duplication index when
  // the block is shared with a FIB exported earlier.
  std::uint64_t ExportDataBlock(std::uint64_t index, const datablock_rec_t& block, tstg::ILegacyExportTarget& target);
  // The folder chain of the FIB name's folder part, created where missing.
  std::shared_ptr<tstg::ILegacyExportFolder> CreateTargetFolder(tstg::ILegacyExportTarget& target,
                                                                const std::string& fibName);
  void SaveDirectory(bool force);
  void PrepareDirectorySpace();
  std::uint64_t CalcDirectorySpace() const;
  std::uint64_t CalcFibTableSize() const;
  std::uint64_t GetStopMarkerSize() const { return GetDigestSize(); }
  std::uint64_t CalcPatchRecordSpace() const { return GetDigestSize() + 12 + 2 * std::uint64_t{GetDigestSize()}; }
  void AllocateMetadataSpace(std::uint64_t size);
  void GrowStorage(std::uint64_t requiredSize);
  void ZeroFill(std::uint64_t start, std::uint64_t size);
  void WriteZeroBlock(std::uint64_t size);
  // The end of the vacated area (0 when nothing moved).
  std::uint64_t RelocateBlocks(const reloc_stgblocks_detector_t& detector);
  void CollectBlocksStatistic(const blocks_traversal_ptr_t& visitor);
  void VisitFibBlocks(const blocks_traversal_ptr_t& visitor);
  void VisitFreeBlocks(const blocks_traversal_ptr_t& visitor);
  void CleanupBlockRefs();
  std::uint64_t GetFreeBlocksTableSize() const { return m_freeBlocks.stored_size(); }
  void StoreFreeBlocks(stglog::stg_save_log_t& log);
  // "Blocks writer is not initialized." before the first open.
  stg_blocks_rw_t& GetBlocksRW() const;
  bool IsLastFib(std::uint32_t fileId) const;
  std::uint64_t GetCurrentPos();
  std::uint64_t GetStorageSize();
  // Folder followed by file name.
  std::string GetStoragePath() const { return m_folder + m_name; }
  const std::string& GetStorageName() const { return m_name; }
  // The header without the FIB table: 12 plus the length of the digest engine's name.
  std::uint64_t GetHeaderLength() const;
  void ListFiles(std::vector<fib_listing_t>& files) const;

  file_item_ptr_t fib_at(std::uint32_t fileId) const;
  void check_read_only() const;
  bool has_rollback() const { return m_rollback && m_rollbackFibId != -1; }
  datablock_ptr_t store_or_share(stg_block_props_t& block, const digest_ptr_t& digest);
  void write_external(file_item_t& fib, std::uint64_t fileOffset, stg_block_props_t& block);
  void keep_rollback_copy(std::uint32_t fileId, std::uint32_t blockIndex, stg_block_props_t& oldBlock);
  std::string external_file_path(const file_item_t& fib) const;
  stg_stream_t& stream() const;
  block_record_format_t record_format() const { return block_record_format_t(GetDigestSize()); }

  io::block::compression_spec_t m_compression;
  std::shared_ptr<alglib::calc::digest_engine_t> m_engine;
  std::shared_ptr<alglib::compress::buf_compress_transformator_t> m_converter;
  std::string m_folder;
  std::string m_name;
  stg_stream_ptr_t m_stream;
  // The path's shared lock while the storage is open read-only.
  std::shared_ptr<void> m_readLock;
  std::uint32_t m_version = kCurrentVersion;
  bool m_modified = false;
  bool m_readOnly = false;
  bool m_rbk = false;
  stglog::stglog_policy_ptr_t m_policy;
  std::vector<file_item_ptr_t> m_fibs;
  dedup_index_t m_dedupIndex;
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, digest_t>>> m_rollbackCopies;
  std::shared_ptr<storage_t> m_rollback;
  std::int32_t m_rollbackFibId = -1;
  std::uint64_t m_stopMarkerPos = 0;
  std::uint64_t m_directoryEnd = 0;
  std::shared_ptr<stg_blocks_rw_t> m_blocksRw;
  freeblocks_table_t m_freeBlocks;
  std::uint64_t m_barrier = kDirectorySpare;
  fs_context_ptr_t m_fsContext;
  block_geometry_t m_blockGeometry;
  // Taken by the restore layers' extents around each seek and read of the storage's devices.
  std::shared_ptr<std::mutex> m_layersReadLock = std::make_shared<std::mutex>();
};

using storage_ptr_t = std::shared_ptr<storage_t>;

}  // namespace stglib::kolvafs
