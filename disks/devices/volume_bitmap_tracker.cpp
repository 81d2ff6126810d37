// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/volume_bitmap_tracker.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::win_dev {

namespace {

using u128 = unsigned __int128;
// Serves twice: as the ceiling of clamp64, and as the value of m_currentBlock that marks a
// finished walk.
constexpr std::uint64_t kEnd = ~std::uint64_t{0};
constexpr std::uint64_t kHeaderBytes = 16;
// The 64 bits beyond kWindowClusters matter: a cluster exactly 2^28 past the start is not fetched
// anew, and its bit must still lie in the buffer.
constexpr std::uint64_t kCapacityBits = (CVolumeBitmapTracker::kBufferSize - kHeaderBytes) * 8;

// Saturates instead of wrapping, so an offset past 64 bits does not turn into a small one near the
// volume's start.
std::uint64_t clamp64(u128 value) { return value > kEnd ? kEnd : static_cast<std::uint64_t>(value); }

}  // namespace

CVolumeBitmapTracker::CVolumeBitmapTracker(std::shared_ptr<IVolumeClusters> volume, std::uint64_t volumeSize,
                                           std::uint64_t blockSize)
    : m_volume(std::move(volume)), m_volumeSize(volumeSize), m_blockSize(blockSize) {
  if (!m_volume) throw exc::runtime_exc_t("CVolumeBitmapTracker: Incorrect parameter <volume: {null}>");
  if (m_blockSize == 0) throw exc::runtime_exc_t("CVolumeBitmapTracker: Incorrect parameter <blockSize: 0>");
  // The zeroed header reads as a bitmap of size 0, which makes the first IsClusterInUse fetch a
  // window.
  m_buffer.assign(kBufferSize, 0);
  logging::trace_t scope(logging::channels::dsk(), util::str_format("Retrieving information about the FS clusters for '%1'.",
                                                                    m_volume->GetPath()));
  m_facts = m_volume->GetVolumeInfo();
  // Every cluster position below divides by it.
  if (m_facts.bytesPerCluster == 0)
    throw exc::runtime_exc_t("Volume '%1' reports clusters of 0 bytes.", m_volume->GetPath());
  scope.finish_with_message(util::str_format("Total number of clusters: '%1', bytes per cluster: '%2'.",
                                             m_facts.totalClusters, m_facts.bytesPerCluster));
  // Rounds up without adding to the size first, which could overflow: 1000 bytes in blocks of 300
  // make 3 + 1 = 4 blocks, the last one partial.
  m_blocksCount = m_volumeSize / m_blockSize + (m_volumeSize % m_blockSize != 0 ? 1 : 0);
}

std::string CVolumeBitmapTracker::GetName() {
  return util::str_format("Volume bitmap tracker (path: '%1', block size: '%2')", m_volume->GetPath(), m_blockSize);
}

void CVolumeBitmapTracker::Fetch(std::uint64_t cluster) {
  const std::uint32_t code = m_volume->GetVolumeBitmap(cluster, m_buffer.data(), m_buffer.size());
  // kErrorMoreData is a normal answer for a large volume: the buffer is full and the rest of the
  // bitmap follows in later windows.
  if (code != 0 && code != IVolumeClusters::kErrorMoreData)
    throw exc::win_sys_exc_t("Failed to retrieve volume bitmap. Starting LCN: '%1'.", util::to_str(cluster),
                             static_cast<std::int32_t>(code));
}

// Answers from the window in m_buffer and fetches only when the cluster lies before it or too far
// past its start. Walking clusters upwards therefore costs few fetches, while jumping back costs
// one each time the window is left.
bool CVolumeBitmapTracker::IsClusterInUse(std::uint64_t cluster) {
  std::uint64_t start = util::load_le<std::uint64_t>(m_buffer.data());
  std::uint64_t size = util::load_le<std::uint64_t>(m_buffer.data() + 8);
  if (size == 0 || cluster < start || cluster - start > kWindowClusters) {
    Fetch(cluster);
    // The header is read again because the system may start the window below the requested
    // cluster; the bit position has to count from the start it reports.
    start = util::load_le<std::uint64_t>(m_buffer.data());
    size = util::load_le<std::uint64_t>(m_buffer.data() + 8);
  }
  // The answer's size is the system's word: only bits inside both it and the buffer are read.
  if (cluster < start || cluster - start >= std::min(size, kCapacityBits))
    throw exc::runtime_exc_t("Volume bitmap tracker: requested bitmap from %1, received from %2, size %3.", cluster,
                             start, size);
  const std::uint64_t bit = cluster - start;
  // For cluster 1013 in a window that starts at 1000, bit is 13: byte 16 + 1 of the buffer,
  // shifted right by 5.
  return (m_buffer[kHeaderBytes + bit / 8] >> (bit % 8)) & 1;
}

