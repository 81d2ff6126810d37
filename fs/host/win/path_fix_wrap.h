// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::hostfs {

// Hands every path to the wrapped back-end in the long-path form: backslashes
// only, absolute paths with "\\?\" or "\\?\UNC\" in front. Callers may use
// forward slashes and paths over the classic limit. Results and exceptions
// pass through untouched. As thread-safe as the wrapped object.
class CWinPathFixWrap : public fslib::fs_operations_t {
 public:
  explicit CWinPathFixWrap(fs_operations_ptr_t wrapped);
  ~CWinPathFixWrap() override;

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  bool IsAvailable() override;
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  void RemoveDir(const std::string& path, bool force) override;
  bool IsFileExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  // The link's path is fixed; the target is passed on as given.
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override;
  std::uint32_t GetClusterSize() override;
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

  // The allocation unit of the volume that holds the path (fixed), as the
  // wrapped host back-end answers it; another wrapped object's GetClusterSize.
  std::uint32_t GetClusterSizeOf(const std::string& path);

  const fs_operations_ptr_t& GetWrapped() const { return m_wrapped; }

 private:
  fs_operations_ptr_t m_wrapped;
};

}  // namespace fslib::hostfs
