// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A VMDK on a VMFS datastore read straight from the datastore's LUNs: the
// block map tells where each range of the virtual disk lies on which LUN;
// ranges no mapping covers (gaps, lazy-zero and zero ranges) read as zeros.
// Read-only. After construction nothing changes, so reads may come from
// several threads; asynchronous completions run on the devices' threads.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_block_info.h"
#include "disks/vmfs/vmfs_san_path.h"
#include "disks/vmfs/vmfs_volume.h"
#include "io/disk/disk.h"

namespace disklib::vmfs_san {

namespace async {
class CVmfsAsyncReadAggregator;
}

// The largest single read.
inline constexpr std::uint64_t kMaxVmfsReadSize = 0xFFFFFBFF;

class CVmfsSanDisk : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
 public:
  struct mapping_t {
    std::uint64_t logicalStart = 0;
    std::uint64_t length = 0;
    std::uint64_t physicalStart = 0;
    std::uint64_t deviceIndex = 0;
  };

  // Opens the device of every extent group (asynchronously in async mode).
  // Lazy-zero records map nothing; a record that starts at a logical start
  // already taken is dropped, and where records overlap the one that starts
  // first holds the bytes, so every byte has one source whatever the read.
  CVmfsSanDisk(const std::shared_ptr<DiskBlockInfo>& blockInfo, const lvid_device_map_t& devices, bool async,
               const lun_opener_t& opener);
  ~CVmfsSanDisk() override;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return m_diskSize; }
  std::string GetPath4Log() override { return "VMFS SAN Disk"; }
  std::uint64_t SafeGetDiskSize4Log() override { return m_diskSize; }
  // The VI tracker of a changed-extents specification, else the mapped blocks
  // as data and the others as empty.
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override { return false; }
  std::uint32_t GetLogicalSectorSize() override { return 512; }
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t) override { return nullptr; }

  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override { return m_async; }
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  const std::map<std::uint64_t, mapping_t>& GetBlockMap() const { return m_blockMap; }

 private:
  void ReadImpl(std::uint64_t offset, std::uint64_t size, void* buffer,
                const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator);
  void ReadMapped(std::uint64_t offset, std::uint64_t size, std::uint8_t* buffer,
                  const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator);
  void ReadDevice(std::uint64_t deviceIndex, std::uint64_t physicalOffset, std::uint64_t length,
                  std::uint8_t* destination, const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator);

  std::map<std::uint64_t, mapping_t> m_blockMap;
  std::vector<std::shared_ptr<ILunDevice>> m_devices;
  std::uint64_t m_diskSize = 0;
  bool m_async = false;
};

// Finds the device of every LVID, then opens the disk.
std::shared_ptr<CVmfsSanDisk> CreateVmfsSanDisk(const vmfs_san_path_spec_t& spec, const lun_opener_t& opener);

// Fills the dispatcher's "vmfssan://" row: paths open through the opener.
// Only the Windows build sees the datastore's LUNs as local drives.
void InstallVmfsSanDiskBackend(lun_opener_t opener);

}  // namespace disklib::vmfs_san
