// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::memfs {

// The back-end for "MemFs://" paths: each path names a memory slot, so code
// that speaks only fs_operations_t can write a file into memory and read it
// back. Whole-file writing, sequential reading, existence and deletion;
// folders, links, metadata, random access and renaming are refused. Holds no
// files: two objects see the same slots.
class memfs_operations_t : public fs_operations_t {
 public:
  // Verbose: creating and deleting files and creating items are logged.
  explicit memfs_operations_t(bool verbose);

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // An existing slot fails with exc::CAlreadyExistsExc unless overwrite is
  // set; with it the slot is replaced by an empty one.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  bool IsFileExist(const std::string& path) override;
  // A missing slot is no error; streams holding its bytes go on reading them.
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // An empty record, whatever the path.
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  // An existing slot fails with exc::CAlreadyExistsExc.
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;

 private:
  bool m_verbose;
};

}  // namespace fslib::memfs
