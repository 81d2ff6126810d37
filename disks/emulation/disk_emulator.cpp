// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/disk_emulator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "disks/async/once_task.h"
#include "disks/async/read_aggregator.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "disks/emulation/emulated_disk_tracker.h"
#include "disks/emulation/lba_device_to_disk.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace disklib::emulation::disk {
namespace {

// One piece of a split request: bytes [local, local + count) of the source
// go to bytes [at, at + count) of the caller's buffer.
struct piece_t {
  std::uint64_t start;
  std::uint64_t local;
  std::uint64_t at;
  std::uint64_t count;
};

// Expects an extent that overlaps the request, as FindOverlapping delivers; otherwise the unsigned
// subtractions would wrap. For a request of 100 bytes at 1000, an extent [0, 1040) gives local
// 1000, at 0, count 40, and one starting at 1060 with 500 bytes gives local 0, at 60, count 40.
piece_t Split(std::uint64_t offset, std::uint64_t size, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t local = offset > start ? offset - start : 0;
  const std::uint64_t at = start + local - offset;
  return {start, local, at, std::min(length - local, size - at)};
}

}  // namespace

// Keeps the extents sorted by start, non-empty and free of overlap, which the searches and the gap
// filling rely on. The length is taken once, here; a disk that changes size later keeps its old
// extent.
void CDiskCollection::AddDisk(std::uint64_t start, std::shared_ptr<io::disk::disk_t> disk) {
  if (!disk) throw exc::runtime_exc_t("CDiskCollection: Incorrect parameter <disk: {null}>");
  const std::uint64_t size = disk->GetDiskSize();
  // An empty extent would share its start with a neighbour's key.
  if (size == 0)
    throw exc::runtime_exc_t("Cannot aggregate an empty disk at offset %1", util::to_str(start));
  // Ensures that start + length of a stored extent never wraps, so the later sums need no check.
  if (size > std::numeric_limits<std::uint64_t>::max() - start)
    throw exc::runtime_exc_t("Cannot aggregate a disk of %1 bytes at offset %2: it ends past 2^64", util::to_str(size),
                             util::to_str(start));
  // The extents are disjoint, so only the two neighbours can collide. With [0, 512) and one
  // starting at 2048 present, 1536 bytes at 512 fit exactly, while 1537 would reach into the next.
  const auto next = m_extents.lower_bound(start);
  bool overlaps = next != m_extents.end() && next->first < start + size;
  if (!overlaps && next != m_extents.begin()) {
    const auto previous = std::prev(next);
    overlaps = previous->first + previous->second.length > start;
  }
  if (overlaps) throw exc::runtime_exc_t("Cannot aggregate overlapping disks");
  m_extents.emplace_hint(next, start, extent_t{size, std::move(disk)});
}

// The adapter makes the device an ordinary disk, so it passes the same size and overlap checks as
// the others.
void CDiskCollection::AddLbaDevice(std::uint64_t start, std::shared_ptr<ILbaDevice> device, std::uint32_t blockSize) {
  AddDisk(start, std::make_shared<adapters::CLbaDeviceToDisk>(std::move(device), blockSize));
}

// Returns the consecutive extents that share at least one byte with the range, in ascending order.
// An end that would overflow is held at the largest 64-bit value.
CDiskCollection::run_t CDiskCollection::FindOverlapping(std::uint64_t offset, std::uint64_t length) const {
  if (length == 0) return {m_extents.end(), m_extents.end()};
  const std::uint64_t end =
      length > std::numeric_limits<std::uint64_t>::max() - offset ? std::numeric_limits<std::uint64_t>::max()
                                                                    : offset + length;
  auto first = m_extents.upper_bound(offset);
  if (first != m_extents.begin()) {
    const auto previous = std::prev(first);
    // upper_bound skips an extent that starts at or before the offset, so the one before is taken
    // back if it reaches past the offset. An extent ending exactly at the offset is left out.
    if (previous->first + previous->second.length > offset) first = previous;
  }
  const auto last = m_extents.lower_bound(end);
  if (first != m_extents.end() && first->first >= end) return {last, last};
  return {first, last};
}

