// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "disks/vhdx/vhdx_partition.h"
#include "io/filesys/filesys_object.h"

namespace disklib::vhdx::base {

// The image file. It has a logical size (what the image is meant to be; no
// read passes it) and a real size (what the file holds as far as this object
// knows). Bytes between the two read as zeroes without file I/O; a write past
// the real size first fills the gap with zeroes, and Flush writes zeroes up
// to the logical size. One request at a time, except that an asynchronous
// read may start while another request runs.
class CVhdxFilePartition : public IVhdxPartition {
 public:
  explicit CVhdxFilePartition(filesys::filesys_object_ptr_t file);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) override;
  void Flush() override;
  // The logical size.
  std::uint64_t GetSize() override { return m_logicalSize; }

  // Raises the logical size (never lowers it); nothing is written.
  void SetLogicalSize(std::uint64_t size);
  std::uint64_t GetRealSize() const { return m_realSize; }

 private:
  void CheckReadBounds(std::uint64_t offset, std::uint32_t size) const;
  void AppendZeroes(std::uint64_t offset);
  void UpdateRealSize();

  filesys::filesys_object_ptr_t m_file;
  // Atomic: the transacted partition starts its asynchronous reads outside
  // its lock, while its flush may be writing.
  std::atomic<std::uint64_t> m_logicalSize{0};
  std::atomic<std::uint64_t> m_realSize{0};
};

// Stands in for the file while a new image is formatted: 1 MiB chunks made
// zero-filled as writes reach them, so only what is touched is allocated.
class CMemCachedPartition : public IVhdxPartition {
 public:
  static constexpr std::uint64_t kChunkSize = 1048576;

  CMemCachedPartition() = default;

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  // Reads at once; adds no part to the task.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) override;
  void Flush() override {}
  std::uint64_t GetSize() override { return m_chunks.size() * kChunkSize; }

  const std::vector<std::shared_ptr<std::vector<std::uint8_t>>>& GetChunks() const { return m_chunks; }

 private:
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_chunks;
};

}  // namespace disklib::vhdx::base
