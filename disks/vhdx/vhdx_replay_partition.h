// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_log_entry.h"

namespace disklib::vhdx::log {

// The file as a replay of the active sequence would leave it, shown in
// memory: reads come from the file with the sequence laid over them; bytes
// past the file's end that no descriptor covers read as zeroes, as a
// committed replay extends the file with zeroes. Read-only; no lock. Tasks
// apply the sequence on the thread that completes the file read, before the
// part is reported.
class CVhdxReplayPartition : public base::IVhdxPartition {
 public:
  CVhdxReplayPartition(std::uint64_t lastFileOffset, base::partition_ptr_t file, sequence_ptr_t sequence);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;
  void Flush() override;
  // The larger of the last file offset and the file's size at creation.
  std::uint64_t GetSize() override { return m_size; }

 private:
  void CheckBounds(std::uint64_t offset, std::uint32_t size) const;
  void ReadBeyondFileEnd(std::uint64_t offset, void* buffer, std::uint32_t size);

  std::uint64_t m_size;
  base::partition_ptr_t m_file;
  sequence_ptr_t m_sequence;
};

class CVhdxReplayPartitionAsyncIoTask : public base::CVhdxDiskCompositeAsyncIoTask {
 public:
  CVhdxReplayPartitionAsyncIoTask(std::shared_ptr<base::IVhdxDiskAsyncIoTask> inner, std::uint64_t offset,
                                  void* buffer, std::uint32_t length, sequence_ptr_t sequence);

  void OnPartCompleted(std::uint64_t offset, std::uint64_t length) override;

 private:
  const std::uint64_t m_offset;
  void* const m_buffer;
  const std::uint32_t m_length;
  sequence_ptr_t m_sequence;
};

}  // namespace disklib::vhdx::log
