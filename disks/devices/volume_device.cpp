// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/volume_device.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "disks/async/read_aggregator.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/kolva_ctp_tracker.h"
#include "disks/ctk/range_sets.h"
#include "disks/devices/device_handle.h"
#include "disks/devices/volume_bitmap_tracker.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::win_dev {
namespace {

// Reads a volume while stepping around the clusters its file system lists as bad, and supplies the
// trackers and masks that tell which of its blocks are in use. SetCorruptedBlockTracker collects
// the bad regions into m_unreadable; until it has done so, reads go straight to the partition
// device. Afterwards Read and ReadAsync both ask FindUnreadableParts, fetch only the rest, fill
// the bad parts with zeros and report them. The block information comes from the volume's cluster
// bitmap or, for change tracking, from a file configured for the device.
constexpr std::uint32_t kFirstRetrievalBuffer = 16384;
// Far beyond any volume's list of bad clusters; a system that keeps asking
// for more is not answering.
constexpr std::uint32_t kLargestRetrievalBuffer = 64u << 20;
// The header holds the extent count in its first 4 bytes and the starting VCN at byte 8. Each
// extent after it is the VCN where the run ends, then the LCN where it begins on the volume.
constexpr std::size_t kRetrievalHeaderSize = 16;
constexpr std::size_t kRetrievalExtentSize = 16;

std::uint64_t ClusterToByte(std::uint64_t cluster, const volume_cluster_facts_t& facts) {
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Divides instead of multiplying, so the test itself cannot overflow. It needs bytesPerCluster
  // above 0, which SetCorruptedBlockTracker makes sure of before it converts anything.
  if (cluster > (limit - facts.cluster0Offset) / facts.bytesPerCluster)
    throw exc::runtime_exc_t("Bad cluster %1 lies beyond any volume.", util::to_str(cluster));
  return cluster * facts.bytesPerCluster + facts.cluster0Offset;
}

// Listed bad clusters do not make bytes past the end readable: the list may be damaged.
void CheckWithinDevice(std::uint64_t offset, std::uint64_t size, std::uint64_t diskSize) {
  // Written as a subtraction because offset + size could wrap and pass for a small value.
  if (offset > diskSize || size > diskSize - offset) throw exc::runtime_exc_t("Attempt to read beyond end of device");
}

}  // namespace

// Fetches the whole extent list in one answer, checks its sizes, then turns the runs into
// half-open ranges of volume clusters. The ranges keep the list's order, which need not ascend by
// position on the volume; the caller merges them.
std::vector<util::rangeset_t> FindBadClusters(IDeviceHandle& volume) {
  std::vector<std::uint8_t> buffer(kFirstRetrievalBuffer);
  std::uint32_t returned = 0;
  for (;;) {
    if (buffer.empty()) throw exc::runtime_exc_t("Buffer is empty.");
    returned = 0;
    // Each attempt asks from 0 again, so there are no partial answers to join. The buffer doubles
    // from 16 KiB, and the call fails if 64 MiB is still too small.
    const std::uint32_t code =
        volume.GetRetrievalPointers(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned);
    if (code == 0) break;
    // The end-of-file code means there is nothing to list, which is a normal result and not an
    // error.
    if (code == kErrorHandleEof) return {};
    if ((code != kErrorInsufficientBuffer && code != kErrorMoreData) || buffer.size() >= kLargestRetrievalBuffer)
      throw exc::win_sys_exc_t("Failed to locate bad clusters", static_cast<std::int32_t>(code));
    buffer.assign(buffer.size() * 2, 0);
  }
  if (returned < kRetrievalHeaderSize || returned > buffer.size())
    throw exc::runtime_exc_t("The bad-cluster list has %1 bytes; it needs at least %2.", util::to_str(returned),
                             util::to_str(kRetrievalHeaderSize));
  const auto count = util::load_le<std::uint32_t>(buffer.data());
  // Compared with the bytes returned, not with the buffer's size, so every extent read below was
  // filled by the system. An answer of 48 bytes has room for (48 - 16) / 16 = 2 extents.
  if (count > (returned - kRetrievalHeaderSize) / kRetrievalExtentSize)
    throw exc::runtime_exc_t("The bad-cluster list claims %1 extents in %2 bytes.", util::to_str(count),
                             util::to_str(returned));
  std::vector<util::rangeset_t> clusters;
  auto previous = util::load_le<std::uint64_t>(buffer.data() + 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = buffer.data() + kRetrievalHeaderSize + i * kRetrievalExtentSize;
    const auto nextVcn = util::load_le<std::uint64_t>(entry);
    const auto lcn = util::load_le<std::int64_t>(entry + 8);
    if (nextVcn < previous)
      throw exc::runtime_exc_t("Bad-cluster extent %1 ends at VCN %2, before its start %3.", util::to_str(i),
                               util::to_str(nextVcn), util::to_str(previous));
    // An extent stores only its end, so its length comes from the end of the one before. From
    // starting VCN 0, the extents (4, 100), (10, -1) and (12, 500) give clusters 100 to 104,
    // nothing, and 500 to 502.
    const std::uint64_t length = nextVcn - previous;
    // Moved on before the skip below; otherwise the extent after a skipped one would come out too
    // long.
    previous = nextVcn;
    // LCN -1 marks a run with no clusters on the volume, so nothing there is bad.
    if (lcn == -1) continue;
    const auto first = static_cast<std::uint64_t>(lcn);
    // Any other negative LCN is refused, as is a run whose end would wrap past 64 bits.
    if (lcn < 0 || length > std::numeric_limits<std::uint64_t>::max() - first)
      throw exc::runtime_exc_t("Bad-cluster extent %1 has LCN %2.", util::to_str(i), util::to_str(lcn));
    if (length != 0) clusters.push_back({first, first + length});
  }
  return clusters;
}

