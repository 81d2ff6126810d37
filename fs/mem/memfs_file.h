// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "fs/mem/memory_slots.h"
#include "io/aligned_buf.h"

namespace fslib::memfs {

// Zero runs are written in pieces of this size, so a long run needs no
// buffer of its own length.
constexpr std::uint64_t kZeroChunkSize = 1024 * 1024;

// Writes a memory file from offset 0 onwards, through a memory device over
// the slot's array (the slot is made when the path has none). A memory file
// has no holes: zero runs are written as zeros. Flush and Close do nothing;
// the bytes stay in the slot after the stream goes.
class memfs_file_wstream_t : public file_wstream_t {
 public:
  // "MemFS: Unable to initialize write stream. File path: [%1]." on failure.
  explicit memfs_file_wstream_t(const std::string& path);

  // Always "MemFs does not support seek operation.".
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override { return m_path; }
  void Flush() override {}
  void Close(const finalize_arg_t&) override {}

 private:
  std::string m_path;
  mem_slot_buf_ptr_t m_buffer;
  std::shared_ptr<io::mem_dev_tt<mem_slot_buf_t>> m_device;
  io::aligned_buf_t m_zeroes;
};

// A memory file with random access, optionally limited in size. Shares the
// slot's array with every other stream and item of the path, without lock.
class memfs_file_item_t : public file_item_t {
 public:
  // "Failed to initialize in memory file. Path: [%1]" on failure.
  explicit memfs_file_item_t(const std::string& path);
  memfs_file_item_t(const std::string& path, std::uint64_t sizeLimit);

  std::uint8_t GetOpenMode() const override { return kItemOpenedForWrite; }
  std::string GetPath() const override { return m_path; }
  // A limited item counts the whole request as growth of the array, even
  // when it overwrites bytes inside it.
  std::uint64_t Write(file_write_request_t request) override;
  // 0 when the position lies at or past the end of the array.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // An offset past the end fails with the memory device's text.
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t GetPosition() override { return m_device->get_position(); }
  // Grows with zeros or drops the tail; the position stays.
  void SetSize(std::uint64_t size) override;
  std::uint64_t GetSize() override { return m_buffer->size(); }
  void Flush() override {}

 private:
  void Init();

  std::string m_path;
  std::uint64_t m_sizeLimit = 0;
  bool m_limited = false;
  mem_slot_buf_ptr_t m_buffer;
  std::shared_ptr<io::mem_dev_tt<mem_slot_buf_t>> m_device;
  io::aligned_buf_t m_zeroes;
};

}  // namespace fslib::memfs
