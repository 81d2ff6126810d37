// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/rangeset.h"
#include "disks/devices/physical_drive.h"
#include "disks/devices/volume_clusters.h"

namespace io::ctk {
class ctk_tracker_t;
}

namespace disklib::win_dev {

// A mounted volume (\\.\C:, \\?\Volume{...}) as a disk. It can be locked
// or, failing that, dismounted; with a corrupted-block tracker its bad
// clusters are known-unreadable regions, returned as zeros and reported
// without being read; its cluster bitmap tells the blocks in use.
class CVolumeDevice : public CPartitionDevice {
 public:
  CVolumeDevice(const std::string& path, bool readOnly, bool async);

  // Does nothing once locked or dismounted. "Failed to dismount volume %1".
  void LockOrDismount();
  bool IsLocked() const { return m_locked; }
  bool IsDismounted() const { return m_dismounted; }

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;
  // Also learns the volume's bad clusters.
  void SetCorruptedBlockTracker(const std::shared_ptr<ICorruptedBlockTracker>& tracker) override;
  // Empty when the specification asks for none or it cannot be made.
  virtual std::shared_ptr<io::ctk::ctk_tracker_t> CreateChangeTracker(std::uint64_t blockSize,
                                                                     const std::shared_ptr<io::ctk::ICtkSpec>& spec);

  // Sorted byte ranges; empty when none are known.
  std::vector<util::rangeset_t> GetUnreadableRegions() const;
  // The parts of [offset, offset + size) inside unreadable regions.
  std::vector<util::rangeset_t> FindUnreadableParts(std::uint64_t offset, std::uint64_t size) const;

 private:
  bool m_locked = false;
  bool m_dismounted = false;
  bool m_clustersValid = false;
  volume_cluster_facts_t m_clusters;
  std::shared_ptr<std::vector<util::rangeset_t>> m_unreadable;
};

// The volume's bad clusters as cluster ranges, from its retrieval pointers.
// "Failed to locate bad clusters" for a refused query.
std::vector<util::rangeset_t> FindBadClusters(IDeviceHandle& volume);

// The cluster facts and bitmap of a volume through its device handle.
class CDeviceVolumeClusters : public IVolumeClusters {
 public:
  explicit CDeviceVolumeClusters(std::shared_ptr<IDeviceHandle> handle) : m_handle(std::move(handle)) {}
  std::string GetPath() const override;
  volume_cluster_facts_t GetVolumeInfo() override;
  std::uint32_t GetVolumeBitmap(std::uint64_t startingCluster, std::uint8_t* buffer, std::size_t size) override;

 private:
  std::shared_ptr<IDeviceHandle> m_handle;
};

}  // namespace disklib::win_dev