// The collection is required because the methods use it unchecked; the notifier may be null and is
// tested before each notification.
CDiskEmulatorImpl::CDiskEmulatorImpl(std::shared_ptr<const CDiskCollection> collection,
                                     std::shared_ptr<CEmulatedDiskIoNotifier> notifier, std::uint64_t diskSize,
                                     bool asyncIoEnabled, std::uint32_t logicalBlockSize)
    : m_collection(std::move(collection)),
      m_notifier(std::move(notifier)),
      m_diskSize(diskSize),
      m_asyncIoEnabled(asyncIoEnabled),
      m_logicalBlockSize(logicalBlockSize) {
  if (!m_collection) throw exc::runtime_exc_t("CDiskEmulatorImpl: Incorrect parameter <collection: {null}>");
}

void CDiskEmulatorImpl::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  // Written as a subtraction so that offset + size cannot overflow; the first test keeps the
  // subtraction itself from wrapping.
  if (size > m_diskSize || offset > m_diskSize - size)
    throw exc::runtime_exc_t("Attempted to read beyond the disk boundary");
  if (size == 0) return;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t filled = 0;
  for (const auto& [start, extent] : m_collection->FindOverlapping(offset, size)) {
    const piece_t piece = Split(offset, size, start, extent.length);
    // Bytes that no extent covers read as zeros. If the pieces fill 0 to 40 and 60 to 100 of the
    // buffer, 40 to 60 is cleared here; the tail is cleared after the loop.
    if (piece.at > filled) std::memset(out + filled, 0, piece.at - filled);
    if (m_notifier) m_notifier->NotifyRead(start, piece.count);
    extent.disk->Read(piece.local, piece.count, out + piece.at);
    filled = piece.at + piece.count;
  }
  if (filled < size) std::memset(out + filled, 0, size - filled);
}

// Bytes that fall between extents are dropped without an error and read back as zeros. Pieces are
// written in ascending order, so when one throws, the earlier ones have already been written.
void CDiskEmulatorImpl::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (size > m_diskSize || offset > m_diskSize - size)
    throw exc::runtime_exc_t("Attempted to write beyond the disk boundary");
  if (size == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (const auto& [start, extent] : m_collection->FindOverlapping(offset, size)) {
    const piece_t piece = Split(offset, size, start, extent.length);
    if (m_notifier) m_notifier->NotifyWrite(start, piece.count);
    extent.disk->Write(piece.local, piece.count, in + piece.at);
  }
}

void CDiskEmulatorImpl::Resize(std::uint64_t) {
  throw exc::CNotImplExc("void __cdecl disklib::emulation::disk::CDiskEmulatorImpl::Resize(unsigned __int64)");
}

// Throws instead of answering, so a caller cannot use it as a plain query.
bool CDiskEmulatorImpl::IsManualExpandRequired() {
  throw exc::CNotImplExc("bool __cdecl disklib::emulation::disk::CDiskEmulatorImpl::IsManualExpandRequired(void)");
}

// The largest sector size among the sources, but at least 512: sources of 512 and 4096 give 4096,
// and an empty collection gives 512.
std::uint32_t CDiskEmulatorImpl::GetLogicalSectorSize() {
  std::int32_t largest = 512;
  for (const auto& entry : m_collection->Extents())
    largest = std::max(largest, static_cast<std::int32_t>(entry.second.disk->GetLogicalSectorSize()));
  return static_cast<std::uint32_t>(largest);
}

std::shared_ptr<cnt::CBlocksBitMask> CDiskEmulatorImpl::TryCreateDefinedBlockMask(std::uint64_t blockSize) {
  logging::trace_t scope(logging::channels::dsk(), "[emulation] Initializing defined block mask.");
  auto mask = std::make_shared<cnt::CBlocksBitMask>(m_diskSize, blockSize, false);
  // The mask is asked for its block size, and the conversion from bytes to bits uses that answer.
  const std::uint64_t M = mask->GetBlockSize();
  // Rounds outwards, so a block touched by any defined byte counts as defined: with blocks of
  // 4096, bytes 512 to 5120 set blocks 0 and 1. An empty range sets nothing.
  const auto define = [&](std::uint64_t a, std::uint64_t b) {
    if (a < b) mask->SetRange(a / M, cnt::div_ceil(b, M), true);
  };
  for (const auto& [start, extent] : m_collection->Extents()) {
    // The extents are sorted by start, so all that follow lie past the disk's end too.
    if (start >= m_diskSize) break;
    // A source's mask never defines bytes outside its own extent or past the disk.
    const std::uint64_t extentEnd = std::min(start + extent.length, m_diskSize);
    const auto own = extent.disk->TryCreateDefinedBlockMask(blockSize);
    // A source without a mask cannot say what is unused, so its whole extent counts as defined.
    if (!own) {
      define(start, extentEnd);
      continue;
    }
    const std::uint64_t B = own->GetBlockSize();
    // Limits the walk to blocks that cover the extent; the source's mask may hold more bits or use
    // another block size than the result.
    const std::uint64_t blocks = std::min(own->GetBitsCount(), cnt::div_ceil(extent.length, B));
    for (std::uint64_t j = own->FindFirst(0, true); j < blocks; j = own->FindFirst(j, true)) {
      const std::uint64_t k = std::min(own->SkipRun(j, true), blocks);
      // A run that reaches the last counted block is carried to the extent's end, since that block
      // may be partial. An extent of 10,240 bytes with B = 4096 has 3 blocks; a run over blocks 1
      // and 2 covers bytes 4096 to 10,240 of it, not 12,288.
      const std::uint64_t runEnd = k == blocks ? extentEnd : std::min(start + k * B, extentEnd);
      define(start + j * B, runEnd);
      j = k;
    }
  }
  scope.finish_ok();
  return mask;
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CDiskEmulatorImpl::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) {
  const emulated_disk_view_t view{*m_collection, m_notifier, m_diskSize, GetPath4Log()};
  return CreateEmulatedDiskTracker(view, dataSize, blockSize, spec, notificationSink);
}

