// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_san_disk.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/emulation/vi_disk_tracker.h"
#include "disks/vmfs/vmfs_async_read.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace disklib::vmfs_san {
namespace {

// Serves reads of a virtual disk from the LUNs that hold its extents. The constructor opens one
// device per extent group and builds m_blockMap, a sorted map of ranges that do not overlap. Read
// and ReadAsync both go through ReadImpl, which checks the range, ReadMapped, which splits it at
// mapping borders and zeroes the gaps, and ReadDevice, which fits each piece to the device's
// alignment. A null aggregator makes the device reads synchronous; otherwise each one becomes a
// sub-task of the caller's task. CreateVmfsSanDisk must learn which device carries which LVID
// before it can construct the disk.
constexpr std::int32_t kEvReadEnter = 5889;
constexpr std::int32_t kEvReadExit = 5890;

// Gives the object's address as text, so that the log line of a failed asynchronous read can be
// matched with the one written at construction.
std::string PointerText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

}  // namespace

CVmfsSanDisk::CVmfsSanDisk(const std::shared_ptr<DiskBlockInfo>& blockInfo, const lvid_device_map_t& devices,
                           bool async, const lun_opener_t& opener)
    : m_async(async) {
  logging::channels::dsk().info(util::str_format("Initializing VMFS SAN disk, id '%1', is async IO mode '%2'.",
                                                 PointerText(this), std::string(async ? "true" : "false")));
  if (!blockInfo) throw exc::runtime_exc_t("CVmfsSanDisk: Incorrect parameter <blockInfo: {null}>");
  // Tested while still signed: the cast below would turn a negative size into a huge one that lets
  // reads through.
  if (blockInfo->size < 0) throw exc::runtime_exc_t("Invalid VMFS disk size in the block map: %1.", blockInfo->size);
  m_diskSize = static_cast<std::uint64_t>(blockInfo->size);
  for (std::size_t i = 0; i < blockInfo->extent_groups.size(); ++i) {
    const auto& group = blockInfo->extent_groups[i];
    const auto device = devices.find(group.lvid);
    if (device == devices.end())
      throw exc::runtime_exc_t("Unable to find matching device for LVID '%1'", LvidToText(group.lvid));
    logging::channels::dsk().info(
        util::str_format("Extent %1, LVID %2, device %3", std::uint64_t{i}, LvidToText(group.lvid), device->second));
    // One device is pushed for each group, even one whose records are all skipped, so that index i
    // of the group is also its index in m_devices. Mappings store that index.
    m_devices.push_back(opener(device->second, async));
    for (const auto& record : group.extents) {
      // Lazy-zero records leave before the range check, so their numbers are not examined.
      if (record.lazyZero) continue;
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // Subtracting from kMax tests the sums without overflow. Afterwards start + length fits in
      // 63 bits for both the logical and the physical range, so the additions in the read path
      // cannot wrap.
      if (record.length < 0 || record.logicalStart < 0 || record.physicalStart < 0 ||
          static_cast<std::uint64_t>(record.length) > kMax - static_cast<std::uint64_t>(record.logicalStart) ||
          static_cast<std::uint64_t>(record.length) > kMax - static_cast<std::uint64_t>(record.physicalStart))
        throw exc::runtime_exc_t(
            "Invalid extent in the block map of LVID '%1': logical start %2, physical start %3, length %4.",
            LvidToText(group.lvid), record.logicalStart, record.physicalStart, record.length);
      const auto logical = static_cast<std::uint64_t>(record.logicalStart);
      // Bytes past the disk's end are never read.
      if (logical >= m_diskSize || record.length == 0) continue;
      // The test above keeps this subtraction from wrapping. On a disk of 1000 bytes, a record at
      // 900 with length 300 is cut to 100.
      const std::uint64_t length = std::min(static_cast<std::uint64_t>(record.length), m_diskSize - logical);
      // emplace leaves an existing entry alone, so of two records with the same logical start the
      // earlier in the document stays.
      m_blockMap.emplace(logical, mapping_t{logical, length, static_cast<std::uint64_t>(record.physicalStart), i});
    }
  }
  // Overlaps are cut from the later-starting mapping.
  std::map<std::uint64_t, mapping_t> clipped;
  // The end of the last mapping kept. With [0, 100) kept, a mapping [60, 150) at physical 5000
  // becomes [100, 150) at physical 5040, and one at [20, 50) is dropped whole.
  std::uint64_t covered = 0;
  for (const auto& [start, m] : m_blockMap) {
    const std::uint64_t end = m.logicalStart + m.length;
    if (end <= covered) continue;
    mapping_t kept = m;
    if (kept.logicalStart < covered) {
      kept.physicalStart += covered - kept.logicalStart;
      kept.length = end - covered;
      kept.logicalStart = covered;
    }
    // Kept starts only ascend, so the end is the right hint and each insertion is cheap.
    clipped.emplace_hint(clipped.end(), kept.logicalStart, kept);
    covered = end;
  }
  m_blockMap.swap(clipped);
}

