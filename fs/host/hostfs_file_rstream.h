// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/host_file.h"
#include "fs/file_streams.h"
#include "fs/host/hostfs_file_lock.h"

namespace fslib::hostfs {

// The read stream over a file of the local file system. Opened "without
// write share" it holds an exclusive advisory lock for its whole life (also
// after Close); when another holder has the file locked the open fails.
// One thread at a time.
class hostfs_file_rstream_t : public fslib::file_rstream_t {
 public:
  // The largest piece one read call asks for.
  static constexpr std::uint64_t kMaxReadPiece = 0x7FFFFFFF;

  explicit hostfs_file_rstream_t(const std::string& path, bool withoutWriteShare = false);
  ~hostfs_file_rstream_t() override;

  std::string GetPath() const override { return m_path; }
  std::uint64_t GetSize() override;
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // Fewer bytes than asked only at the end of the file, 0 there.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Releases the stream's handle; a lock keeps the descriptor until the stream goes.
  void Close() override;

  bool IsLocked() const { return m_withoutWriteShare; }

 private:
  io::host_file_t& Require() const;

  std::string m_path;
  io::host_file_ptr_t m_file;
  hostfs_file_lock_ptr_t m_lock;
  bool m_withoutWriteShare = false;
};

}  // namespace fslib::hostfs