std::string CDeviceVolumeClusters::GetPath() const { return m_handle->GetPath(); }

volume_cluster_facts_t CDeviceVolumeClusters::GetVolumeInfo() { return m_handle->GetClusterFacts(); }

std::uint32_t CDeviceVolumeClusters::GetVolumeBitmap(std::uint64_t startingCluster, std::uint8_t* buffer,
                                                     std::size_t size) {
  return m_handle->GetVolumeBitmap(startingCluster, buffer, size);
}

CVolumeDevice::CVolumeDevice(const std::string& path, bool readOnly, bool async)
    : CPartitionDevice(path, readOnly, async) {}

// Tries the lock first and dismounts only when the lock is refused. Once either has succeeded,
// further calls do nothing; when both fail, neither flag is set and the next call tries again.
void CVolumeDevice::LockOrDismount() {
  if (m_locked || m_dismounted) return;
  const auto& log = logging::channels::dsk();
  logging::trace_t scope(log, util::str_format("Locking volume %1", GetDevicePath()));
  const std::uint32_t lockCode = GetFile()->LockVolume();
  if (lockCode == 0) {
    m_locked = true;
    scope.finish_with_message("Volume was locked");
    return;
  }
  log.trace(util::str_format("Cannot lock volume %1: %2", GetDevicePath(), GetDevicePlatform()->GetErrorText(lockCode)));
  if (const std::uint32_t code = GetFile()->DismountVolume())
    throw exc::win_sys_exc_t("Failed to dismount volume %1", GetDevicePath(), static_cast<std::int32_t>(code));
  m_dismounted = true;
  scope.finish_with_message("Volume was dismounted");
}

// The tracker is handed to the base class before anything that may fail. Trouble in finding the
// clusters or the bad regions is only a warning, and the volume can still be read, just without
// the detour around bad parts.
void CVolumeDevice::SetCorruptedBlockTracker(const std::shared_ptr<ICorruptedBlockTracker>& tracker) {
  CPartitionDevice::SetCorruptedBlockTracker(tracker);
  const auto& log = logging::channels::dsk();
  try {
    m_clusters = GetFile()->GetClusterFacts();
    m_clustersValid = m_clusters.bytesPerCluster != 0;
    // Thrown so that a cluster size of 0 gets the same warning as a failed query; it must not
    // reach the division in ClusterToByte.
    if (!m_clustersValid) throw exc::runtime_exc_t("The volume reports clusters of 0 bytes.");
  } catch (const std::exception& e) {
    log.warning_exc("Cannot retrieve FS cluster information for %1", GetPath4Log(), e);
  }
  if (!m_clustersValid) return;
  auto regions = std::make_shared<std::vector<util::rangeset_t>>();
  try {
    for (const auto& clusters : FindBadClusters(*GetFile()))
      regions->push_back({ClusterToByte(clusters.begin, m_clusters), ClusterToByte(clusters.end, m_clusters)});
  } catch (const std::exception& e) {
    log.warning_exc("Cannot enumerate unreadable regions for %1", GetPath4Log(), e);
    // Regions gathered before the failure are dropped with the local list, so a partial list is
    // not put to use.
    return;
  }
  if (regions->empty()) return;
  // Merged as well as sorted, so that the look-up can walk them in order.
  regions = rctapi::MergeRanges(regions);
  for (const auto& region : *regions)
    log.info(util::str_format("Region at offset %1 (length %2) is marked as corrupted and unreadable",
                              util::to_str(region.begin), util::to_str(region.end - region.begin)));
  m_unreadable = regions;
}