bool CVolumeBitmapTracker::IsBlockUsed(std::uint64_t k) {
  const std::uint64_t o = m_facts.cluster0Offset;
  const std::uint64_t h = m_facts.bytesPerCluster;
  const u128 blockStart = static_cast<u128>(k) * m_blockSize;
  const u128 blockEnd = blockStart + m_blockSize;
  const u128 clustersEnd = static_cast<u128>(o) + static_cast<u128>(m_facts.totalClusters) * h;
  // Bytes outside the clusters hold what the file system does not map (boot
  // areas, a backup boot sector): a block that has any of them is used, as
  // GetUsedRanges counts them.
  if (blockStart < o || blockEnd > clustersEnd) return true;
  const std::uint64_t first = static_cast<std::uint64_t>((blockStart - o) / h);
  // The - 1 keeps the cluster that begins at blockEnd out. With cluster 0 at offset 0, clusters of
  // 4096 bytes and blocks of 65536, block 2 spans 131072 to 196608, so clusters 32 to 47 are
  // tested.
  const std::uint64_t last = static_cast<std::uint64_t>((blockEnd - o - 1) / h);
  for (std::uint64_t c = first; c <= last && c < m_facts.totalClusters; ++c) {
    if (IsClusterInUse(c)) return true;
  }
  return false;
}

// Yields used blocks in ascending order, passing over the free ones. Once the end is reached, kEnd
// makes each later call return false at once; nothing here restarts the walk.
bool CVolumeBitmapTracker::NextChangedBlock(std::uint64_t& block) {
  if (m_currentBlock == kEnd) return false;
  while (m_currentBlock < m_blocksCount) {
    const std::uint64_t k = m_currentBlock++;
    if (IsBlockUsed(k)) {
      block = k;
      return true;
    }
  }
  m_currentBlock = kEnd;
  return false;
}

// Does not touch m_currentBlock, so a running NextChangedBlock walk keeps its place. Both share
// m_buffer, so mixing them only costs additional fetches.
rctapi::range_set_t CVolumeBitmapTracker::GetUsedRanges() {
  const std::uint64_t o = m_facts.cluster0Offset;
  const std::uint64_t h = m_facts.bytesPerCluster;
  rctapi::range_set_t used = rctapi::MakeEmptyRangeSet();
  std::size_t added = 0;
  for (std::uint64_t j = 0; j < m_facts.totalClusters; ++j) {
    if (!IsClusterInUse(j)) continue;
    const std::uint64_t begin = clamp64(static_cast<u128>(o) + static_cast<u128>(j) * h);
    const std::uint64_t end = clamp64(static_cast<u128>(begin) + h);
    // Neighbours join at once; the merge bounds what they cannot join.
    if (!used->empty() && used->back().end == begin) {
      // With cluster 0 at offset 0 and 4096-byte clusters, used clusters 5, 6 and 7 become the
      // single range 20480 to 32768.
      used->back().end = end;
      continue;
    }
    used->push_back({begin, end});
    if (++added % kMergeEvery == 0) used = rctapi::MergeRanges(used);
  }
  used->push_back({0, o});
  used->push_back({clamp64(static_cast<u128>(o) + static_cast<u128>(m_facts.totalClusters) * h), m_volumeSize});
  // The space before cluster 0 was appended behind higher ranges, so the list is out of order
  // until this merge.
  used = rctapi::MergeRanges(used);
  return rctapi::IntersectRanges(used, std::make_shared<std::vector<util::rangeset_t>>(
                                           1, util::rangeset_t{0, m_volumeSize}));
}

}  // namespace disklib::win_dev
