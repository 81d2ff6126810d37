// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The unit of a dynamic or differencing VHD: footer copy, dynamic header,
// allocation table, blocks (a sector bitmap, then the data) and the
// terminal footer. Blocks are appended where the terminal footer lies and
// the footer moves behind them. A differencing unit leaves the sectors it
// does not hold to its parent.
//
// Locks: ioLock serialises synchronous file I/O, each write as a whole and
// the write-back; cacheLock guards the block cache, the bitmaps in it and
// the allocation table. A write takes cacheLock inside ioLock; a read takes
// them one at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/synch/locks.h"
#include "disks/vhd/vhd_structures.h"
#include "disks/vhd/vhd_unit.h"
#include "io/filesys/filesys_browser.h"

namespace disklib::vhd {

// Opens one unit file through the browser; its footer's disk type chooses
// the unit.
vhd_unit_ptr_t OpenVhdUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path);
// Through a host file browser over the folder of the path.
vhd_unit_ptr_t OpenVhdUnitByFullPath(const std::wstring& path);

namespace dyn {

// One cached block's sector bitmap. Released dirty, it writes the bitmap
// back, logging a failure.
class CDynVhdBlock {
 public:
  CDynVhdBlock(std::uint64_t recordOffset, std::uint64_t filePosition, filesys::filesys_object_ptr_t extentFile,
               std::uint32_t bitmapSize);
  ~CDynVhdBlock();
  CDynVhdBlock(const CDynVhdBlock&) = delete;
  CDynVhdBlock& operator=(const CDynVhdBlock&) = delete;

  bool IsPresent(std::uint32_t sector) const { return (Bytes()[sector / 8] & (0x80u >> (sector % 8))) != 0; }
  void SetPresent(std::uint32_t sector) { Bytes()[sector / 8] |= static_cast<std::uint8_t>(0x80u >> (sector % 8)); }
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(bitmap.data()); }
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(bitmap.data()); }
  // Writes the bitmap when dirty and clears the flag; throws on failure.
  void Save();

  std::uint64_t recordOffset;
  // Where the record lies in its extent file.
  std::uint64_t filePosition;
  filesys::filesys_object_ptr_t extentFile;
  bool dirty = false;
  std::uint32_t bitmapSize;
  std::vector<std::uint32_t> bitmap;
};

class CDynVhdUnit : public IVhdUnit {
 public:
  CDynVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file, const std::wstring& path);
  ~CDynVhdUnit() override;

  std::shared_ptr<SVhdUnitInfo> GetUnitInfo() override;
  std::string Dump() override;
  std::uint64_t GetSize() override { return m_capacity; }
  std::uint32_t Read(std::uint64_t offset, void* buffer, std::uint32_t size, detail::vs_unit_vhd_io_t* mask) override;
  std::uint32_t ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size, detail::vs_unit_vhd_io_t* mask,
                          const std::shared_ptr<CVhdDiskAsyncIoTask>& task) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  std::string GetFileText() override { return m_file->ToString(); }
  std::wstring GetName() override { return m_name; }
  SVhdSpec GetSpec() override;
  std::uint32_t GetBlockCount() override { return m_blockCount; }
  std::uint64_t GetBlockOffset(std::uint32_t block) override;
  std::uint64_t GetBlockDataOffset(std::uint32_t block) override;
  std::uint64_t GetBlockSize() override { return m_blockSize; }
  std::uint64_t GetMetadataEnd() override;
  std::uint32_t GetBitmapSize() override { return m_bitmapSize; }
  void SetChained(bool chained) override { m_chained = chained; }
  bool IsChained() override { return m_chained; }
  std::wstring GetPath() override { return m_path; }
  void WriteBack() override;
  void MarkAllocated(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) override;

  // Empty when the block is not allocated and allocate is false.
  std::shared_ptr<CDynVhdBlock> GetBlock(std::uint32_t block, bool allocate);
  // The terminal footer was unreadable at opening and is to be rewritten.
  bool IsFooterRepairPending() const { return m_footerRepairPending; }
  void ClearFooterRepairPending() { m_footerRepairPending = false; }
  const std::vector<std::shared_ptr<CVhdExtent>>& GetExtents() const { return m_extents; }
  std::uint32_t GetType() const { return m_type; }

 private:
  void DiscoverExtents();
  // Under cacheLock.
  std::shared_ptr<CDynVhdBlock> AddCacheBlock(std::uint32_t block);
  void AllocateBlock(std::uint32_t block);
  void DropCache(bool keepHeld);
  void SaveTerminalFooter();
  std::uint64_t BlocksAreaEnd() const;
  std::uint32_t ReadImpl(std::uint64_t offset, void* buffer, std::uint32_t size, detail::vs_unit_vhd_io_t* mask,
                         const std::shared_ptr<CVhdDiskAsyncIoTask>& task);
  void WriteBackLocked();

  bool m_chained = false;
  bool m_footerRepairPending = false;
  bool m_batDirty = false;
  std::uint32_t m_type = 0;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_batOffset = kVhdNoDataOffset;
  std::uint32_t m_blockCount = 0;
  std::shared_ptr<CBatTab> m_bat;
  std::uint32_t m_blockSize = 0;
  std::uint32_t m_bitmapSize = 0;
  std::uint32_t m_sectorsPerBlock = 0;
  filesys::filesys_browser_ptr_t m_browser;
  filesys::filesys_object_ptr_t m_file;
  std::wstring m_name;
  std::wstring m_path;
  std::wstring m_parentAbsolutePath;
  std::wstring m_parentRelativePath;
  std::vector<std::shared_ptr<CVhdExtent>> m_extents;
  std::uint64_t m_cacheBytes = 0;
  std::uint64_t m_cacheLimit = 0x100000;
  std::map<std::uint32_t, std::shared_ptr<CDynVhdBlock>> m_blockCache;
  std::shared_ptr<detail::vs_vhd_image_footer_t> m_footer;
  std::shared_ptr<detail::vs_vhd_image_dyn_header_t> m_header;
  // The largest allocated record offset, 0 when none: where the next block goes.
  std::uint64_t m_maxRecordOffset = 0;
  std::shared_ptr<synch::CCriticalSection> m_cacheLock;
  std::shared_ptr<synch::CCriticalSection> m_ioLock;
};

// A new image with no block allocated.
void CreateDynamicVhd(const std::wstring& path, const SVhdSpec& spec);

}  // namespace dyn
}  // namespace disklib::vhd
