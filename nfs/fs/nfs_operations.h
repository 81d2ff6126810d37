// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"
#include "nfs/nfs_path.h"

// The file-system back-ends of NFS shares: "nfs://" (the XML form) and
// "nfs3://" (a URL under a registered share root) through the program's own
// version 3 client, "nfs41://" through the version 4.1 client library. Each
// operation turns the path into an NFS path and hands the work to the client.
namespace fslib::nfs {

class nfs_operations_t : public fs_operations_t {
 public:
  // `xmlPaths`: paths are the XML form; else URLs under registered share
  // roots. `path` is the one the factory was called with, for GetClusterSize.
  nfs_operations_t(bool xmlPaths, std::string path);

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override { return OpenFile4Read(path); }
  file_rstream_ptr_t OpenDisk4Read(const std::string& path) override { return OpenFile4Read(path); }
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  // Nothing for the share root itself.
  void CreateDir(const std::string& path) override;
  // A missing item is no failure: "Object doesn't exist. Path: [%1]" is logged.
  void RemoveDirRecursive(const std::string& path) override;
  // One level; force is not consulted. A missing item is no failure.
  void RemoveDir(const std::string& path, bool force) override;
  bool IsFileExist(const std::string& path) override;
  // A missing item is no failure.
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return true; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  // Failures are warnings in the status, never thrown.
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  // The preferred read size (FSINFO) of the share of the factory's path.
  std::uint32_t GetClusterSize() override;
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  // The child in the directory's own text form.
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

 private:
  std::shared_ptr<::nfs::CNfsViPath> Resolve(const std::string& path) const;

  bool m_xmlPaths;
  std::string m_path;
};

class nfs4_operations_t : public fs_operations_t {
 public:
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override { return OpenFile4Read(path); }
  file_rstream_ptr_t OpenDisk4Read(const std::string& path) override { return OpenFile4Read(path); }
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  // Also for the share root.
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  // force: the whole tree; else the directory alone.
  void RemoveDir(const std::string& path, bool force) override;
  bool IsFileExist(const std::string& path) override;
  // A missing file fails.
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return true; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override { return '/'; }
  // 512, whatever the share.
  std::uint32_t GetClusterSize() override { return 512; }
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;
};

// Registers the makers of "nfs://", "nfs3://" and "nfs41://" with the
// path factory, and the "nfs://" row of the disk-path dispatcher. The Windows program calls it at start; a library caller
// calls it and registers its share roots (CNfsShareRegister::Register).
// From then on an NFS path that no native mount maps goes on to these
// back-ends: the path factory's rows for them have makers.
void InstallNfsFsBackends();

}  // namespace fslib::nfs
