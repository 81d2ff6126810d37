// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

// The file-system back-end of "ddboost://" paths: files on a storage unit
// reached through the program's file-system interface. It holds no
// connection: every call parses its path and makes one through the storage
// operations, so one object may be shared between threads.
namespace fslib::ddboostfs {

// Time-outs of a recursive directory removal, in seconds.
inline constexpr std::uint32_t kRemoveDirRecursiveTimeoutSec = 60000;
inline constexpr std::uint32_t kRemoveDirForcedTimeoutSec = 1814400000;
inline constexpr std::uint32_t kDDBoostFsClusterSize = 1048576;
inline constexpr std::uint64_t kDDBoostFsEnumerationLimit = 2147483647;

class ddboostfs_operations_t : public fs_operations_t {
 public:
  // `dsp`: files opened for writing ask for distributed segment processing
  // where the storage supports it. The path factory always sets it.
  explicit ddboostfs_operations_t(bool dsp = true) : m_dsp(dsp) {}

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  // Always refused.
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // The new file is not filled up to `size`: runs of zeros before its end
  // stay unwritten and read back as zeros.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  void RemoveDir(const std::string& path, bool force) override;
  // True for files and directories.
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return true; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // The name in the multibyte code page; creation and modification time
  // both the item's first time word.
  util::file_info_t GetFileMetadata(const std::string& path) override;
  // Nothing to apply on a storage unit.
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  std::uint32_t GetClusterSize() override { return kDDBoostFsClusterSize; }
  // In the storage's order, names in UTF-8.
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

 private:
  const bool m_dsp;
};

// Registers the maker of "ddboost://" paths with the path factory. The
// Windows program calls it at start; until then such paths are refused.
void InstallDDBoostFsBackend();

}  // namespace fslib::ddboostfs