std::uint64_t CDiskEmulatorImpl::GetPreReadBufSize() { return CAgentOptions::Instance().GetDevicePreReadBufSize(); }

std::uint64_t CDiskEmulatorImpl::GetPreReadQueueDepth() {
  return CAgentOptions::Instance().GetDevicePreReadQueueDepth();
}

// Apart from a null task, which throws, a failure to queue is reported through the task and not to
// the caller. The wrapper is what QueueRead receives, so both report through the same object.
void CDiskEmulatorImpl::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  if (!task) throw exc::runtime_exc_t("CDiskEmulatorImpl: Incorrect parameter <task: {null}>");
  const auto once = std::make_shared<disklib::async::once_task_t>(task);
  try {
    if (!m_asyncIoEnabled) throw exc::runtime_exc_t("Async I/O is not enabled");
    QueueRead(offset, size, buffer, once);
  } catch (const std::exception& e) {
    logging::channels::dsk().error("Failed to queue async read from emulated disk at offset '%1', data size '%2'",
                                   offset, size);
    once->OnFailed(e);
  }
}

void CDiskEmulatorImpl::QueueRead(std::uint64_t offset, std::uint64_t size, void* buffer,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto run = m_collection->FindOverlapping(offset, size);
  // Gaps are cleared before any piece starts: a piece may finish, and the
  // caller hear of it, before the next one is queued.
  std::uint64_t filled = 0;
  for (const auto& [start, extent] : run) {
    const piece_t piece = Split(offset, size, start, extent.length);
    if (piece.at > filled) std::memset(out + filled, 0, piece.at - filled);
    filled = piece.at + piece.count;
  }
  if (filled < size) std::memset(out + filled, 0, size - filled);
  // With no piece to read, nothing else would report the end, so the zeroed buffer is completed
  // here. A request of size 0 takes this way too.
  if (run.empty()) {
    task->OnCompleted();
    return;
  }
  async::CReadAggregator aggregator(task);
  try {
    for (const auto& [start, extent] : run) {
      // A piece that failed already decides the outcome; the rest would be read for nothing.
      if (aggregator.HasFailed()) break;
      const piece_t piece = Split(offset, size, start, extent.length);
      if (m_notifier) m_notifier->NotifyRead(start, piece.count);
      // Sources can be of either kind in one request. One without asynchronous reading is read
      // right here, which blocks the queueing until its piece is done, and it needs no subtask.
      auto* source = dynamic_cast<io::disk::IAsyncIoDisk*>(extent.disk.get());
      if (source && source->IsAsyncIoEnabled())
        source->ReadAsync(piece.local, piece.count, out + piece.at, aggregator.AddSubTask());
      else
        extent.disk->Read(piece.local, piece.count, out + piece.at);
    }
  } catch (const std::exception& e) {
    // Pieces already started may still write into the buffer: the aggregator
    // tells the task once they are done.
    logging::channels::dsk().error("Failed to queue async read from emulated disk at offset '%1', data size '%2'",
                                   offset, size);
    aggregator.FailSubmission(e);
    return;
  }
  // Also reached when the loop stopped early at a failed piece, not just after all pieces were
  // handed out.
  aggregator.FinishSubmission();
}

}  // namespace disklib::emulation::disk
