// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disks/ctk/range_sets.h"
#include "disks/devices/volume_clusters.h"
#include "io/ctk/ctk_cursor.h"

namespace disklib::win_dev {

// The blocks of a volume that hold allocated clusters, from the volume's
// cluster bitmap, fetched in windows of 2^28 clusters. Space outside the
// clusters (before cluster 0, after the last one) counts as used. One
// thread at a time; no lock.
class CVolumeBitmapTracker : public io::ctk::ctk_tracker_t {
 public:
  // Bytes of the fetch buffer: the two u64 of its header and 2^28 + 64 bits.
  static constexpr std::size_t kBufferSize = 0x2000018;
  // A window is fetched anew for a cluster this far past its start.
  static constexpr std::uint64_t kWindowClusters = 0x10000000;
  // Ranges added between merges in GetUsedRanges.
  static constexpr std::size_t kMergeEvery = 100000;

  // Block size 0 and volumes without a cluster size are refused.
  CVolumeBitmapTracker(std::shared_ptr<IVolumeClusters> volume, std::uint64_t volumeSize, std::uint64_t blockSize);

  // "Volume bitmap tracker (path: '%1', block size: '%2')".
  std::string GetName() override;
  bool IsAllocationMap() override { return true; }
  bool NextChangedBlock(std::uint64_t& block) override;

  bool IsClusterInUse(std::uint64_t cluster);
  // Used bytes of the volume, merged and clipped to its size.
  rctapi::range_set_t GetUsedRanges();

  const volume_cluster_facts_t& GetFacts() const { return m_facts; }

 private:
  void Fetch(std::uint64_t cluster);
  bool IsBlockUsed(std::uint64_t block);

  std::shared_ptr<IVolumeClusters> m_volume;
  std::uint64_t m_volumeSize;
  std::vector<std::uint8_t> m_buffer;
  volume_cluster_facts_t m_facts;
  std::uint64_t m_currentBlock = 0;
  std::uint64_t m_blockSize;
  std::uint64_t m_blocksCount = 0;
};

}  // namespace disklib::win_dev
