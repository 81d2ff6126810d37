// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/io/io_dev.h"
#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_storage.h"

// The write side of the log: structure changes are kept as pending 4 KiB
// sectors, packed into entries, written and flushed into the log ring, and
// only then written in place, so a crash leaves a log that replays them.
namespace disklib::vhdx::log {

// One pending sector: a multiple of 4096 and its 4096 bytes.
struct CVhdxLogSector {
  std::uint64_t offset = 0;
  std::shared_ptr<std::vector<std::uint8_t>> buffer;
};

struct SVhdxEntryParams {
  vhdx_guid_t logGuid;
  std::uint64_t flushedFileOffset = 0;
  std::uint64_t lastFileOffset = 0;
  std::uint32_t tail = 0;
};

class CVhdxCommitLogEntry {
 public:
  CVhdxCommitLogEntry(std::uint64_t sequenceNumber, std::uint32_t spaceLimit);

  // Sectors come in ascending offset order; false when there is no room.
  bool AddSector(const CVhdxLogSector& sector);
  bool AddDescriptor(const entry_data_ptr_t& descriptor);
  // The entry's size with the descriptor added.
  std::uint64_t ComputeSize(const entry_data_ptr_t& descriptor) const;
  // The whole entry in one write to the stream.
  void Serialize(io::io_dev_t& stream, const SVhdxEntryParams& params) const;
  // No flush.
  void CommitIntoFile(const base::partition_ptr_t& file) const;

  std::uint64_t GetSequenceNumber() const { return m_sequenceNumber; }
  std::uint32_t GetSpaceLimit() const { return m_spaceLimit; }
  // Header, descriptors, padding and data sectors.
  std::uint64_t GetLength() const { return ComputeEntryLength(); }
  const std::vector<entry_data_ptr_t>& GetDescriptors() const { return m_descriptors; }

 private:
  std::uint64_t ComputeEntryLength() const;

  std::uint64_t m_sequenceNumber;
  std::uint32_t m_spaceLimit;
  std::vector<entry_data_ptr_t> m_descriptors;
  std::shared_ptr<CVhdxLogEntryZeroRegion> m_currentZero;
};

using commit_entry_ptr_t = std::shared_ptr<CVhdxCommitLogEntry>;

// Writes each open's log from offset 0 again, never over the entry written
// last or the one before it. No lock: the transacted partition serialises.
class CVhdxCurrentLogWriter {
 public:
  CVhdxCurrentLogWriter(base::partition_ptr_t file, base::partition_ptr_t logPartition, region::header_ptr_t header);

  // Writes one entry without descriptors under the header's current log GUID.
  void InitializeNewLog(std::shared_ptr<region::IVhdxLastFileOffsetHolder> lastOffset);
  // The entry takes the next number; only its FlushEntry uses the number up.
  commit_entry_ptr_t StartNextEntry();
  // Gives the header a log GUID when it has none, stored once the entry
  // carrying it is in the log.
  void WriteEntry(const commit_entry_ptr_t& entry);
  // The positions and the next number stay as they were when it fails.
  void FlushEntry(const commit_entry_ptr_t& entry);

  std::uint32_t GetSpaceLeft() const;
  std::uint32_t GetLogLength() const { return m_ring->GetLength(); }
  std::uint32_t GetHead() const { return m_head; }
  std::uint32_t GetLastEntryStart() const { return m_lastEntryStart; }
  std::uint64_t GetNextSequenceNumber() const { return m_nextSequenceNumber; }

 private:
  region::header_ptr_t m_header;
  std::uint64_t m_nextSequenceNumber = 1;
  std::uint32_t m_lastEntryStart = 0;
  std::uint32_t m_previousEntryStart = 0;
  std::uint32_t m_head = 0;
  std::uint64_t m_flushedFileOffset = 0;
  std::shared_ptr<region::IVhdxLastFileOffsetHolder> m_lastOffset;
  std::shared_ptr<base::CRingBufferPartition> m_ring;
  base::partition_ptr_t m_file;
};

using log_writer_ptr_t = std::shared_ptr<CVhdxCurrentLogWriter>;

// The pending sectors and the one lock that guards them, shared with the
// asynchronous reads still in flight.
struct SVhdxPendingSectors {
  std::mutex lock;
  std::map<std::uint64_t, CVhdxLogSector> sectors;
};

// Reads see the pending sectors over the file; writes only change them;
// Flush sends them through the log into the file. One lock guards the
// pending sectors and the calls into the file partition of Write, Read and
// Flush. ReadAsync takes what its read needs under it and starts the file
// read after releasing it, since a completion may call back in on the
// reading thread; that call into the file partition is kept apart from
// others by the caller, as the disk's lock does.
class CVhdxTransactedPartition : public base::IVhdxPartition {
 public:
  CVhdxTransactedPartition(base::partition_ptr_t file, log_writer_ptr_t writer);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  // Raises the file's logical size at once; writes nothing.
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;
  // On failure every sector stays pending, committed ones too.
  void Flush() override;
  // Flush with every pending sector in a single entry, so that a replay
  // finds all of them or none: where the log's free space is short of it,
  // empty entries move the protected ones on first. A change set that not
  // even a log with only two protected empty entries could hold is refused
  // before anything is written. `logged` turns true once the entry is in
  // the log under the header's GUID: from then on a replay gives all of it,
  // whatever fails after.
  void FlushInOneEntry(bool& logged);
  // Drops every pending sector: what the file holds stands again.
  void Discard();
  std::uint64_t GetSize() override { return m_file->GetSize(); }

  std::size_t GetPendingCount();

 private:
  void ReadLocked(std::uint64_t offset, void* buffer, std::uint32_t size);

  base::partition_ptr_t m_file;
  log_writer_ptr_t m_writer;
  std::shared_ptr<SVhdxPendingSectors> m_pending;
};

// Takes a copy of the pending sectors its range meets before the file read
// starts: a Flush that commits and forgets them before the file read
// completes cannot take them from it.
class CVhdxTransactedPartitionAsyncIoTask : public base::CVhdxDiskCompositeAsyncIoTask {
 public:
  // Called with the pending sectors' lock held.
  CVhdxTransactedPartitionAsyncIoTask(std::shared_ptr<base::IVhdxDiskAsyncIoTask> inner, std::uint64_t offset,
                                      void* buffer, std::uint32_t length, const SVhdxPendingSectors& pending);

  void OnPartCompleted(std::uint64_t offset, std::uint64_t length) override;

 private:
  const std::uint64_t m_offset;
  void* const m_buffer;
  const std::uint32_t m_length;
  std::map<std::uint64_t, CVhdxLogSector> m_sectors;
};

}  // namespace disklib::vhdx::log