std::vector<util::rangeset_t> CVolumeDevice::GetUnreadableRegions() const {
  return m_unreadable ? *m_unreadable : std::vector<util::rangeset_t>{};
}

// Returns the bad parts of a request, clipped to it and in ascending order. With regions 4096 to
// 8192 and 20480 to 24576, a request for 16000 bytes at 6000 ends at 22000 and gives 6000 to 8192
// and 20480 to 22000.
std::vector<util::rangeset_t> CVolumeDevice::FindUnreadableParts(std::uint64_t offset, std::uint64_t size) const {
  std::vector<util::rangeset_t> parts;
  if (!m_unreadable || m_unreadable->empty() || size == 0) return parts;
  // Stops at the largest value instead of wrapping, so an overlong request still meets the regions
  // it covers and then fails the bounds check in Read or ReadAsync.
  const std::uint64_t end = size > std::numeric_limits<std::uint64_t>::max() - offset
                                ? std::numeric_limits<std::uint64_t>::max()
                                : offset + size;
  const auto& regions = *m_unreadable;
  // Spares the search for requests that lie wholly before the first region or after the last.
  if (end <= regions.front().begin || offset >= regions.back().end) return parts;
  // Merged regions have ascending ends too: the first that ends past the
  // request's start is the first that may overlap it.
  auto it = std::upper_bound(regions.begin(), regions.end(), offset,
                             [](std::uint64_t at, const util::rangeset_t& region) { return at < region.end; });
  for (; it != regions.end() && it->begin < end; ++it)
    parts.push_back({std::max(it->begin, offset), std::min(it->end, end)});
  return parts;
}

void CVolumeDevice::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  const auto parts = FindUnreadableParts(offset, size);
  if (parts.empty()) {
    CPartitionDevice::Read(offset, size, buffer);
    return;
  }
  try {
    // Needed here because a request wholly inside bad regions makes no read that could refuse it,
    // and would succeed with zeros past the end. It also rules out a wrap in offset + size below.
    CheckWithinDevice(offset, size, GetDiskSize());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Storage device: failed to read %1 bytes, offset %2.", util::to_str(size),
                            util::to_str(offset), e);
  }
  auto unreadable = std::make_shared<std::vector<util::rangeset_t>>(parts);
  const auto readable = rctapi::SubtractRanges(rctapi::range_set_t(new std::vector<util::rangeset_t>{{offset, offset + size}}),
                                               unreadable);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // Each part lands at its own distance from the request's start. For the request at 6000 with bad
  // parts 6000 to 8192 and 20480 to 22000, the one readable part is 8192 to 20480 and goes to
  // bytes + 2192.
  for (const auto& part : *readable) CPartitionDevice::Read(part.begin, part.end - part.begin, bytes + (part.begin - offset));
  for (const auto& part : parts) std::memset(bytes + (part.begin - offset), 0, static_cast<std::size_t>(part.end - part.begin));
  // Reached only when every readable part has been read; a failed read leaves without a report.
  ReportCorruptedRanges(offset, size, unreadable);
}

