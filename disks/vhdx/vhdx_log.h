// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log_writer.h"

namespace disklib::vhdx::region {

// The log region, movable by the resizer; a move is recorded in the header.
class CVhdxLogPartition : public base::IVhdxRelocatablePartition {
 public:
  CVhdxLogPartition(const base::partition_ptr_t& file, header_ptr_t header);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override { m_window->Read(offset, buffer, size); }
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override {
    return m_window->Write(offset, buffer, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override {
    m_window->ReadAsync(offset, buffer, size, task);
  }
  void Flush() override { m_window->Flush(); }
  std::uint64_t GetSize() override { return m_window->GetSize(); }
  // Copies the log, flushes the file, then stores the header with the new
  // offset. A failure leaves the window and the header at the place the
  // file's header pair names: the old one unless the first copy was written.
  void Relocate(std::uint64_t newBase) override;
  bool IsOverlapped(std::uint64_t offset, std::uint64_t length) override {
    return m_window->IsOverlapped(offset, length);
  }

 private:
  base::partition_ptr_t m_file;
  std::shared_ptr<base::CVhdxBufferPartition> m_window;
  header_ptr_t m_header;
};

// What happens to the log when an image opens, and the partitions every
// later access goes through: the direct one for payload and sector bitmaps,
// the logged one for the region table, metadata and BAT.
//   read-only, no log GUID:   the file for both, no writer
//   read-only, log GUID set:  the replay of the active sequence for both;
//                             nothing is written
//   writable:                 an active sequence is committed into the file
//                             and the log reset first; the file directly,
//                             and a transacted partition over the writer
class CVhdxLog {
 public:
  static std::shared_ptr<CVhdxLog> Load(const base::partition_ptr_t& file, header_ptr_t header, bool readOnly);

  const base::partition_ptr_t& GetDirectPartition() const { return m_direct; }
  const base::partition_ptr_t& GetLoggedPartition() const { return m_logged; }
  // None when read-only.
  const log::log_writer_ptr_t& GetWriter() const { return m_writer; }
  const std::shared_ptr<CVhdxLogPartition>& GetLogPartition() const { return m_logPartition; }

 private:
  explicit CVhdxLog(header_ptr_t header) : m_header(std::move(header)) {}
  void Open(const base::partition_ptr_t& file, bool readOnly);
  void OpenWritable(const base::partition_ptr_t& file);

  header_ptr_t m_header;
  base::partition_ptr_t m_direct;
  base::partition_ptr_t m_logged;
  std::shared_ptr<CVhdxLogPartition> m_logPartition;
  log::log_writer_ptr_t m_writer;
};

using log_ptr_t = std::shared_ptr<CVhdxLog>;

}  // namespace disklib::vhdx::region
