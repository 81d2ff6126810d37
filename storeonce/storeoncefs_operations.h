// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

// The "storeonce://" file-system back-end: objects of the stores of a
// StoreOnce appliance as files. A store's name space is flat; object keys
// carry the path with "|" for "/", so directories exist only as shared
// beginnings of keys: none are created, listings group keys, nothing is
// renamed. Every call parses its path and works through the path
// operations; nothing is held between calls, so one object serves all threads.
namespace fslib::storeoncefs {

class storeoncefs_operations_t : public fs_operations_t {
 public:
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  // An existing object; a length below its size cuts it, a larger one is ignored.
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  bool IsAvailable() override { return false; }
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  void RemoveDir(const std::string& path, bool force) override;
  bool IsFileExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override { return false; }
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  std::uint32_t GetClusterSize() override { return 4096; }
  // Files and subdirectories in the order the listing first meets them.
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  // Joined with "|", the separator of object keys.
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;
};

// Makes "storeonce://" paths reach this back-end; until it runs they fail
// with "StoreOnce file system is not available in this build.". Library
// callers also add the stores' credentials to the library context.
void InstallStoreOnceFsBackend();

}  // namespace fslib::storeoncefs