void CVolumeDevice::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                              const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  const auto parts = FindUnreadableParts(offset, size);
  if (parts.empty()) {
    CPartitionDevice::ReadAsync(offset, size, buffer, task);
    return;
  }
  std::unique_ptr<async::CReadAggregator> aggregator;
  try {
    CheckWithinDevice(offset, size, GetDiskSize());
    auto unreadable = std::make_shared<std::vector<util::rangeset_t>>(parts);
    const auto readable = rctapi::SubtractRanges(
        rctapi::range_set_t(new std::vector<util::rangeset_t>{{offset, offset + size}}), unreadable);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // The zeros are written before any part is submitted, so the bad stretches are ready whenever
    // the task completes. Unlike in Read, the report also goes out before the reading.
    for (const auto& part : parts)
      std::memset(bytes + (part.begin - offset), 0, static_cast<std::size_t>(part.end - part.begin));
    ReportCorruptedRanges(offset, size, unreadable);
    aggregator = std::make_unique<async::CReadAggregator>(task);
    for (const auto& part : *readable) {
      // A part may fail while later ones are still being submitted; the rest would be wasted work.
      if (aggregator->HasFailed()) break;
      CPartitionDevice::ReadAsync(part.begin, part.end - part.begin, bytes + (part.begin - offset),
                                  aggregator->AddSubTask());
    }
    // Ends the submission even when the loop added no part, as happens when the whole request is
    // unreadable.
    aggregator->FinishSubmission();
  } catch (const std::exception& e) {
    // The caller hears once: through the aggregator when it exists.
    if (aggregator)
      aggregator->FailSubmission(e);
    else
      task->OnFailed(e);
    // The exception also goes on to the caller after the task was told, so a caller must expect
    // both for one failed request.
    exc::rethrow_with_trace("Failed to read volume device asynchronously (offset: %1, length: %2)",
                            util::to_str(offset), util::to_str(size), e);
  }
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CVolumeDevice::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>&) {
  // The tracker is sized by the disk or its configured file, while the cursor is limited to
  // dataSize. Null means the caller has no change information for this volume.
  auto tracker = CreateChangeTracker(blockSize, spec);
  if (!tracker) return nullptr;
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, dataSize);
}

// A file configured for this device path comes first; the volume bitmap follows unless it is
// switched off. Without volume parameters there is no tracker of either kind, and a failure to
// build one is logged and also ends in null.
std::shared_ptr<io::ctk::ctk_tracker_t> CVolumeDevice::CreateChangeTracker(
    std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
  const auto& log = logging::channels::dsk();
  try {
    // A null specification or one of another type gives null here, and with it null params.
    auto ctkSpec = std::dynamic_pointer_cast<ctk::spec::ctk_spec_t>(spec);
    const auto params = ctkSpec ? ctkSpec->GetWinVolumeCtkParams() : nullptr;
    if (const auto file = params ? params->FindFileParams(GetDevicePath()) : nullptr) {
      log.info(util::str_format("Creating file change tracker for %1", GetDevicePath()));
      return std::make_shared<ctk::kolva_ctp_tracker_t>(blockSize, *file);
    }
    if (params && !params->bitmapTrackerOff) {
      log.info(util::str_format("Creating volume bitmap change tracker for %1", GetDevicePath()));
      return std::make_shared<CVolumeBitmapTracker>(std::make_shared<CDeviceVolumeClusters>(GetFile()), GetDiskSize(),
                                                    blockSize);
    }
  } catch (const std::exception& e) {
    log.error_exc(util::str_format("Failed to initialize volume bitmap tracker. Path: %1.", GetPath4Log()), e);
  }
  log.info(util::str_format("No change tracker for %1", GetDevicePath()));
  return nullptr;
}

// Marks the blocks that hold allocated clusters by running a bitmap tracker of its own from the
// first block to the end. It takes no specification, so bitmapTrackerOff has no effect here.
std::shared_ptr<cnt::CBlocksBitMask> CVolumeDevice::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  try {
    const std::uint64_t size = GetDiskSize();
    auto mask = std::make_shared<cnt::CBlocksBitMask>(size, blockSize, false);
    auto tracker = std::make_shared<CVolumeBitmapTracker>(std::make_shared<CDeviceVolumeClusters>(GetFile()), size,
                                                          blockSize);
    io::ctk::default_ctk_tracker_cursor_t cursor(tracker, blockSize, size);
    io::ctk::seek_result_t seek;
    while (!cursor.IsEof()) {
      io::ctk::block_run_t run;
      cursor.GetNextChangedBlock(run);
      // An empty run would send the seek below back to the same place and the loop would not end.
      if (run.endBlock <= run.firstBlock) break;
      // endBlock is exclusive: a run from 4 to 7 sets 3 bits, for blocks 4, 5 and 6. Other runs
      // keep the false the mask was created with.
      if (run.areaType == 1) mask->SetBits(run.firstBlock, run.endBlock - run.firstBlock, true);
      cursor.SeekToBlock(run.endBlock, seek);
    }
    return mask;
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(util::str_format("Failed to define used blocks for volume %1", GetDevicePath()),
                                       e);
    // A half-filled mask would show used blocks as unused, so after a failure the caller gets none
    // at all.
    return nullptr;
  }
}

}  // namespace disklib::win_dev
