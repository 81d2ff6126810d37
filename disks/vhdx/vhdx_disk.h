// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A VHDX image as one disk of the size its metadata declares: payload and
// sector bitmaps through the log's direct partition, the region table,
// metadata and BAT through its logged one, so that every structure change
// of a writable image passes the log first. A differencing image owns its
// parent, a second disk opened read-only, and reads through it what it does
// not hold. The disk is also a file object, an item with backup metadata
// and an asynchronous-read disk.
//
// One re-entrant lock per disk serialises reads, writes, asynchronous read
// submissions, flushes, resizes and the geometry: the readers, writers, BAT
// and sector bitmap cache have no lock of their own. Opening and closing run
// without it, before and after the disk is shared.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disks/ctk/range_sets.h"
#include "disks/hv_disk.h"
#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_bitmap_cache.h"
#include "disks/vhdx/vhdx_data.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_guid.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_resizer.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "io/cnt/item_with_backup_meta.h"
#include "io/filesys/filesys_browser.h"
#include "io/filesys/filesys_object.h"

namespace disklib::ctk::spec {
class CHvDiskCtkParams;
class CHvRctParams;
}  // namespace disklib::ctk::spec
namespace disklib::vhdx::utils {
class CVhdxCtkTrackerBuilder;
}

namespace disklib::vhdx {

// Deeper chains are refused: no real image nests deeper, and a damaged one
// must not open files without end.
inline constexpr std::size_t kMaxVhdxChainImages = 256;
// Image opens one top-level open may make, fall-backs to absolute parent
// paths included: each level may try its parent twice, so a chain that
// fails at its bottom would otherwise cost two to the power of its depth.
inline constexpr std::size_t kMaxVhdxChainOpens = 1024;

namespace detail {
struct vhdx_chain_t;
}

class CVhdxDisk : public filesys::filesys_object_t,
                  public IHvDisk,
                  public backup::IItemWithBackupMeta,
                  public io::disk::IAsyncIoDisk,
                  public data::IVhdxParentDisk {
 public:
  CVhdxDisk();
  ~CVhdxDisk() override;

  // Opens by path through a writable host browser on the path's folder.
  void DiskOpen(const std::wstring& path);
  // Closes an open disk first. A failure leaves the disk closed and
  // reusable; nothing it opened stays open.
  void DiskOpen(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path);
  // A writable disk is flushed and ends with an empty log GUID.
  void DiskClose();
  // Nothing for a read-only disk.
  void DiskFlush();
  void DiskRead(std::uint64_t offset, void* buffer, std::uint32_t length) override;
  // Refuses bytes past the disk's size.
  void DiskWrite(std::uint64_t offset, const void* buffer, std::uint32_t length);
  void DiskReadAsync(std::uint64_t offset, void* buffer, std::uint32_t length,
                     const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;

  // Cached metadata values; they need the metadata loaded.
  std::uint64_t DiskSize() override;
  std::uint32_t DiskLogicalSectorSize();
  std::uint32_t DiskPhysicalSectorSize();
  std::uint32_t DiskBlockSize();
  std::uint64_t DiskChunkRatio();
  std::uint64_t DiskDataBlockCount();
  std::uint64_t DiskBitmapBlockCount();
  // 1 fixed, 2 dynamic, 3 differencing.
  int DiskType();
  vhdx_guid_t DiskPage83();
  // The region table's entries; they need the disk opened.
  std::uint64_t IRBatOffset();
  std::uint32_t IRBatLength();
  std::uint64_t IRMetadataOffset();
  std::uint32_t IRMetadataLength();

  // The cached size and counts follow the new size, a multiple of the
  // logical sector size.
  void Resize(std::uint64_t newSize) override;

  // The whole chain's shape: the top image's size, sectors and Page 83
  // GUID, the base's block size and type, and every block that holds data
  // in some image. Cached until the close.
  std::shared_ptr<detail::CVhdxScheme> DiskScheme();
  // The same over the auto-recovery images only, in this image's block size.
  std::shared_ptr<detail::CVhdxScheme> DiskAutoRecoveryScheme();
  // Makes the file a VHDX image of at least the scheme's capacity: a new
  // image of the scheme when there is none, else the existing one grown
  // (never shrunk), with new GUIDs and an empty log.
  static void ReserveBlocks(const std::wstring& path, const std::shared_ptr<detail::CVhdxScheme>& scheme);
  std::string GetName4Log();
  // The file name of the last image of the chain.
  std::string GetBaseName4Log();

  bool IsOpened() const { return m_opened; }
  bool IsReadOnly() const { return m_readOnly; }
  const std::wstring& GetFullPath() const { return m_fullPath; }
  const std::shared_ptr<CVhdxDisk>& GetParent() const { return m_parent; }
  const region::header_ptr_t& GetHeader() const { return m_header; }
  const region::bat_ptr_t& GetBat() const { return m_bat; }
  const std::shared_ptr<region::CVhdxMetadata>& GetMetadata() const { return m_metadata; }
  bool IsAutoRecoveryExtent() const { return m_autoRecoveryExtent; }
  void SetAutoRecoveryExtent(bool value) { m_autoRecoveryExtent = value; }

  // File object.
  std::uint64_t GetSize() override { return LockedDiskSize(); }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override;
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override;
  bool Close() override { return true; }
  std::string ToString() const override;
  std::int32_t WriteZeroesAt(std::uint64_t, std::int32_t) override { return 0; }
  using filesys::filesys_object_t::Read;
  using filesys::filesys_object_t::Write;
  using filesys::filesys_object_t::ReadAsync;

  // Disk.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return LockedDiskSize(); }
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  // The host's RCT, the images' BATs (the placeholder point) or the CTP
  // files of each image, parents first; every block changed when that fails.
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  // The file's CTP changes outside every range the image accounts for.
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  bool IsManualExpandRequired() override { return true; }
  std::uint32_t GetLogicalSectorSize() override { return DiskLogicalSectorSize(); }
  bool IsFlushSupported() override { return true; }
  // The file object's and the disk's flush alike.
  void Flush() override;

  void FillAutoRecoveryExtentMap(auto_recovery_extent_map_t& map) override;
  SDiskGeometry GetDiskGeometry() override;
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override;

  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override;
  // A failure reaches the task, not the caller.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

 private:
  friend struct detail::vhdx_chain_t;

  void OpenInChain(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                   detail::vhdx_chain_t& chain);
  void OpenSequence(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                    detail::vhdx_chain_t& chain);
  void CheckMetadata();
  void OpenParent(detail::vhdx_chain_t& chain);
  std::shared_ptr<CVhdxDisk> OpenParentAt(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                                          detail::vhdx_chain_t& chain);
  void CheckParentLinkage();
  void InitDataAccess(const std::shared_ptr<base::CVhdxFilePartition>& file);
  region::CVhdxStorageMap CreateStorageMap(std::uint64_t fileSize);
  // Releases everything an open made, without writing.
  void Release();
  void ForgetCachedValues();
  // The size and the counts derived from it.
  void ForgetSizes();
  void RequireMetadata(const char* getter) const;
  region::region_entry_ptr_t RegionEntry(const char* getter, const std::string& guid, const char* name);
  std::uint64_t LockedDiskSize();
  std::uint32_t GetBaseBlockSize();
  int GetBaseDiskType();
  std::vector<std::uint8_t> EmptyBlockMap(std::uint64_t granularity);
  void MarkAllocatedBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity);
  void MarkChainAllocatedBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity);
  void MarkChainAutoRecoveryBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity);
  void FillAutoRecoveryExtents(auto_recovery_extent_map_t& map, rctapi::range_set_t& accumulated);
  rctapi::range_set_t GetAllocatedExtents();
  rctapi::range_set_t RemapExtents(const rctapi::range_set_t& ranges);
  void UpdateCtkMatrixByFct(utils::CVhdxCtkTrackerBuilder& builder,
                            const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params,
                            const std::shared_ptr<io::CCoutMultiplexor>& sink);
  void UpdateCtkMatrixByRct(utils::CVhdxCtkTrackerBuilder& builder,
                            const std::shared_ptr<disklib::ctk::spec::CHvRctParams>& params);
  void MarkAllocatedByBat(utils::CVhdxCtkTrackerBuilder& builder);

 public:
  // The file ranges the image itself uses, merged.
  rctapi::range_set_t GetBatMatrix();
  rctapi::range_set_t GetUnaccountedChanges(const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params);

 private:

  std::shared_ptr<std::recursive_mutex> m_lock;
  bool m_opened = false;
  bool m_metadataLoaded = false;
  bool m_readOnly = true;
  std::shared_ptr<region::CVhdxIdentifier> m_identifier;
  region::header_ptr_t m_header;
  region::log_ptr_t m_log;
  base::partition_ptr_t m_loggedPartition;
  region::region_table_ptr_t m_regionTable;
  std::shared_ptr<region::CVhdxMetadata> m_metadata;
  region::bat_ptr_t m_bat;
  region::bitmap_cache_ptr_t m_bitmapCache;
  std::shared_ptr<data::IVhdxDataReader> m_reader;
  std::shared_ptr<data::IVhdxDataWriter> m_writer;
  std::shared_ptr<utils::CVhdxResizer> m_resizer;
  filesys::filesys_browser_ptr_t m_browser;
  filesys::filesys_object_ptr_t m_file;
  std::wstring m_fullPath;
  std::optional<std::string> m_name4Log;
  std::uint64_t m_writtenSinceFlush = 0;
  const std::uint64_t m_flushThreshold = 0x40000000;
  std::shared_ptr<CVhdxDisk> m_parent;
  // A parent's registration of its path with the runtime context, while it is open.
  std::shared_ptr<void> m_pathHold;
  bool m_autoRecoveryExtent = false;

  std::optional<std::uint64_t> m_size;
  std::optional<std::uint32_t> m_logicalSectorSize;
  std::optional<std::uint32_t> m_physicalSectorSize;
  std::optional<std::uint32_t> m_blockSize;
  std::optional<std::uint64_t> m_chunkRatio;
  std::optional<std::uint64_t> m_dataBlockCount;
  std::optional<std::uint64_t> m_bitmapBlockCount;
  std::optional<int> m_type;
  std::optional<vhdx_guid_t> m_page83;
  std::shared_ptr<detail::CVhdxScheme> m_scheme;
};

using vhdx_disk_ptr_t = std::shared_ptr<CVhdxDisk>;

// A new image of the scheme in place of any file at the path.
void CreateNewVhdxFile(const std::wstring& path, const std::shared_ptr<detail::CVhdxScheme>& scheme);
// "itemType" "vhdx", "DiskScheme" and "AutoRecoveryScheme".
std::shared_ptr<cnt::CPropsDictionary> MakeVhdxItemMeta(const detail::CVhdxScheme& scheme,
                                                        const detail::CVhdxScheme& autoRecovery);

// "vhdx://" exactly, letter case included.
bool IsVhdxDiskPath(const std::string& path);
// "vhdx://" followed by an image path, or by a shadow specification whose
// last record names the image; the image opens through a reopening host
// browser (mapping the specification's paths when there is one).
vhdx_disk_ptr_t CreateVhdxDiskByPath(const std::string& path, bool readOnly);
// Marks the images of the chain whose file names are among the names,
// without regard to case.
void MarkAutoRecoveryExtents(const vhdx_disk_ptr_t& disk, const std::vector<std::wstring>& names);

}  // namespace disklib::vhdx
