// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "disks/devices/volume_clusters.h"

namespace io {
class IAsyncFileReader;
}

// What the Windows device code asks of the system, as interfaces of its
// own: the device classes above them are platform-free and run over test
// handles on Linux; disks/devices/win/ holds the Win32 forms.
namespace disklib::win_dev {

// System error codes the device code tells apart.
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorCrc = 23;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorIoDevice = 1117;

// A read that met one of these met an unreadable sector.
inline bool IsCorruptedBlockError(std::uint32_t code) { return code == kErrorCrc || code == kErrorIoDevice; }

// Output sizes of the queries that answer raw system records.
inline constexpr std::size_t kAccessAlignmentDescriptorSize = 28;
inline constexpr std::size_t kDiskGeometrySize = 24;

// One open device. The queries return 0 or the system's error code and
// leave their outputs alone on failure; reads and writes throw
// exc::win_sys_exc_t with the code. Reads and writes may come from several
// threads but not for the same device at once.
class IDeviceHandle {
 public:
  virtual ~IDeviceHandle() = default;

  // The path the device was opened with.
  virtual std::string GetPath() const = 0;
  // Bytes read: fewer than asked only at the device's end.
  virtual std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size) = 0;
  // Every byte, or an exception.
  virtual void WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size) = 0;
  // Overlapped reads of a handle opened asynchronously, keeping up to
  // freeRequests request records for reuse.
  virtual std::shared_ptr<io::IAsyncFileReader> CreateAsyncReader(std::uint16_t freeRequests) = 0;

  // STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR as the system writes it.
  virtual std::uint32_t QueryAccessAlignment(std::array<std::uint8_t, kAccessAlignmentDescriptorSize>& out) = 0;
  virtual std::uint32_t QueryLength(std::uint64_t& length) = 0;
  // DISK_GEOMETRY into out; on kErrorInsufficientBuffer, returned holds the
  // bytes the system wants.
  virtual std::uint32_t QueryGeometry(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned) = 0;
  virtual std::uint32_t CheckWritable() = 0;
  virtual std::uint32_t AllowExtendedAccess() = 0;
  virtual std::uint32_t LockVolume() = 0;
  virtual std::uint32_t DismountVolume() = 0;
  // RETRIEVAL_POINTERS_BUFFER of the volume's bad clusters from the virtual
  // cluster on; returned is the bytes written.
  virtual std::uint32_t GetRetrievalPointers(std::uint64_t startingVcn, std::uint8_t* out, std::uint32_t size,
                                             std::uint32_t& returned) = 0;
  // As IVolumeClusters::GetVolumeBitmap.
  virtual std::uint32_t GetVolumeBitmap(std::uint64_t startingCluster, std::uint8_t* out, std::size_t size) = 0;
  // Where the volume's clusters lie; throws when the system cannot tell.
  virtual volume_cluster_facts_t GetClusterFacts() = 0;
};

// One disk of the Virtual Disk Service. Failures throw.
class IVdsDiskAccess {
 public:
  // VDS_DISK_PROP's status and flags.
  static constexpr std::uint32_t kStatusOffline = 4;
  static constexpr std::uint32_t kFlagReadOnly = 0x40;

  virtual ~IVdsDiskAccess() = default;
  // Read afresh each time.
  virtual void GetStatusAndFlags(std::uint32_t& status, std::uint32_t& flags) = 0;
  virtual void TakeOffline() = 0;
  // "Failed to clear disk flags." with the result code.
  virtual void ClearFlags(std::uint32_t flags) = 0;
};

using vds_disk_map_t = std::map<std::uint32_t, std::shared_ptr<IVdsDiskAccess>>;

// A connection to the Virtual Disk Service on the calling thread; letting
// go of it releases the service (and COM).
class IVdsConnection {
 public:
  virtual ~IVdsConnection() = default;
  // The disks of every software provider's packs and the unallocated disks,
  // each by its device number.
  virtual void EnumeratePhysicalDrives(vds_disk_map_t& packDisks, vds_disk_map_t& unallocatedDisks) = 0;
};

// The system the devices open on.
class IDevicePlatform {
 public:
  virtual ~IDevicePlatform() = default;
  // Read-only opens ask for reading only; asynchronous opens are overlapped
  // and unbuffered. "Failed to open I/O device" (exc::win_sys_exc_t).
  virtual std::shared_ptr<IDeviceHandle> Open(const std::string& path, bool readOnly, bool async) = 0;
  // Version family as win::ComputeOsFamily gives it (610 Windows 7, ...).
  virtual std::uint32_t GetVersionFamily() = 0;
  // 1 x86, 2 x64, 3 Itanium, 4 ARM, 0 unknown.
  virtual std::uint32_t GetArchitecture() = 0;
  // STORAGE_DEVICE_NUMBER of a path opened apart; 0 or the error code.
  virtual std::uint32_t QueryDeviceNumber(const std::string& path, std::uint32_t& type, std::uint32_t& number) = 0;
  // Connects as the preparation of a drive for writing needs; throws.
  virtual std::unique_ptr<IVdsConnection> ConnectVds() = 0;
  // The system's message for an error code, without a trailing line break.
  virtual std::string GetErrorText(std::uint32_t code) = 0;
};

// The platform the devices use: the Win32 one in the Windows build, none in
// the Linux build ("Windows devices are not available in this build.").
std::shared_ptr<IDevicePlatform> GetDevicePlatform();
// Replaces it and returns the one before; empty puts back the system's.
// Not to be called while devices open.
std::shared_ptr<IDevicePlatform> SetDevicePlatform(std::shared_ptr<IDevicePlatform> platform);

// The system's platform, or empty where this build has none.
std::shared_ptr<IDevicePlatform> CreateSystemDevicePlatform();

}  // namespace disklib::win_dev
