// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/disk/async_io_task.h"
#include "vddk/api/vddk_connect_params.h"

// The only way the disk layer reaches the virtual disk library. Every
// failure is an exception. Handles are opaque: a caller gives a handle back
// only to the object that issued it.
namespace disklib::vddk::api {

using vddk_connection_t = void*;
using vddk_disk_handle_t = void*;

inline constexpr std::uint64_t kVddkSectorSize = 512;

// One allocated run of a disk, in sectors.
struct vddk_extent_t {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const vddk_extent_t&) const = default;
};

class IVddkApi {
 public:
  virtual ~IVddkApi() = default;
  // The time-out is the longest wait the caller accepts.
  virtual void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                std::int32_t timeoutSec) = 0;
  virtual vddk_connection_t ConnectEx(const SVddkConnectParams& params, bool readOnly, const std::string& snapshotRef,
                                      const std::string& transportModes) = 0;
  virtual vddk_disk_handle_t Open(vddk_connection_t connection, const std::string& path, std::uint32_t flags) = 0;
  // In bytes.
  virtual std::uint64_t GetDiskSize(vddk_disk_handle_t disk) = 0;
  virtual std::vector<vddk_extent_t> GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                        std::uint64_t sectorCount, std::uint64_t chunkSectors) = 0;
  virtual std::string GetTransportMode(vddk_disk_handle_t disk) = 0;
  virtual void Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                    std::uint8_t* buffer) = 0;
  virtual void Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                     const std::uint8_t* buffer) = 0;
  // The task is told exactly once, maybe before the call returns, maybe on
  // another thread; the buffer must live until then.
  virtual void ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                         std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) = 0;
  virtual void WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                          const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) = 0;
  virtual bool IsAsyncIoEnabled(vddk_disk_handle_t disk) = 0;
  virtual void Close(vddk_disk_handle_t disk) = 0;
  virtual void Disconnect(vddk_connection_t connection) = 0;
  virtual void EndAccess(const SVddkConnectParams& params, const std::string& identity) = 0;
  virtual void Cleanup(const SVddkConnectParams& params) = 0;
};

}  // namespace disklib::vddk::api
