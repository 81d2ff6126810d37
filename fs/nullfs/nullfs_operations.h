// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "fs/fs_operations.h"

namespace fslib::nullfs {

// A write target that throws its data away: files created here accept any
// bytes and store none, so none of them ever exists. Reading, disks,
// folders, links and backup media are refused. No state.
class nullfs_operations_t : public fs_operations_t {
 public:
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // Length and overwrite are ignored.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  bool IsFileExist(const std::string& path) override;
  // Nothing to delete: does nothing (RemoveDir with it).
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // A record that knows nothing.
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
};

// Counts what it is given and keeps none of it.
class nullfs_file_wstream_t : public file_wstream_t {
 public:
  explicit nullfs_file_wstream_t(std::string path) : m_path(std::move(path)) {}

  std::uint64_t Seek(std::uint64_t offset) override { return offset; }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }
  std::uint64_t WriteZeroes(std::uint64_t size) override { return size; }
  std::string GetPath() const override { return m_path; }
  void Flush() override {}
  void Close(const finalize_arg_t&) override {}

 private:
  const std::string m_path;
};

}  // namespace fslib::nullfs