CVmfsSanDisk::~CVmfsSanDisk() = default;

// The null aggregator selects the blocking path, so the buffer is filled on return.
void CVmfsSanDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  ReadImpl(offset, size, buffer, nullptr);
}

void CVmfsSanDisk::Write(std::uint64_t, std::uint64_t, const void*) {
  throw exc::runtime_exc_t(
      "void __cdecl disklib::vmfs_san::CVmfsSanDisk::Write(unsigned __int64,unsigned __int64,void *) is not "
      "supported.");
}

void CVmfsSanDisk::Resize(std::uint64_t) {
  throw exc::runtime_exc_t("void __cdecl disklib::vmfs_san::CVmfsSanDisk::Resize(unsigned __int64) is not supported.");
}

std::uint64_t CVmfsSanDisk::GetPreReadBufSize() { return CAgentOptions::Instance().GetVmfsSanPreReadBufSize(); }

std::uint64_t CVmfsSanDisk::GetPreReadQueueDepth() { return CAgentOptions::Instance().GetVmfsSanPreReadQueueDepth(); }

void CVmfsSanDisk::ReadImpl(std::uint64_t offset, std::uint64_t size, void* buffer,
                            const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator) {
  try {
    // Asked once, so that a switch of the setting during the read cannot log an exit without its
    // enter. A read that throws logs no exit, and for an asynchronous read the exit marks the end
    // of submission, not of the data transfer.
    const bool perfOn = perf::IsPerfLogEnabled();
    if (perfOn) perf::LogPerfEvent(kEvReadEnter, perf::CPerfEventArg(offset), perf::CPerfEventArg(size));
    if (size > kMaxVmfsReadSize) throw exc::runtime_exc_t("Data size is out of valid range.");
    // The offset is compared first so that the subtraction cannot wrap; offset + size is then safe
    // to compute in ReadMapped. An empty read at the very end of the disk passes.
    if (offset > m_diskSize || size > m_diskSize - offset)
      throw exc::runtime_exc_t("Data size or offset is greater than disk size [%1].", m_diskSize);
    ReadMapped(offset, size, static_cast<std::uint8_t*>(buffer), aggregator);
    if (perfOn) perf::LogPerfEvent(kEvReadExit, perf::CPerfEventArg(offset), perf::CPerfEventArg(size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "void __cdecl disklib::vmfs_san::CVmfsSanDisk::ReadImpl(unsigned __int64,unsigned __int64,void *,class "
        "boost::shared_ptr<class disklib::vmfs_san::async::CVmfsAsyncReadAggregator>) failed. Start offset: [%1], "
        "data size: [%2].",
        offset, size, e);
  }
}

// Walks the mappings from offset to end, with p as the first byte not yet dealt with. Given [100,
// 200) at physical 5000 and [300, 400) at physical 9000, a read of 200 bytes at 150 takes 50 bytes
// from 5050, zeroes 100 bytes at buffer + 50, and takes 50 bytes from 9000 into buffer + 150.
void CVmfsSanDisk::ReadMapped(std::uint64_t offset, std::uint64_t size, std::uint8_t* buffer,
                              const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator) {
  // Only the bytes no mapping covers are zeroed: the devices fill the rest.
  std::uint64_t p = offset;
  const std::uint64_t end = offset + size;
  // upper_bound finds the first mapping that starts after p, so one that contains p, or starts
  // right at it, is the entry before. Looking back a single step is enough because the constructor
  // removed overlaps.
  auto it = m_blockMap.upper_bound(p);
  if (it != m_blockMap.begin()) {
    const auto previous = std::prev(it);
    if (previous->second.logicalStart + previous->second.length > p) it = previous;
  }
  for (; it != m_blockMap.end() && p < end; ++it) {
    const mapping_t& m = it->second;
    if (m.logicalStart >= end) break;
    if (m.logicalStart + m.length <= p) continue;
    // A device read failed already: the caller hears of it, and more reads would only delay that.
    if (aggregator && aggregator->HasFailed()) return;
    if (m.logicalStart > p) {
      std::memset(buffer + (p - offset), 0, m.logicalStart - p);
      p = m.logicalStart;
    }
    const std::uint64_t n = std::min(end - p, m.logicalStart + m.length - p);
    ReadDevice(m.deviceIndex, m.physicalStart + (p - m.logicalStart), n, buffer + (p - offset), aggregator);
    p += n;
  }
  // Zeroes the tail after the last mapping, or the whole buffer when no mapping touches the range.
  if (p < end) std::memset(buffer + (p - offset), 0, end - p);
}

// Reads one piece that lies within a single mapping. The device is given whole alignment units; a
// piece that does not start and end on unit borders goes through a bounce buffer.
void CVmfsSanDisk::ReadDevice(std::uint64_t deviceIndex, std::uint64_t physicalOffset, std::uint64_t length,
                              std::uint8_t* destination,
                              const std::shared_ptr<async::CVmfsAsyncReadAggregator>& aggregator) {
  ILunDevice& device = *m_devices.at(deviceIndex);
  // An alignment reported as 0 counts as 1, which avoids a division by zero.
  const std::uint64_t a = std::max<std::uint32_t>(1, device.GetIoAlignment());
  const std::uint64_t skip = physicalOffset % a;
  if (skip == 0 && length % a == 0) {
    if (aggregator) {
      device.ReadAsync(destination, physicalOffset, length, aggregator->AddAlignedSubTask());
    } else {
      device.Read(destination, physicalOffset, length);
    }
    return;
  }
  // Rounds up to the units the piece touches. With an alignment of 512, 100 bytes at 1000 give
  // skip 488 and total 1024: the device reads 512 to 1536 and the wanted bytes start at 488 in the
  // bounce buffer.
  const std::uint64_t total = (skip + length + a - 1) / a * a;
  if (aggregator) {
    // The task owns the bounce buffer because this function returns before the data arrives; a
    // local vector as in the synchronous case would be gone by then.
    const auto task = aggregator->AddUnalignedSubTask(destination, length, total, skip);
    device.ReadAsync(task->GetBounceBuffer(), physicalOffset - skip, total, task);
    return;
  }
  std::vector<std::uint8_t> bounce(total);
  device.Read(bounce.data(), physicalOffset - skip, total);
  std::memcpy(destination, bounce.data() + skip, length);
}

// Failures after the aggregator exists reach the caller through the task, not as an exception. The
// buffer must stay valid until the task is told.
void CVmfsSanDisk::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                             const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  const auto aggregator = std::make_shared<async::CVmfsAsyncReadAggregator>(task);
  try {
    ReadImpl(offset, size, buffer, aggregator);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(
        "Failed to queue async read from VMFS SAN disk at offset '%1', data size '%2', disk object pointer '%3'.",
        offset, size, PointerText(this), e);
    // Told once the device reads already started have finished: they still write into the buffer.
    aggregator->FailSubmission(e);
    return;
  }
  // Reached also when no device read was started, as for a range of zeros, and when ReadMapped
  // stopped early at a failed read. The failure path above returns first, so a request ends its
  // submission in one way only.
  aggregator->FinishSubmission();
}

