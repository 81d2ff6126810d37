// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The unit of a fixed VHD: the disk's bytes at their own offsets, then a
// footer. The data may continue in files "v01" to "v64" beside the "vhd"
// file, the last of them ending with a copy of the footer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/synch/locks.h"
#include "disks/ctk/range_sets.h"
#include "disks/vhd/vhd_structures.h"
#include "disks/vhd/vhd_unit.h"
#include "io/filesys/filesys_browser.h"

namespace progress {
class progress_base_t;
}

namespace disklib::vhd::fixed {

class CFixedVhdUnit : public IVhdUnit {
 public:
  CFixedVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file, const std::wstring& path);
  ~CFixedVhdUnit() override;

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
  std::uint32_t GetBlockCount() override { return 1; }
  std::uint64_t GetBlockOffset(std::uint32_t) override { return 0; }
  std::uint64_t GetBlockDataOffset(std::uint32_t) override { return 0; }
  std::uint64_t GetBlockSize() override { return m_capacity; }
  std::uint64_t GetMetadataEnd() override { return 0; }
  std::uint32_t GetBitmapSize() override { return 0; }
  void SetChained(bool chained) override { m_chained = chained; }
  bool IsChained() override { return m_chained; }
  std::wstring GetPath() override { return m_path; }
  void WriteBack() override;
  void MarkAllocated(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) override;

  // Marks what the disk parameters' CTP files report changed since the last
  // backup, or the whole disk when they cannot tell.
  void UpdateCtkMatrix(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                       const std::shared_ptr<disklib::ctk::spec::SHvDiskParams>& params,
                       const std::shared_ptr<io::CCoutMultiplexor>& notifications) override;
  // The file ranges of the disk ranges: the same, cut at the capacity.
  rctapi::range_set_t RemapRegions(const rctapi::range_set_t& regions) override;
  // Grows to the target's capacity; never shrinks, never turns dynamic.
  void ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) override;
  void ResizeUnit(std::uint64_t newSize) override;
  rctapi::range_set_t GetBatMatrix() override { return rctapi::MakeEmptyRangeSet(); }
  rctapi::range_set_t GetUnaccountedChanges(const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>&) override {
    return rctapi::MakeEmptyRangeSet();
  }

  const std::vector<std::shared_ptr<CVhdExtent>>& GetExtents() const { return m_extents; }

 private:
  enum class op_t { read = 0, write = 1 };
  void DiscoverExtents();
  std::uint32_t ExtentIo(op_t op, std::uint64_t offset, void* buffer, std::uint64_t size,
                         const std::shared_ptr<CVhdDiskAsyncIoTask>& task, std::uint64_t bufferBase);
  // Under ioLock: the file of a smaller disk, or on a failure the old
  // disk whole; a file already cut leaves the unit at the smaller disk.
  void ShrinkFile(const detail::vs_vhd_image_footer_t& footer, std::uint64_t rounded);
  // The unit's capacity and extent as the footer tells.
  void TakeFooter(const detail::vs_vhd_image_footer_t& footer);
  std::uint32_t MaskedRead(std::uint64_t offset, void* buffer, std::uint32_t size, detail::vs_unit_vhd_io_t* mask,
                           const std::shared_ptr<CVhdDiskAsyncIoTask>& task);

  std::wstring m_name;
  std::wstring m_path;
  filesys::filesys_browser_ptr_t m_browser;
  filesys::filesys_object_ptr_t m_file;
  std::shared_ptr<detail::vs_vhd_image_footer_t> m_footer;
  std::vector<std::shared_ptr<CVhdExtent>> m_extents;
  std::uint64_t m_capacity = 0;
  bool m_chained = false;
  std::shared_ptr<synch::CCriticalSection> m_ioLock;
};

// A new image of the spec's capacity, zero-filled, with its footer; the
// progress, when given, advances by every chunk of zeroes written.
void CreateFixedVhd(const std::wstring& path, const SVhdSpec& spec,
                    const std::shared_ptr<progress::progress_base_t>& progress);

}  // namespace disklib::vhd::fixed
