// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "disks/ctk/range_sets.h"
#include "disks/devices/io_aligner.h"
#include "io/disk/async_io_task.h"
#include "io/disk/disk.h"

namespace io {
class IAsyncFileReader;
}

namespace disklib {
class ICorruptedBlockTracker;
}

namespace disklib::win_dev {

class IDeviceHandle;
class CCorruptedBlockRePushThread;

// Traffic of one device; the statistics line is written when it goes.
class CIoStatistics {
 public:
  // Stands for the text when the device moved no bytes.
  static constexpr const char* kNotAvailable = "n/a";

  explicit CIoStatistics(std::string path) : m_path(std::move(path)) {}
  ~CIoStatistics();
  CIoStatistics(const CIoStatistics&) = delete;
  CIoStatistics& operator=(const CIoStatistics&) = delete;

  // The counts, as the line shows them.
  std::string GetText() const;

  // Counted from every thread that reads or writes.
  std::atomic<std::uint64_t> bytesRead{0};
  std::atomic<std::uint64_t> bytesWritten{0};
  std::atomic<std::uint64_t> unalignedBytesRead{0};
  std::atomic<std::uint64_t> unalignedBytesWritten{0};
  std::atomic<std::uint32_t> readRequests{0};
  std::atomic<std::uint32_t> writeRequests{0};
  std::atomic<std::uint32_t> unalignedReadRequests{0};
  std::atomic<std::uint32_t> unalignedWriteRequests{0};

 private:
  std::string m_path;
};

// The largest single transfer: the system's limit for its version family
// and architecture, rounded down to the alignment, then to a power of two.
// "Unsupported architecture: %1" for anything but x86 and x64.
std::uint64_t ComputeMaxBufferSize(std::uint32_t versionFamily, std::uint32_t architecture, std::uint32_t alignment);

// A Windows storage device (drive, partition, volume) as a disk. Every
// transfer covers whole aligned sectors; others go through a bounce buffer.
// Synchronous mode reads and writes on the calling thread; asynchronous mode
// (an overlapped, unbuffered handle) queues reads to the handle's reader and
// refuses writes. Any thread may call: synchronous transfers share the
// bounce buffer and, on Windows, the handle's file position, so they take
// turns; the counters are atomic. A tracker switches corrupted-area
// reading on: CRC and device errors no longer fail a read, the area is read
// again in pieces and what stays unreadable is zeros, reported to it.
class CDeviceBase : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
 public:
  // "Failed to open device '%1' (read-only: '%2')." around any failure.
  CDeviceBase(const std::string& path, bool readOnly, bool async);
  ~CDeviceBase() override;
  CDeviceBase(const CDeviceBase&) = delete;
  CDeviceBase& operator=(const CDeviceBase&) = delete;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override { return false; }
  std::uint32_t GetLogicalSectorSize() override;
  virtual void SetCorruptedBlockTracker(const std::shared_ptr<ICorruptedBlockTracker>& tracker);

  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override { return m_reader != nullptr; }
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  // The open device; volume-bitmap trackers read through it.
  std::shared_ptr<IDeviceHandle> GetFile() const { return m_file; }
  const std::string& GetDevicePath() const { return m_path; }
  std::uint32_t GetIoAlignment() const { return m_aligner.GetAlignment(); }
  std::uint64_t GetMaxBufferSize() const { return m_maxBufferSize; }
  const CIoStatistics& GetStatistics() const { return m_statistics; }

 protected:
  bool IsReadOnly() const { return m_readOnly; }
  // Hands the byte ranges of [offset, offset + length) that could not be read
  // to the tracker, sorted and merged; nothing without a tracker.
  void ReportCorruptedRanges(std::uint64_t offset, std::uint64_t length, const rctapi::range_set_t& ranges);

 private:
  std::uint32_t ChooseIoAlignment();
  void ReadAligned(std::uint64_t offset, std::uint64_t size, void* buffer);
  void WriteAligned(std::uint64_t offset, std::uint64_t size, const void* buffer);
  void SubmitAsyncRead(std::uint64_t offset, std::uint64_t size, void* buffer,
                       const std::shared_ptr<io::disk::IAsyncIoTask>& task);
  // Reads the area in pieces, zero-filling and listing those that fail.
  void ReadCorruptedArea(std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer,
                         const rctapi::range_set_t& ranges);
  void StopRePushThread() noexcept;

  CIoStatistics m_statistics;
  std::shared_ptr<io::IAsyncFileReader> m_reader;
  std::shared_ptr<CCorruptedBlockRePushThread> m_rePushThread;
  std::shared_ptr<IDeviceHandle> m_file;
  std::string m_path;
  io::io_aligner_t m_aligner;
  std::uint64_t m_maxBufferSize = 0;
  // Learnt on first use, perhaps by two threads at once.
  std::atomic<std::uint64_t> m_diskSize{0};
  std::atomic<std::uint32_t> m_logicalSectorSize{0};
  // Held by the synchronous transfers, which seek the handle and share the
  // aligner's bounce buffer; asynchronous reads of aligned requests go
  // without it.
  std::mutex m_syncLock;
  std::shared_ptr<ICorruptedBlockTracker> m_tracker;
  bool m_corruptedAreaReading = false;
  bool m_readOnly;
};

// An unaligned asynchronous read: the covering window is read into a bounce
// buffer of the task's own, so many may be in flight at once.
class CDeviceUnalignedReadTask : public io::disk::IAsyncIoTask {
 public:
  CDeviceUnalignedReadTask(std::uint64_t offset, std::uint64_t size, void* buffer,
                           std::shared_ptr<io::disk::IAsyncIoTask> parent, const io::io_aligner_t& aligner);

  const io::io_aligner_t::window_t& GetWindow() const { return m_window; }
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_size;
  void* m_buffer;
  io::io_aligner_t m_aligner;
  io::io_aligner_t::window_t m_window;
  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
};

}  // namespace disklib::win_dev
