// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/host_file.h"
#include "fs/file_item.h"
#include "io/aligned_buf.h"

namespace fslib::hostfs {

// A random-access handle on a file of the local file system, open from its
// factory until destroyed. Reads and writes work at the descriptor's offset.
// One thread at a time.
class hostfs_file_item_t : public fslib::file_item_t {
 public:
  // The zero buffer never grows past this; longer zero runs are written in
  // pieces, or left to ftruncate where they extend the file.
  static constexpr std::uint64_t kZeroChunk = 1024 * 1024;

  // "File is already exist" when anything is at the path.
  static std::shared_ptr<hostfs_file_item_t> CreateNew(const std::string& path);
  static std::shared_ptr<hostfs_file_item_t> Open4Read(const std::string& path);
  // An existing file, read and write.
  static std::shared_ptr<hostfs_file_item_t> Open4Write(const std::string& path);

  hostfs_file_item_t(io::host_file_ptr_t file, std::uint8_t openMode);
  ~hostfs_file_item_t() override;

  std::uint8_t GetOpenMode() const override { return m_openMode; }
  std::string GetPath() const override;
  std::uint64_t Write(fslib::file_write_request_t request) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t GetPosition() override;
  void SetSize(std::uint64_t size) override;
  std::uint64_t GetSize() override;
  void Flush() override;
  // Relative to the descriptor's offset.
  std::uint64_t Skip(std::int64_t delta) override;

  std::uint64_t GetZeroBufferSize() const { return m_zeroBuf.GetSize(); }

 private:
  void WriteZeroBytes(std::uint64_t count);

  std::uint8_t m_openMode;
  io::aligned_buf_t m_zeroBuf;
  io::host_file_ptr_t m_file;
};

}  // namespace fslib::hostfs
