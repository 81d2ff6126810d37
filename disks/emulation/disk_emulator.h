// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An emulated disk: a whole disk image that exists only as a composition of
// extents (generated boot records and GPT structures, partitions that are
// files or devices), each placed at its byte offset. Requests are split at
// the extents' boundaries and passed to each extent at its own offset; bytes
// no extent holds (gaps) read as zero and are not stored anywhere.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "io/disk/disk.h"

namespace disklib::emulation {
class CEmulatedDiskIoNotifier;
}

namespace disklib::emulation::disk {

class ILbaDevice;

// The extent map of an emulated disk: start (byte offset in the emulated
// disk) to source disk. An extent covers [start, start + the source's size
// when it was added); no two extents overlap, gaps are allowed. Filled
// before the emulator is built and never changed afterwards, so it has no
// lock.
class CDiskCollection {
 public:
  struct extent_t {
    std::uint64_t length;
    std::shared_ptr<io::disk::disk_t> disk;
  };
  using map_t = std::map<std::uint64_t, extent_t>;
  using const_iterator = map_t::const_iterator;

  // The entries [first, last) of the map, in ascending start order.
  struct run_t {
    const_iterator first;
    const_iterator last;
    const_iterator begin() const { return first; }
    const_iterator end() const { return last; }
    bool empty() const { return first == last; }
  };

  // "Cannot aggregate overlapping disks" when [start, start + size) meets an
  // extent; an extent that would end past 2^64 is refused too. The
  // collection is unchanged on failure.
  void AddDisk(std::uint64_t start, std::shared_ptr<io::disk::disk_t> disk);
  // Through a block-device adapter of that block size.
  void AddLbaDevice(std::uint64_t start, std::shared_ptr<ILbaDevice> device, std::uint32_t blockSize);

  // The extents that meet [offset, offset + length), in ascending order.
  run_t FindOverlapping(std::uint64_t offset, std::uint64_t length) const;
  const map_t& Extents() const { return m_extents; }

 private:
  map_t m_extents;
};

// The emulated disk over a collection. Immutable after construction and
// without a lock: concurrent requests meet only in the source disks and the
// notifier, which must be safe for that themselves.
class CDiskEmulatorImpl : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
 public:
  // The disk size is the layout's (the end of its highest extent); the
  // logical block size is the layout creator's value.
  CDiskEmulatorImpl(std::shared_ptr<const CDiskCollection> collection,
                    std::shared_ptr<CEmulatedDiskIoNotifier> notifier, std::uint64_t diskSize, bool asyncIoEnabled,
                    std::uint32_t logicalBlockSize);

  // Gap bytes of the buffer are set to zero.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return m_diskSize; }
  std::string GetPath4Log() override { return "Disk emulator"; }
  std::uint64_t SafeGetDiskSize4Log() override { return m_diskSize; }
  // From the extents' trackers, the volumes' VCT files and used space, as the
  // specification's Windows-volume parameters ask (emulated_disk_tracker.h).
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>&) override {
    return nullptr;
  }
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t, std::uint64_t,
                                                             const std::shared_ptr<void>&, bool&) override {
    return nullptr;
  }
  std::shared_ptr<io::area::area_write_dev_t> TryCreateAreaWriter() override { return nullptr; }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {}
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  // The largest sector size of the extents, at least 512.
  std::uint32_t GetLogicalSectorSize() override;
  // Bits of gaps stay clear; an extent without a mask of its own is defined throughout.
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;

  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override { return m_asyncIoEnabled; }
  // Never throws: a failure to queue fails the task. Pieces on sources with
  // asynchronous reads are started without waiting; the others are read
  // here. Unlike Read, the request is not checked against the disk size.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  std::uint32_t GetLayoutBlockSize() const { return m_logicalBlockSize; }

 private:
  void QueueRead(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task);

  const std::shared_ptr<const CDiskCollection> m_collection;
  const std::shared_ptr<CEmulatedDiskIoNotifier> m_notifier;
  const std::uint64_t m_diskSize;
  const bool m_asyncIoEnabled;
  const std::uint32_t m_logicalBlockSize;
};

}  // namespace disklib::emulation::disk
