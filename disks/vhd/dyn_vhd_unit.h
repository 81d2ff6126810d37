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
//
// A layout change (growth, compaction, expansion) first writes back what
// writes left in memory; when it then fails part-way, the unit reads its
// state back from the file, so that it goes on from what the file holds.
// A unit that cannot read it back refuses every further read and write.

#include <cstdint>
#include <functional>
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

  // Layout change: the target's capacity when larger, then compaction and
  // the target's blocks laid out behind the blocks area. A unit split over
  // several files is refused.
  void ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) override;
  // Puts the terminal footer right behind the blocks area; its position.
  std::uint64_t Compact();
  // Lays the target's unallocated blocks out in the copy from `start` on,
  // in the target's order; `end` is where the last of them ends. False when
  // there was none.
  bool CountBlocksToAllocate(const std::shared_ptr<detail::vhd_scheme_t>& target, std::uint64_t start,
                             std::uint64_t& end, const std::shared_ptr<CBatTab>& copy);
  // Moves the terminal footer from oldFooter to newFooter and writes the
  // copy as the BAT, which the unit then takes as its own; a failure before
  // the BAT is written puts the footer back at oldFooter and cuts the file
  // back to its old length.
  void ExpandExtent(std::uint64_t oldFooter, std::uint64_t newFooter, const std::shared_ptr<CBatTab>& copy);
  // To a whole number of blocks; blocks and parent locators in the way of
  // a larger BAT move to room no record of the file takes. A shrink tells
  // the smaller capacity in both footers before the BAT drops a block.
  void ResizeUnit(std::uint64_t newSize) override;

  void UpdateCtkMatrix(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                       const std::shared_ptr<disklib::ctk::spec::SHvDiskParams>& params,
                       const std::shared_ptr<io::CCoutMultiplexor>& notifications) override;
  // Never throws: a failure gives the ranges collected so far, unmerged.
  rctapi::range_set_t GetBatMatrix() override;
  // Never throws: a failure gives an empty list.
  rctapi::range_set_t GetUnaccountedChanges(
      const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params) override;
  // The disk ranges of the allocated blocks, cut at the capacity.
  rctapi::range_set_t GetAllocatedRegions();
  // The BAT's runs, when counted in the unit's own block size; else nothing.
  void CollectAllocatedRuns(std::vector<detail::vhd_scheme_t::run_t>& runs, std::uint64_t blockSize);
  // File ranges start after the block's sector bitmap, where the data lies.
  rctapi::range_set_t RemapRegions(const rctapi::range_set_t& regions) override;

  // Empty when the block is not allocated and allocate is false.
  std::shared_ptr<CDynVhdBlock> GetBlock(std::uint32_t block, bool allocate);
  // The terminal footer was unreadable at opening and is to be rewritten.
  bool IsFooterRepairPending() const { return m_footerRepairPending; }
  void ClearFooterRepairPending() { m_footerRepairPending = false; }
  const std::vector<std::shared_ptr<CVhdExtent>>& GetExtents() const { return m_extents; }
  std::uint32_t GetType() const { return m_type; }

 private:
  // Reads the header, footer, locators, BAT and extents from the file.
  void Load();
  void DiscoverExtents();
  // Under cacheLock: bitmaps and BAT that writes changed go to the file.
  void WriteBackPending();
  // Runs a change of the file's layout; when it fails, reads the unit back
  // from what the file holds then.
  void ChangeFile(const std::function<void()>& change);
  void RequireUsable() const;
  // Under cacheLock.
  std::shared_ptr<CDynVhdBlock> AddCacheBlock(std::uint32_t block);
  void AllocateBlock(std::uint32_t block);
  void DropCache(bool keepHeld);
  void SaveTerminalFooter();
  std::uint64_t BlocksAreaEnd() const;
  std::uint32_t ReadImpl(std::uint64_t offset, void* buffer, std::uint32_t size, detail::vs_unit_vhd_io_t* mask,
                         const std::shared_ptr<CVhdDiskAsyncIoTask>& task);
  void WriteBackLocked();
  void RequireSingleFile(const char* operation) const;
  void ResizeLocked(std::uint64_t rounded);
  // Under both locks, with nothing pending in memory.
  void ResizeFile(std::uint64_t rounded);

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
  // Where the last parent locator's data ends, 0 when there is none.
  std::uint64_t m_locatorsEnd = 0;
  // Why the unit no longer matches its file, empty while it does.
  std::string m_unusable;
  std::shared_ptr<synch::CCriticalSection> m_cacheLock;
  std::shared_ptr<synch::CCriticalSection> m_ioLock;
};

// Ranges closer than the threshold join; the input need not be merged.
rctapi::range_set_t ComputeBatCoverage(const rctapi::range_set_t& ranges, std::uint64_t threshold);

// A new image with no block allocated.
void CreateDynamicVhd(const std::wstring& path, const SVhdSpec& spec);

}  // namespace dyn
}  // namespace disklib::vhd
