// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A VHD image as one disk: the chain of its units, top unit (the file the
// path names) first, base last. Reads go through the chain sector by sector,
// writes into the top unit; parents are opened read-only. The disk is also a
// file object, an item with backup metadata and an asynchronous-read disk.
//
// Reads, the change-tracking queries and the auto-recovery map take the
// shared side of the disk's lock; writes, resizes and flushes the exclusive
// side. Units are not locked by the disk beyond that.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "disks/hv_disk.h"
#include "disks/vhd/vhd_unit.h"
#include "io/cnt/item_with_backup_meta.h"
#include "io/filesys/filesys_browser.h"
#include "io/filesys/filesys_object.h"

namespace cnt {
class CPropsDictionary;
}
namespace progress {
class progress_base_t;
}
namespace disklib::ctk {
class hvdisk_tracker_builder_t;
namespace spec {
class CHvDiskCtkParams;
class CHvRctParams;
}  // namespace spec
}  // namespace disklib::ctk

namespace disklib::vhd {

// A chain longer than this is refused: no real image nests deeper, and a
// damaged one must not open files without end.
inline constexpr std::size_t kMaxVhdChainUnits = 256;
// The largest capacity a resize gives a VHD.
inline constexpr std::uint64_t kMaxVhdDiskSize = 2199023255552ull;

namespace detail {

// The file-object and disk sides both name a Resize and a Flush; these keep
// them apart.
class vhd_file_side_t : public filesys::filesys_object_t {
 public:
  void Resize(std::uint64_t size) final { FileResize(size); }
  void Flush() final { FileFlush(); }

 protected:
  virtual void FileResize(std::uint64_t size) { filesys::filesys_object_t::Resize(size); }
  virtual void FileFlush() {}
};

class vhd_disk_side_t : public IHvDisk {
 public:
  void Resize(std::uint64_t newSize) final { DiskResize(newSize); }
  void Flush() final { DiskFlush(); }

 protected:
  virtual void DiskResize(std::uint64_t newSize) = 0;
  virtual void DiskFlush() = 0;
};

}  // namespace detail

class CVhdDisk : public detail::vhd_file_side_t,
                 public detail::vhd_disk_side_t,
                 public backup::IItemWithBackupMeta,
                 public io::disk::IAsyncIoDisk {
 public:
  // Both open the chain at once; a failed opening ends the construction.
  CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path);
  CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path,
           std::vector<std::wstring> autoRecoveryPaths);
  ~CVhdDisk() override;

  // File object.
  std::uint64_t GetSize() override;
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t size) override;
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t size) override;
  bool Close() override { return true; }
  std::string ToString() const override { return {}; }
  std::int32_t WriteZeroesAt(std::uint64_t, std::int32_t) override { return 0; }

  // Disk.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return GetSize(); }
  std::string GetPath4Log() override;
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  // Dynamic units stop repairing their terminal footer.
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  bool IsManualExpandRequired() override { return true; }
  bool IsFlushSupported() override { return true; }

  void FillAutoRecoveryExtentMap(auto_recovery_extent_map_t& map) override;
  SDiskGeometry GetDiskGeometry() override;

  // "itemType", "vhdSpec" (the base unit's) and "AutoRecoveryScheme".
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override;

  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override;
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  const std::vector<vhd_unit_ptr_t>& GetUnits() const { return m_units; }

  // What the change tracking uses.
  void UpdateCtkMatrixByFct(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                            const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params,
                            const std::shared_ptr<io::CCoutMultiplexor>& sink);
  void UpdateCtkMatrixByRct(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                            const std::shared_ptr<disklib::ctk::spec::CHvRctParams>& params,
                            const std::shared_ptr<io::CCoutMultiplexor>& sink);
  void MarkAllocatedByBat(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix);
  rctapi::range_set_t GetBatMatrix();
  rctapi::range_set_t GetUnaccountedChanges(const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params);

 protected:
  // A single-unit disk through a writable browser, up to 2 TiB.
  void DiskResize(std::uint64_t newSize) override;
  // Every unit's write-back, then the files' flush; throws when the image
  // could not be completed.
  void DiskFlush() override;
  void FileFlush() override { DiskFlush(); }

 private:
  void Open();
  // The parent of the last unit opened; `usedPath` the path it was found at.
  vhd_unit_ptr_t OpenParentUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& topFolder,
                                const std::vector<std::wstring>& opened, const SVhdUnitInfo& child,
                                std::wstring& usedPath);
  bool IsAutoRecoveryUnit(const vhd_unit_ptr_t& unit) const;
  std::shared_ptr<detail::vhd_scheme_t> CollectAutoRecoveryLayout();
  std::uint64_t GetDiskSizeLocked() { return m_units.front()->GetSize(); }
  std::uint32_t ReadLocked(std::uint64_t offset, void* buffer, std::uint32_t size);

  std::wstring m_path;
  filesys::filesys_browser_ptr_t m_browser;
  std::vector<vhd_unit_ptr_t> m_units;
  std::vector<std::wstring> m_autoRecoveryPaths;
  std::shared_ptr<std::shared_mutex> m_lock;
};

// The disk over a host browser rooted at the path's folder, writable.
std::shared_ptr<CVhdDisk> OpenVhdForRestore(const std::string& path);

// The item's "vhdSpec".
SVhdSpec GetVhdSpecFromMeta(const cnt::CPropsDictionary& props);
// "itemType" "consolidatedVhd", "vhdSpec" and "AutoRecoveryScheme".
std::shared_ptr<cnt::CPropsDictionary> MakeVhdItemMeta(const SVhdSpec& spec,
                                                       const std::shared_ptr<detail::vhd_scheme_t>& scheme);

// Creates the target when it does not exist (created true), else opens it
// (created false), and gives it the scheme's capacity and blocks.
void AllocateVhdBlocks(const std::string& targetPath, const std::shared_ptr<detail::vhd_scheme_t>& scheme,
                       bool& created, const std::shared_ptr<progress::progress_base_t>& progress);

}  // namespace disklib::vhd
