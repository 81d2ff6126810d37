// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/guid.h"

namespace rctapi {

// The operating system's virtual-disk library as the RCT query uses it: the
// Win32 library, bound by name at run time, comes with the Windows devices;
// tests use fakes. Calls other than Bind answer a system error code, 0 for
// success, as the library does.
class IVirtDiskLibrary {
 public:
  using handle_t = std::uint64_t;
  // One changed area as the library reports it.
  struct query_range_t {
    std::uint64_t byteOffset = 0;
    std::uint64_t byteLength = 0;
  };

  // At most this many ranges come back from one QueryChanges call.
  static constexpr std::size_t kMaxRangesPerQuery = 64;

  virtual ~IVirtDiskLibrary() = default;

  // Loads the library once; throws (win_sys_exc_t) when it or a method is missing.
  virtual void Bind() = 0;
  virtual std::uint32_t GetOsMajorVersion() = 0;
  virtual std::string GetOsDescription() = 0;
  // Read-only, type detected from the file; version 2 for VHD and VHDX, 3
  // (with the snapshot) for a VHD Set.
  virtual std::uint32_t Open(const std::wstring& path, std::uint32_t openVersion, const util::guid_t& snapshotId,
                             handle_t& handle) = 0;
  virtual std::uint32_t GetVirtualSize(handle_t handle, std::uint64_t& size) = 0;
  // Changes since the point in [offset, offset + length): up to
  // kMaxRangesPerQuery ranges and the bytes of the area the call processed.
  virtual std::uint32_t QueryChanges(handle_t handle, const std::wstring& changeTrackingId, std::uint64_t offset,
                                     std::uint64_t length, std::vector<query_range_t>& ranges,
                                     std::uint64_t& processedLength) = 0;
  virtual void Close(handle_t handle) = 0;
};

// The library the process uses; without one installed, a library that
// cannot be bound ("Failed to load module virtdisk.dll").
std::shared_ptr<IVirtDiskLibrary> GetVirtDiskLibrary();
void InstallVirtDiskLibrary(std::shared_ptr<IVirtDiskLibrary> library);
// The system's library (Windows build), or empty (Linux build).
std::shared_ptr<IVirtDiskLibrary> CreateSystemVirtDiskLibrary();

}  // namespace rctapi
