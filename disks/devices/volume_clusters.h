// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace disklib::win_dev {

// Where a volume's clusters lie.
struct volume_cluster_facts_t {
  // Byte offset of cluster 0 on the volume.
  std::uint64_t cluster0Offset = 0;
  std::uint64_t totalClusters = 0;
  std::uint32_t bytesPerCluster = 0;
};

// A mounted volume as the bitmap tracker reads it: its cluster facts and its
// allocation bitmap. The Win32 form (volume handle, FSCTL_GET_VOLUME_BITMAP)
// comes with the Windows devices; tests use fakes.
class IVolumeClusters {
 public:
  // The system's answer when the bitmap did not fit the buffer.
  static constexpr std::uint32_t kErrorMoreData = 234;

  virtual ~IVolumeClusters() = default;
  virtual std::string GetPath() const = 0;
  virtual volume_cluster_facts_t GetVolumeInfo() = 0;
  // The bitmap from about the cluster on into the buffer: u64 starting
  // cluster, u64 bitmap size in clusters, then one bit per cluster (set =
  // allocated). 0, kErrorMoreData, or another system error code.
  virtual std::uint32_t GetVolumeBitmap(std::uint64_t startingCluster, std::uint8_t* buffer, std::size_t size) = 0;
};

}  // namespace disklib::win_dev