// Tries the VI tracker first and falls back to the bitmap when the specification is null, of
// another type or without dump parameters, or when the tracker cannot be built. The data size
// passed in is ignored in favour of m_diskSize.
std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CVmfsSanDisk::TryCreateTracker(
    std::uint64_t, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>&) {
  std::shared_ptr<io::ctk::ctk_tracker_t> tracker;
  if (const auto ctkSpec = std::dynamic_pointer_cast<ctk::spec::ctk_spec_t>(spec)) {
    if (const auto params = ctkSpec->GetViCtkDumpParams()) {
      try {
        tracker = std::make_shared<ctk::CViDiskTracker>(blockSize, *params);
      } catch (const std::exception& e) {
        logging::channels::dsk().warning_exc("Cannot initialize VI disk change tracker", e);
      }
    }
  }
  if (!tracker) {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Initializing bitmap tracker (block size: '%1') for the %2.", blockSize,
                                            GetPath4Log()));
    // Starts with every block unset; the ranges of m_blockMap are then set. Lazy-zero records are
    // not in that map, so they count as empty.
    auto mask = std::make_shared<cnt::CBlocksBitMask>(m_diskSize, blockSize, false);
    for (const auto& [start, m] : m_blockMap) mask->SetByteRange(m.logicalStart, m.length, true);
    // Unmapped blocks read as zeros.
    tracker = std::make_shared<io::ctk::bitmap_tracker_t>(true, mask);
    scope.finish_ok();
  }
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, m_diskSize);
}

std::shared_ptr<CVmfsSanDisk> CreateVmfsSanDisk(const vmfs_san_path_spec_t& spec, const lun_opener_t& opener) {
  lvid_device_map_t devices;
  {
    logging::trace_t scope(logging::channels::dsk(), "Enumerating VMFS extents.");
    devices = EnumerateExtents(spec.extent_devices, opener);
    scope.finish_ok();
  }
  // The devices opened for the enumeration were synchronous and are not handed on: the constructor
  // opens them again by path, in the mode the specification asks for.
  return std::make_shared<CVmfsSanDisk>(spec.block_info, devices, spec.async, opener);
}

// The maker keeps the opener for later opens. Each open parses the path anew and so reads the
// block-map file again; the maker's bool and context arguments are ignored.
void InstallVmfsSanDiskBackend(lun_opener_t opener) {
  SetDiskBackendMaker(disk_backend_t::vmfssan,
                      [opener = std::move(opener)](const std::string& path, bool,
                                                   const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                        return CreateVmfsSanDisk(ParseVmfsSanPath(path), opener);
                      });
}

}  // namespace disklib::vmfs_san
