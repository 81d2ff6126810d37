// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One file of a VHD chain (with the extent files that continue it): a fixed
// unit, or a dynamic or differencing one. A unit is held by one disk; its
// reads and writes may come from several threads.

#include <cstdint>
#include <memory>
#include <string>

#include "disks/ctk/range_sets.h"
#include "disks/vhd/vhd_spec.h"

namespace disklib::ctk {
class hvdisk_tracker_builder_t;
namespace spec {
struct SHvDiskParams;
class CHvDiskCtkParams;
}  // namespace spec
}  // namespace disklib::ctk

namespace io {
class CCoutMultiplexor;
}

namespace disklib::vhd {

class CVhdDiskAsyncIoTask;

class IVhdUnit {
 public:
  virtual std::shared_ptr<SVhdUnitInfo> GetUnitInfo() = 0;
  virtual std::string Dump() = 0;
  virtual std::uint64_t GetSize() = 0;
  // Reads the sectors of the request the mask leaves clear; the result
  // counts the bytes supplied. Offsets are whole sectors.
  virtual std::uint32_t Read(std::uint64_t offset, void* buffer, std::uint32_t size,
                             detail::vs_unit_vhd_io_t* mask) = 0;
  // The same; with a task, file reads are started asynchronously and
  // report to it.
  virtual std::uint32_t ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                  detail::vs_unit_vhd_io_t* mask,
                                  const std::shared_ptr<CVhdDiskAsyncIoTask>& task) = 0;
  // Nothing at or beyond the capacity is written.
  virtual std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) = 0;
  // Grows the unit to the target's capacity (never shrinks it); a dynamic
  // unit also compacts its file and allocates the target's blocks.
  virtual void ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) = 0;
  virtual std::string GetFileText() = 0;
  virtual std::wstring GetName() = 0;
  virtual SVhdSpec GetSpec() = 0;
  // Marks what changed since the last backup, as the parameters' CTP files
  // tell, or everything the unit holds when they cannot.
  virtual void UpdateCtkMatrix(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                               const std::shared_ptr<disklib::ctk::spec::SHvDiskParams>& params,
                               const std::shared_ptr<io::CCoutMultiplexor>& notifications) = 0;
  virtual std::uint32_t GetBlockCount() = 0;
  virtual std::uint64_t GetBlockOffset(std::uint32_t block) = 0;
  virtual std::uint64_t GetBlockDataOffset(std::uint32_t block) = 0;
  virtual std::uint64_t GetBlockSize() = 0;
  virtual std::uint64_t GetMetadataEnd() = 0;
  virtual std::uint32_t GetBitmapSize() = 0;
  virtual void ResizeUnit(std::uint64_t newSize) = 0;
  virtual void SetChained(bool chained) = 0;
  virtual bool IsChained() = 0;
  virtual std::wstring GetPath() = 0;
  // Marks every area the unit holds data for.
  virtual void MarkAllocated(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) = 0;
  // The unit file's ranges in use; empty for a fixed unit.
  virtual rctapi::range_set_t GetBatMatrix() = 0;
  // The unit file's ranges its CTP files report changed; empty for a fixed unit.
  virtual rctapi::range_set_t GetUnaccountedChanges(
      const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params) = 0;
  // The unit file's ranges that hold the disk ranges.
  virtual rctapi::range_set_t RemapRegions(const rctapi::range_set_t& regions) = 0;
  // Puts everything the unit holds back (bitmaps, allocation table, a
  // footer to repair) into its files and flushes them; throws when any of
  // it fails, so that a flushed disk says what it holds.
  virtual void WriteBack() = 0;
  virtual ~IVhdUnit() = default;
};

using vhd_unit_ptr_t = std::shared_ptr<IVhdUnit>;

}  // namespace disklib::vhd
